#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Measures the driver's costs and prints them as one table.

Every figure comes from this one run: the image's size (whole, per section,
compressed with xz -9), instruction counts of a load on each path and of the
hook calls under callgrind beside baselines counted in the same process, the
port, memory-mapped and pool use of one load from the simulator's trace, and
the deepest stack frame of the image build. Instruction and access counts are
deterministic; they repeat exactly from run to run on the same build.

Exits non-zero when a budget of Tests/Bench/Budgets.h is broken (image size,
accesses per load, stack frame) or a measured operation did not do its work.

usage: run-bench [--build DIR] [--jobs N]
"""

import argparse
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
from collections import defaultdict

from boots import pe as pe_format

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# What each region measures, the baseline it is set beside, in table order.
OPERATIONS = [
    ("load_absent", "load, variable absent", "copy_record"),
    ("load_merge", "load, 1663-byte merge", "copy_record"),
    ("dispatch_nothing", "InvokeHook, no handler runs", "empty_call"),
    ("family_hook", "family hook 0xD0000002 on 0x00830F00", "empty_call"),
    ("option_table", "option table export", "copy_table"),
]
BASELINES = {
    "copy_record": "memcpy 1663 B",
    "copy_table": "memcpy 2098 B",
    "empty_call": "empty call via pointer",
}

# Code that goes into the image, and the stand-ins for everything outside it.
DRIVER_DIRS = ("SettingsDxe/", "Library/", "Kit/Common/", "Kit/Include/", "Include/", "Tests/Bench/")
OUTSIDE_DIRS = ("Kit/Host/", "Simulator/")


# Goals for the shipped image (reported, not enforced: Budgets.h holds what is).
IMAGE_LOAD_MERGE_GOAL = 20000
IMAGE_PER_OPTION_GOAL = 20
IMAGE_FILE_GOAL = 8 * 1024


def fail(message):
    print("run-bench: " + message, file=sys.stderr)
    sys.exit(1)


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)
    if result.returncode != 0:
        sys.stderr.write(result.stdout + result.stderr)
        fail("failed: " + " ".join(shlex.quote(c) for c in command))
    return result.stdout


def need(tool, package):
    if shutil.which(tool) is None:
        fail(f"{tool} is missing (Debian package {package}; 'make bench' installs it)")


def build_bench(build, jobs):
    # The bench's own host build: optimised for size as the image is, with
    # line tables so that callgrind can tell driver code from the simulator.
    bench_dir = os.path.join(build, "bench")
    run(["cmake", "-S", ROOT, "-B", bench_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-Os -g", "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-Os -g"])
    run(["cmake", "--build", bench_dir, "-j", str(jobs), "--target", "settings-bench", "image-bench"])
    return os.path.join(bench_dir, "Tests", "Bench", "settings-bench")


def image_bench(build):
    """Instructions the shipped image executes per operation, counted by the
    image runner inside the image's code (Tests/Image/ImageBench.cpp)."""
    return os.path.join(build, "bench", "Tests", "Image", "image-bench")


def bench_json(binary, *args):
    return json.loads(run([binary, *args]))


# --- callgrind -----------------------------------------------------------

def file_class(path):
    if path is None or not path.startswith(ROOT + "/"):
        return "other"
    rel = path[len(ROOT) + 1:]
    if rel.startswith(OUTSIDE_DIRS):
        return "outside"
    if rel.startswith(DRIVER_DIRS):
        return "driver"
    return "other"


def parse_callgrind(path):
    """Total Ir of one dump, and the Ir of calls from driver code into the
    simulated platform (facade and firmware services)."""
    fn_file = {}
    callee_file = {}
    edges = defaultdict(int)
    total = None
    current_file = current_fn = callee = pending_file = None
    in_call = False
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line[0].isdigit() or line[0] in "+-*":
                # A cost line; right after calls= it is the call's inclusive cost.
                if in_call:
                    fields = line.split()
                    edges[(current_fn, callee)] += int(fields[1]) if len(fields) > 1 else 0
                    in_call = False
                continue
            if line.startswith(("summary:", "totals:")):
                total = int(line.split(":", 1)[1])
                continue
            key, _, value = line.partition("=")
            if key == "fl":
                current_file = value
            elif key == "fn":
                current_fn = value
                fn_file.setdefault(value, current_file)
            elif key in ("cfi", "cfl"):
                pending_file = value
            elif key == "cfn":
                callee = value
                callee_file.setdefault(value, pending_file)
                pending_file = None
            elif key == "calls":
                in_call = True
    if total is None:
        fail(f"{path}: no totals")
    outside = 0
    for (caller, target), cost in edges.items():
        target_file = fn_file.get(target, callee_file.get(target))
        if file_class(fn_file.get(caller)) == "driver" and file_class(target_file) == "outside":
            outside += cost
    return total, outside


def measure_instructions(binary, regions):
    functions = [r["function"] for r in regions]
    with tempfile.TemporaryDirectory(prefix="bench-cg-") as tmp:
        out = os.path.join(tmp, "cg.out")
        command = ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=BenchRegion*",
                   "--compress-strings=no", "--compress-pos=no", f"--callgrind-out-file={out}"]
        command += [f"--dump-after={f}" for f in functions]
        command += [binary, "regions"]
        # Symbols bound at start, so that no region pays for a first lookup.
        env = dict(os.environ, LD_BIND_NOW="1")
        run(command, env=env)
        figures = {}
        for index, region in enumerate(regions, start=1):
            part = f"{out}.{index}"
            if not os.path.exists(part):
                fail(f"callgrind wrote no dump for {region['function']}")
            with open(part) as f:
                head = f.read(4096)
            if f"--dump-after={region['function']}" not in head:
                fail(f"{part} is not the dump of {region['function']}")
            total, outside = parse_callgrind(part)
            figures[region["name"]] = (total, total - outside)
        return figures


# --- image and stack -----------------------------------------------------

def xz_size(path):
    with open(path, "rb") as f:
        data = f.read()
    return len(subprocess.run(["xz", "-9", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout)


def undecorate(names):
    """Readable names for the image's decorated C++ symbols."""
    tool = shutil.which("llvm-undname") or shutil.which("llvm-undname-14")
    readable = {}
    for name in names:
        text = name
        if name.startswith("?") and tool:
            out = subprocess.run([tool, name], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
            lines = [text for text in out.splitlines() if text.strip()]
            if len(lines) >= 2 and "error" not in lines[-1].lower():
                text = lines[-1]
                match = re.search(r"(?:__cdecl|__stdcall|__fastcall)\s+(.+?)\(", text)
                if match:
                    text = match.group(1).split()[-1]
        elif name.startswith("?"):
            text = name[1:].split("@", 1)[0]
        readable[name] = text
    return readable


def source_key(path):
    """A source path as the compiler wrote it, relative to the checkout."""
    if path.startswith("./"):
        path = path[2:]
    return os.path.relpath(path, ROOT) if os.path.isabs(path) else os.path.normpath(path)


def compile_for_stack(entries, tmp, extra, jobs):
    """Compiles every entry again, into tmp, with the extra flags appended.
    Returns the object that stands for each of the build's outputs."""
    objects, running = {}, []
    for index, entry in enumerate(entries):
        words = shlex.split(entry["command"])
        command, skip = [], False
        for word in words:
            if skip:
                skip = False
                continue
            if word in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
                if word == "-o":
                    objects[entry["output"]] = os.path.join(tmp, f"{index}.obj")
                    command += ["-o", objects[entry["output"]]]
                continue
            if word in ("-MD", "-MMD"):
                continue
            command.append(word)
        running.append(subprocess.Popen(command + extra, cwd=entry["directory"], stderr=subprocess.PIPE, text=True))
        if len(running) >= jobs:
            wait_all(running[:1])
            running = running[1:]
    wait_all(running)
    return objects


def wait_all(processes):
    for process in processes:
        _, err = process.communicate()
        if process.returncode != 0:
            sys.stderr.write(err)
            fail("compiling for stack usage failed")


def stack_frames(build, jobs):
    """Every frame of the image as (bytes, function, source:line, kind).

    The sources are compiled again with the image's own flags into a
    temporary folder: once with -fstack-usage, which names each function.
    When the image is optimised as a whole, its frames are only known after
    the link, so the objects are made once more with line tables and linked
    as the image is, the linker reporting each function's frame; the line
    tells which function it is."""
    efi_dir = os.path.join(build, "efi")
    database = json.loads(run(["ninja", "-C", efi_dir, "-t", "compdb"]))
    # The image's objects are the ones its link names (each driver module is
    # a target of its own, so they come from several target folders).
    link = run(["ninja", "-C", efi_dir, "-t", "commands", "SettingsDxe.efi"]).strip().splitlines()[-1]
    link_words = shlex.split(link)
    image_objects = {word for word in link_words if word.endswith((".obj", ".o"))}
    entries = [e for e in database if e.get("output", "") in image_objects]
    if not entries:
        fail(f"no compile commands for SettingsDxe in {efi_dir}")
    whole_image = any("-flto" in shlex.split(e["command"]) or "-flto=thin" in e["command"] for e in entries)
    per_file = []
    names = {}
    with tempfile.TemporaryDirectory(prefix="bench-su-") as tmp:
        su_dir = os.path.join(tmp, "su")
        os.mkdir(su_dir)
        compile_for_stack(entries, su_dir, ["-fno-lto", "-fstack-usage"], jobs)
        for name in sorted(os.listdir(su_dir)):
            if not name.endswith(".su"):
                continue
            with open(os.path.join(su_dir, name)) as f:
                for line in f:
                    fields = line.rstrip("\n").split("\t")
                    match = re.match(r"^(.*?):(\d+):(?:\d+:)?(.*)$", fields[0])
                    if len(fields) < 3 or not match:
                        continue
                    where = f"{source_key(match.group(1))}:{match.group(2)}"
                    names.setdefault(where, match.group(3))
                    per_file.append((int(fields[1]), match.group(3), where, fields[2]))
        if not per_file:
            fail("the compiler reported no stack usage")
        if not whole_image:
            return sorted(per_file, key=lambda frame: -frame[0]), "per object", None

        lto_dir = os.path.join(tmp, "lto")
        os.mkdir(lto_dir)
        objects = compile_for_stack(entries, lto_dir, ["-gline-tables-only"], jobs)
        commands = run(["ninja", "-C", efi_dir, "-t", "commands", "SettingsDxe.efi"]).strip().splitlines()
        link = commands[-1]
        link = re.sub(r"^:\s*&&\s*", "", link)
        link = re.sub(r"\s*&&\s*:\s*$", "", link)
        command = []
        for word in shlex.split(link):
            if word.lower().startswith("/out:"):
                word = "/out:" + os.path.join(tmp, "image.efi")
            command.append(objects.get(word, word))
        command.append("/mllvm:-pass-remarks-analysis=prologepilog")
        result = subprocess.run(command, cwd=efi_dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            sys.stderr.write(result.stdout)
            fail("linking for stack usage failed")
        frames = []
        for line in result.stdout.splitlines():
            match = re.search(r"(\S+?):(\d+):\d+: (?:remark: )?(\d+) stack bytes in function", line)
            if not match:
                continue
            where = f"{source_key(match.group(1))}:{match.group(2)}"
            frames.append((int(match.group(3)), names.get(where, "?"), where, "linked image"))
        if not frames:
            fail("the linker reported no stack frames")
        # Line tables change no code: the image linked here is the measured
        # one, but for the stamps its symbols give it, unless the sources
        # changed after it was built.
        with open(os.path.join(tmp, "image.efi"), "rb") as linked, \
                open(os.path.join(efi_dir, "SettingsDxe.efi"), "rb") as measured:
            same = same_build(linked.read(), measured.read())
        return sorted(frames, key=lambda frame: -frame[0]), "linked image", same


def unstamped(data):
    """The image file with what its symbols alone change blanked. A
    reproducible link stamps the file with hashes of what it wrote, symbols
    included: the time stamps of the file header and of each debug entry, and
    the CodeView record's GUID and age, which pair the image with its symbol
    file. The checksum follows the bytes. Everything else is code, data and
    the layout the sources and the link options give."""
    image = pe_format.Image(data)
    body = bytearray(data)
    header = struct.unpack_from("<I", data, 0x3C)[0] + 4
    spans = [(header + 4, 4), (header + 20 + 64, 4)]
    if len(image.directories) > pe_format.DEBUG_DIRECTORY and image.directories[pe_format.DEBUG_DIRECTORY][1]:
        table = image.file_offset(image.directories[pe_format.DEBUG_DIRECTORY][0])
        for index, (kind, size, rva) in enumerate(image.debug_entries()):
            spans.append((table + pe_format.DEBUG_ENTRY_SIZE * index + 4, 4))
            if kind == pe_format.DEBUG_TYPE_CODEVIEW and rva and size >= 24:
                record = image.file_offset(rva)
                if data[record:record + 4] == pe_format.CODEVIEW_SIGNATURE:
                    spans.append((record + 4, 20))
    for start, size in spans:
        body[start:start + size] = bytes(size)
    return bytes(body)


def same_build(linked, measured):
    """Whether two image files are one build, their symbols aside."""
    try:
        return unstamped(linked) == unstamped(measured)
    except (ValueError, struct.error):
        return linked == measured


# --- the table -----------------------------------------------------------

def ratio(value, base):
    return f"{value / base:,.1f}x" if base else "-"


def main():
    parser = argparse.ArgumentParser(description="Measure the driver's costs.")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder (holds efi/)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    image = os.path.join(build, "efi", "SettingsDxe.efi")
    for tool, package in (("valgrind", "valgrind"), ("xz", "xz-utils"), ("cmake", "cmake"), ("ninja", "ninja-build")):
        need(tool, package)
    if not os.path.exists(image):
        fail(f"no image at {image} (make efi builds it)")

    binary = build_bench(build, args.jobs)
    regions = bench_json(binary, "regions")["regions"]
    broken = [r for r in regions if not r["ok"]]
    if broken:
        fail("measured operations did not do their work: " + ", ".join(r["name"] for r in broken))
    instructions = measure_instructions(binary, regions)
    counts = bench_json(binary, "counts")
    budgets = counts["budgets"]
    pe = bench_json(binary, "image", image)
    shipped = bench_json(image_bench(build), image)
    broken = [o["name"] for o in shipped["operations"] if not o["ok"]]
    if broken:
        fail("operations on the image did not do their work: " + ", ".join(broken))
    shipped_ops = {o["name"]: o for o in shipped["operations"]}
    compressed = xz_size(image)
    frames, stack_source, same_image = stack_frames(build, args.jobs)
    names = undecorate([f[1] for f in frames[:3]])

    problems = []
    out = []
    line = out.append
    line("Settings driver costs (every figure from this run; the counts repeat exactly)")
    line("")

    # Image.
    size = pe["file_bytes"]
    verdict = "within budget" if size <= budgets["image_bytes"] else "OVER BUDGET"
    if size > budgets["image_bytes"]:
        problems.append(f"image is {size} bytes, budget {budgets['image_bytes']}")
    line(f"Image {os.path.relpath(image, os.getcwd())}")
    line(f"  file {size:>7,} B   budget {budgets['image_bytes']:,} B, aim {budgets['image_aim_bytes']:,} B: {verdict}"
         f"{'' if size <= budgets['image_aim_bytes'] else ' (above aim)'}")
    line(f"  xz -9 {compressed:>6,} B   ({compressed / size:.0%} of the file)")
    line(f"  in memory {pe['image_bytes']:,} B; headers {pe['header_bytes']} B")
    line(f"  {'section':<10}{'virtual':>9}{'raw':>9}")
    for section in pe["sections"]:
        line(f"  {section['name']:<10}{section['virtual']:>9,}{section['raw']:>9,}")
    line("")

    # Instructions.
    line("Instructions (callgrind Ir of one call each, host build at -Os; x/b: times the baseline)")
    line(f"  {'operation':<38}{'total':>9}{'driver':>9}   {'baseline':<23}{'Ir':>5}{'total/b':>10}{'driver/b':>10}")
    for key, label, base_key in OPERATIONS:
        total, driver = instructions[key]
        base = instructions[base_key][0]
        line(f"  {label:<38}{total:>9,}{driver:>9,}   {BASELINES[base_key]:<23}{base:>5,}"
             f"{ratio(total, base):>10}{ratio(driver, base):>10}")
    line("  driver = total less the calls from driver code into the simulator (port/CPUID facade, firmware services).")
    line("")

    # The shipped image's own instructions, beside the host build's driver figure.
    options = shipped["exported_options"]
    goals = {"load_merge": IMAGE_LOAD_MERGE_GOAL}
    line("Image instructions (the shipped file under the image runner: instructions executed inside the image,")
    line("  firmware services and devices not included; the host columns are the callgrind figures above)")
    line(f"  {'operation':<38}{'image':>9}{'rounds':>8}{'host drv':>10}{'image/host':>12}{'calls out':>11}   goal")
    for key, label, _ in OPERATIONS:
        op = shipped_ops[key]
        driver = instructions[key][1]
        goal = ""
        if key in goals:
            met = op["instructions"] <= goals[key]
            with_rounds = op["instructions"] + op["repeat_rounds"]
            goal = (f"at most {goals[key]:,}: {'met' if met else 'MISSED'}"
                    f" ({with_rounds:,} with every round: {'met' if with_rounds <= goals[key] else 'missed'})")
        line(f"  {label:<38}{op['instructions']:>9,}{op['repeat_rounds']:>8,}{driver:>10,}"
             f"{ratio(op['instructions'], driver):>12}{op['host_calls']:>11}   {goal}")
    table = shipped_ops["option_table"]
    per_option = table["instructions"] / options
    met = per_option <= IMAGE_PER_OPTION_GOAL
    line(f"  option table export per option ({options} options): {per_option:,.1f} image instructions "
         f"({(table['instructions'] + table['repeat_rounds']) / options:,.1f} with every round), "
         f"host driver {instructions['option_table'][1] / options:,.1f}; goal at most {IMAGE_PER_OPTION_GOAL}: "
         f"{'met' if met else 'MISSED'}")
    line("  image: a REP string instruction counts once; rounds: its further rounds (bytes copied or set less one)")
    met = size <= IMAGE_FILE_GOAL
    line(f"  image file {size:,} B; goal at most {IMAGE_FILE_GOAL:,} B: {'met' if met else 'MISSED'}")
    line("")

    # Accesses and pool.
    line("Bus accesses and pool per load (simulator trace)")
    line(f"  {'load':<32}{'ports':>6}{'sio':>5}{'post':>5}{'other':>6}{'mmio':>5}"
         f"{'prescribed':>12}{'pool B':>8}{'allocs':>7}")
    for load in counts["loads"]:
        prescribed = f"{load['prescribed_ports']}/{load['prescribed_mmio']}"
        flag = ""
        if load["ports"] != load["prescribed_ports"] or load["mmio"] != load["prescribed_mmio"] or \
                load["post_port_writes"] or load["other_ports"] or load["trap_writes"]:
            flag = "  DEFECT"
            problems.append(f"load '{load['name']}' made {load['ports']} port and {load['mmio']} memory-mapped "
                            f"accesses, prescribed {prescribed}")
        line(f"  {load['name']:<32}{load['ports']:>6}{load['superio_ports']:>5}{load['post_port_writes']:>5}"
             f"{load['other_ports']:>6}{load['mmio']:>5}{prescribed:>12}{load['pool_bytes']:>8,}"
             f"{load['allocations']:>7}{flag}")
    line(f"  prescribed: {budgets['board_override_bridge_reads']} bridge reads for pin 60 x "
         f"{budgets['bridge_read_ports']} Super I/O accesses; debug channels and error stop none")
    line("  sio: ports 0x4E/0x4F and the 0x80 reads between entry keys; post: writes to 0x80/0xE0")
    line("")

    # Stack.
    measured = "as linked, whole-image optimised" if stack_source == "linked image" else "clang -fstack-usage"
    line(f"Stack frames (image flags; {measured})")
    for bytes_, name, where, kind in frames[:3]:
        line(f"  {bytes_:>6,} B  {names.get(name, name):<32} {where}")
    if frames and frames[0][0] >= budgets["stack_frame_bytes"]:
        problems.append(f"stack frame of {frames[0][0]} bytes reaches {budgets['stack_frame_bytes']}")
    dynamic = [f for f in frames if "dynamic" in f[3]]
    if dynamic:
        problems.append("frames of dynamic size: " + ", ".join(f[1] for f in dynamic))
    line(f"  limit {budgets['stack_frame_bytes']:,} B per frame (no stack probe in the image)")
    if same_image is False:
        line("  note: the sources no longer build the measured image; 'make efi' brings it up to date")

    print("\n".join(out))
    if problems:
        print("\nBudget broken:", file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()

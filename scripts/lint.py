#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Lints the tree, and fails on any finding:

  python  flake8 (pyflakes and pycodestyle, .flake8) on every Python file;
  shell   shellcheck on every shell script;
  cpp     clang-tidy (.clang-tidy) on the driver, the kit, the libraries,
          the tools, the simulator and the tests (less NOT_LINTED), each
          source with the flags of the build that compiles it:
          the host build's, or the image build's for what only the image has
          (the hardware backend). clang-tidy 14 keeps no proper account of a
          file's includes for the image's target (it reports headers
          included once as included twice), so the host build's flags go
          first.

usage: lint [--efi DIR] [--host DIR] [--jobs N] [python|shell|cpp]...

The cheap linters run first. The C++ sources need the builds' compile
databases (CMAKE_EXPORT_COMPILE_COMMANDS; make lint configures both).
clang-tidy's passes are remembered in DIR/lint of the host build, keyed by
the source, every header it includes, its flags and the configuration, so a
second run looks again only at what changed."""
import argparse
import concurrent.futures
import hashlib
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# What clang-tidy looks at, and the headers whose findings count.
CPP_FOLDERS = ("SettingsDxe/", "Library/", "Kit/", "Tools/", "Simulator/", "Tests/")
# Sources no build of ours compiles into its database, each for its reason.
NOT_LINTED = {
    "Tests/CCaller/HeadersAlone.c": "its ctest entries compile it alone, to show the headers need nothing else",
    "Tests/Layout/LayerProbe.cpp": "made not to compile: its ctest entries require its include to be missing",
    "Tests/Platform/SettingsPlatformPkg/": "EDK II code, which EDK II's own build compiles in make platform-test",
}
HEADER_FILTER = "^" + re.escape(str(ROOT)) + "/(Include|Kit|Library|SettingsDxe|Tools|Simulator|Tests)/"
SKIP_DIRS = {".git", "build", "node_modules", "__pycache__"}
FINDING = re.compile(r"^(\S+?):(\d+):(\d+): (warning|error): .*$", re.M)
# clang-tidy's tally of the compiler's warnings, most of them in headers it
# does not report on.
TALLY = re.compile(r"^\d+ warnings?( and \d+ errors?)? generated\.\n", re.M)


def tracked_files():
    """The files git knows; every file outside build trees when there is no
    repository."""
    try:
        out = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], capture_output=True, check=True).stdout
        names = [name for name in out.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        names = [str(p.relative_to(ROOT)) for p in ROOT.rglob("*")
                 if p.is_file() and not SKIP_DIRS & set(p.relative_to(ROOT).parts)]
    return sorted(name for name in names if (ROOT / name).is_file() and not (ROOT / name).is_symlink())


def first_line(name):
    with open(ROOT / name, "rb") as f:
        return f.readline(200).decode("utf-8", errors="replace")


def scripts_of(names, suffixes, interpreters):
    """The files named with one of the suffixes, or without a suffix and with
    a '#!' line that names one of the interpreters."""
    found = []
    for name in names:
        suffix = pathlib.PurePath(name).suffix
        if suffix in suffixes:
            found.append(name)
        elif suffix == "":
            line = first_line(name)
            if line.startswith("#!") and any(word in line for word in interpreters):
                found.append(name)
    return found


def run(argv, **kwargs):
    return subprocess.run(argv, cwd=ROOT, capture_output=True, text=True, **kwargs)


def need(tool):
    if shutil.which(tool) is None:
        sys.exit(f"lint: {tool} is not installed (make lint installs it)")


def lint_python(names):
    need("flake8")
    files = scripts_of(names, {".py"}, ("python",))
    result = run(["flake8", *files])
    return files, result.stdout + result.stderr, len(result.stdout.splitlines())


def lint_shell(names):
    need("shellcheck")
    files = scripts_of(names, {".sh"}, ("bash", "/sh"))
    result = run(["shellcheck", "--format=gcc", *files])
    return files, result.stdout + result.stderr, len(result.stdout.splitlines())


def compile_entries(build, wanted):
    """One compile command per source under the linted folders, from the
    build's database; a source compiled twice (two programs) keeps its first."""
    database = pathlib.Path(build) / "compile_commands.json"
    if not database.is_file():
        sys.exit(f"lint: no {database}; configure that build with CMAKE_EXPORT_COMPILE_COMMANDS=ON (make lint does)")
    entries = {}
    for entry in json.loads(database.read_text()):
        path = pathlib.Path(entry["directory"], entry["file"]).resolve()
        try:
            name = str(path.relative_to(ROOT))
        except ValueError:
            continue
        if name in wanted and name not in entries:
            entries[name] = entry
    return entries


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def dependencies(entry):
    """The source and the project headers it includes, as the compiler of its
    build finds them."""
    argv = arguments(entry)
    kept, skip = [], False
    for arg in argv:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif arg not in ("-c", "-MD", "-MMD"):
            kept.append(arg)
    out = subprocess.run(kept + ["-MM", "-MT", "x"], cwd=entry["directory"], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return sorted(set(out.stdout.replace("\\\n", " ").split()[1:]))


def cache_key(entry, salt):
    deps = dependencies(entry)
    if deps is None:
        return None
    digest = hashlib.sha256(salt)
    digest.update(json.dumps(arguments(entry)).encode())
    for dep in deps:
        path = pathlib.Path(entry["directory"], dep)
        digest.update(str(path).encode() + b"\0")
        try:
            digest.update(path.read_bytes())
        except OSError:
            return None
    return digest.hexdigest()


def lint_cpp(names, efi, host, jobs):
    need("clang-tidy")
    sources = {n for n in names if n.endswith((".cpp", ".c")) and n.startswith(CPP_FOLDERS)
               and not n.startswith(tuple(NOT_LINTED))}
    entries = compile_entries(efi, sources) if efi else {}
    entries.update(compile_entries(host, sources))
    unbuilt = sorted(sources - set(entries))
    if unbuilt:
        return [], "".join(f"lint: {n} is in no build's compile database\n" for n in unbuilt), len(unbuilt)

    # One database of exactly the commands linted, beside the remembered passes.
    work = pathlib.Path(host) / "lint"
    work.mkdir(parents=True, exist_ok=True)
    (work / "compile_commands.json").write_text(json.dumps(list(entries.values()), indent=1))
    passes_file = work / "passes.json"
    try:
        passes = json.loads(passes_file.read_text())
    except (OSError, ValueError):
        passes = {}
    version = run(["clang-tidy", "--version"]).stdout
    salt = (version + (ROOT / ".clang-tidy").read_text() + HEADER_FILTER).encode()

    def one(name):
        """The source's report: empty when it passes."""
        key = cache_key(entries[name], salt)
        if key is not None and passes.get(name) == key:
            return name, key, ""
        result = run(["clang-tidy", "--quiet", "-p", str(work), f"--header-filter={HEADER_FILTER}", name])
        if result.returncode == 0 and not FINDING.search(result.stdout):
            return name, key, ""
        report = result.stdout + TALLY.sub("", result.stderr)
        return name, key, report if report.strip() else f"{name}: clang-tidy failed ({result.returncode})\n"

    reports, findings = [], set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, key, report in pool.map(one, sorted(entries)):
            if not report:
                if key is not None:
                    passes[name] = key
                continue
            passes.pop(name, None)
            reports.append(report)
            # A header's finding shows in every source that includes it: it counts once.
            found = {m.group(0) for m in FINDING.finditer(report)}
            findings.update(found or {f"{name}: clang-tidy failed"})
    passes_file.write_text(json.dumps(passes, indent=1, sort_keys=True))
    return sorted(entries), "".join(reports), len(findings)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--efi", help="the image build (its compile_commands.json)")
    parser.add_argument("--host", default="build/host", help="the host build (its compile_commands.json)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("linters", nargs="*", metavar="python|shell|cpp")
    args = parser.parse_args()
    chosen = args.linters or ["python", "shell", "cpp"]
    for linter in set(chosen) - {"python", "shell", "cpp"}:
        parser.error(f"no linter {linter!r}")
    names = tracked_files()
    failed = False
    for linter in ("python", "shell", "cpp"):
        if linter not in chosen:
            continue
        if linter == "cpp":
            files, report, count = lint_cpp(names, args.efi and os.path.abspath(args.efi),
                                            os.path.abspath(args.host), args.jobs)
        else:
            files, report, count = (lint_python if linter == "python" else lint_shell)(names)
        tool = {"python": "flake8", "shell": "shellcheck", "cpp": "clang-tidy"}[linter]
        if count or report.strip():
            failed = True
            sys.stdout.write(report)
            print(f"lint: {tool}: {count or 'some'} findings in {len(files)} files", file=sys.stderr)
        else:
            print(f"lint: {tool}: {len(files)} files, no findings")
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

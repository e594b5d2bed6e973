#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""scripts/add-spdx on a small tree: the line lands after a "#!" line and
first otherwise, in each file's comment form; data, prose and files that
have the line are left alone; a second run changes nothing, and --check
names exactly the files that lack it.

usage: test_add_spdx.py WORK_DIR"""

import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
TOOL = ROOT / "scripts" / "add-spdx"
LINE = "SPDX-License-Identifier: BSD-2-Clause-Patent"

TREE = {
    "a.cpp": ("/* a */\nint a;\n", f"// {LINE}\n/* a */\nint a;\n"),
    "inc/b.h": ("#ifndef B\n#define B\n#endif\n", f"// {LINE}\n#ifndef B\n#define B\n#endif\n"),
    "c.c": ("int c;\n", f"// {LINE}\nint c;\n"),
    "tool": ("#!/usr/bin/env python3\n\"\"\"doc\"\"\"\n", f"#!/usr/bin/env python3\n# {LINE}\n\"\"\"doc\"\"\"\n"),
    "run": ("#!/usr/bin/env bash\nset -e\n", f"#!/usr/bin/env bash\n# {LINE}\nset -e\n"),
    "m.py": ("import os\n", f"# {LINE}\nimport os\n"),
    "CMakeLists.txt": ("project(x)\n", f"# {LINE}\nproject(x)\n"),
    "x.cmake": ("set(a 1)\n", f"# {LINE}\nset(a 1)\n"),
    "Makefile": ("all:\n", f"# {LINE}\nall:\n"),
    "empty.h": ("", f"// {LINE}\n"),
    # Left alone: data, prose, text without a script line, files that have it.
    "data.json": ("{}\n", "{}\n"),
    "notes.md": ("# Notes\n", "# Notes\n"),
    "corpus/case": ("plain bytes\n", "plain bytes\n"),
    "blob.h": ("\0\1\2", "\0\1\2"),
    "has.cpp": (f"// {LINE}\nint h;\n", f"// {LINE}\nint h;\n"),
    "has-script": (f"#!/bin/sh\n# {LINE}\n", f"#!/bin/sh\n# {LINE}\n"),
    # The tag deep inside a file (a generator printing it) does not count.
    "gen.cpp": ("int g;\n\n\n\nconst char *L = \"// " + LINE + "\";\n",
                f"// {LINE}\nint g;\n\n\n\nconst char *L = \"// {LINE}\";\n"),
}


def fail(text):
    print(f"add-spdx test: {text}", file=sys.stderr)
    sys.exit(1)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    tree = pathlib.Path(sys.argv[1]) / "tree"
    shutil.rmtree(tree, ignore_errors=True)
    for name, (before, _) in TREE.items():
        path = tree / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(before.encode())
    # Not a git work tree: the walk skips build trees.
    (tree / "build").mkdir()
    (tree / "build" / "gen.cpp").write_text("int b;\n")

    check = subprocess.run([TOOL, "--check", "--root", tree], capture_output=True, text=True)
    named = sorted(line.split()[1] for line in check.stdout.splitlines())
    wanted = sorted(n for n, (before, after) in TREE.items() if before != after)
    if check.returncode != 1 or named != wanted:
        fail(f"--check named {named} (status {check.returncode}), expected {wanted} (status 1)")
    for name, (before, _) in TREE.items():
        if (tree / name).read_bytes() != before.encode():
            fail(f"--check changed {name}")

    for run in (1, 2):
        subprocess.run([TOOL, "--root", tree], check=True, capture_output=True)
        for name, (_, after) in TREE.items():
            seen = (tree / name).read_bytes().decode()
            if seen != after:
                fail(f"run {run}: {name} is {seen!r}, expected {after!r}")
    if (tree / "build" / "gen.cpp").read_text() != "int b;\n":
        fail("a file in a build tree was changed")
    if subprocess.run([TOOL, "--check", "--root", tree], capture_output=True).returncode != 0:
        fail("--check still finds files without the line")
    print(f"add-spdx ok: {len(wanted)} files given the line, {len(TREE) - len(wanted)} left alone")
    return 0


if __name__ == "__main__":
    sys.exit(main())

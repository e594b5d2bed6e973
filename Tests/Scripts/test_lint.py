#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""scripts/lint.py remembers a source's clang-tidy pass under a key of the
source, every header it includes, its flags and the configuration. A key
that misses a change would let a finding through unseen, so each edit below
must change the key, and an edit to a file the source does not include must
not. A source whose headers cannot all be found gets no key and is linted
every time. And the linters find every script: by its extension, or by its
first line when it has none.

usage: test_lint.py WORK_DIR"""

import pathlib
import shutil
import sys

import lint  # scripts/ is on PYTHONPATH (ctest sets it)

FILES = {
    "a.cpp": '#include "a.h"\nint A() { return B; }\n',
    "inc/a.h": '#pragma once\n#include "b.h"\n',
    "inc/b.h": "#pragma once\nconstexpr int B = 1;\n",
    "inc/other.h": "#pragma once\n",
}
FLAGS = ["c++", "-std=c++20", "-Iinc", "-o", "a.o", "-c", "a.cpp"]
SALT = b"clang-tidy 14\nChecks: bugprone-*\n"


def key(work, flags=FLAGS, salt=SALT):
    return lint.cache_key({"directory": str(work), "file": "a.cpp", "arguments": flags}, salt)


def main():
    work = pathlib.Path(sys.argv[1])
    faults = []
    # (what changes, how, whether the key must change)
    cases = [
        ("the source", lambda w: (w / "a.cpp").write_text(FILES["a.cpp"] + "int C;\n"), True),
        ("a header it includes", lambda w: (w / "inc/a.h").write_text(FILES["inc/a.h"] + "int D;\n"), True),
        ("a header included by that header", lambda w: (w / "inc/b.h").write_text(
            "#pragma once\nconstexpr int B = 2;\n"), True),
        ("a comment in a header (a NOLINT)", lambda w: (w / "inc/b.h").write_text(
            FILES["inc/b.h"] + "// NOLINT\n"), True),
        ("a header it does not include", lambda w: (w / "inc/other.h").write_text("#pragma once\nint E;\n"), False),
    ]
    for what, edit, changes in cases:
        shutil.rmtree(work, ignore_errors=True)
        for name, text in FILES.items():
            (work / name).parent.mkdir(parents=True, exist_ok=True)
            (work / name).write_text(text)
        before = key(work)
        if before is None or key(work) != before:
            faults.append(f"{what}: no stable key for an unchanged tree")
            continue
        edit(work)
        if (key(work) != before) != changes:
            faults.append(f"{what}: the key {'did not change' if changes else 'changed'}")

    shutil.rmtree(work, ignore_errors=True)
    for name, text in FILES.items():
        (work / name).parent.mkdir(parents=True, exist_ok=True)
        (work / name).write_text(text)
    before = key(work)
    if key(work, flags=FLAGS[:1] + ["-DX"] + FLAGS[1:]) == before:
        faults.append("another flag: the key did not change")
    if key(work, salt=SALT + b"  -bugprone-x\n") == before:
        faults.append("another configuration: the key did not change")
    (work / "inc/b.h").unlink()
    if key(work) is not None:
        faults.append("a header that cannot be found: the source still got a key")

    # The scripts each linter takes: by their extension, or without one by
    # the interpreter their first line names.
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    scripts = {
        "tool.py": "print(1)\n", "run-tests": "#!/usr/bin/env python3\n", "check": "#!/usr/bin/env bash\n",
        "build.sh": "set -e\n", "plain": "#!/bin/sh -eu\n", "notes": "python and bash, no first line\n",
        "data.json": "{}\n", "report.txt": "#!/usr/bin/env python3 in text\n",
    }
    for name, text in scripts.items():
        (work / name).write_text(text)
    names = [str(work / name) for name in sorted(scripts)]
    found = {pathlib.Path(n).name for n in lint.scripts_of(names, {".py"}, ("python",))}
    if found != {"tool.py", "run-tests"}:
        faults.append(f"Python scripts: {sorted(found)}, not run-tests and tool.py")
    found = {pathlib.Path(n).name for n in lint.scripts_of(names, {".sh"}, ("bash", "/sh"))}
    if found != {"check", "build.sh", "plain"}:
        faults.append(f"shell scripts: {sorted(found)}, not build.sh, check and plain")

    print("\n".join(faults) if faults else "lint: every edit of what a source includes changes its key; "
          "scripts found by extension or first line")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""check-layout finds what it is there to find: run on copies of the tree's
headers with one fault put in, it names that fault and fails."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
CHECK = HERE / "check-layout"


def run(root):
    result = subprocess.run([sys.executable, str(CHECK), "--root", str(root)],
                            capture_output=True, text=True, check=False)
    return result.returncode, result.stdout


class CheckLayout(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        for folder in ("Include", "Kit/Include"):
            shutil.copytree(ROOT / folder, self.root / folder)

    def tearDown(self):
        self.tmp.cleanup()

    def put(self, relative, text):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def edit(self, relative, old, new):
        path = self.root / relative
        text = path.read_text()
        self.assertIn(old, text, f"{relative} no longer holds {old!r}")
        path.write_text(text.replace(old, new, 1))

    def test_tree_as_it_is_passes(self):
        code, out = run(self.root)
        self.assertEqual(code, 0, out)

    def test_each_fault_is_named(self):
        cases = [
            # (file, text taken out or changed, replacement, line expected)
            ("Kit/Include/Kit/Uefi.h", "KIT_ASSERT_SLOT(EFI_BOOT_SERVICES, LocateProtocol, 37);", "",
             "slot EFI_BOOT_SERVICES.LocateProtocol has no offset assertion"),
            ("Kit/Include/Kit/Uefi.h", "KIT_STATIC_ASSERT(sizeof(EFI_SYSTEM_TABLE) == 120, EfiSystemTableSize);", "",
             "record EFI_SYSTEM_TABLE has no size assertion"),
            ("Include/HeapList.h",
             "SETTINGS_STATIC_ASSERT(sizeof(LOCATE_BUFFER_PARAMS) == 16, LocateBufferParamsSize);", "",
             "record LOCATE_BUFFER_PARAMS has no size assertion"),
            ("Include/SettingsHook.h", "typedef EFI_STATUS(EFIAPI *SETTINGS_INVOKE_HOOK)",
             "typedef EFI_STATUS(*SETTINGS_INVOKE_HOOK)", "function pointer SETTINGS_INVOKE_HOOK is not EFIAPI"),
            ("Kit/Include/Kit/Uefi.h", "typedef EFI_STATUS(EFIAPI *PCD_SET8)",
             "typedef EFI_STATUS(__attribute__((sysv_abi)) *PCD_SET8)", "function pointer PCD_SET8 is not EFIAPI"),
            ("Include/HeapList.h", "#endif", "typedef struct { UINT32 Kind; UINT32 Size; } NEW_RECORD;\n#endif",
             "record NEW_RECORD has no size assertion"),
            ("Include/HeapList.h", "#endif", "typedef struct { VOID (*Callback)(VOID); } NOTIFY;\n"
             "SETTINGS_STATIC_ASSERT(sizeof(NOTIFY) == 8, NotifySize);\n#endif",
             "function pointer Callback is not EFIAPI"),
            ("Include/HeapList.h", "#endif", '#include "../Simulator/Machine.h"\n#endif',
             "include climbs out of its folder"),
        ]
        for relative, old, new, expected in cases:
            with self.subTest(expected=expected):
                backup = (self.root / relative).read_text()
                self.edit(relative, old, new)
                code, out = run(self.root)
                (self.root / relative).write_text(backup)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_shipped_code_including_test_code_is_named(self):
        cases = [
            ("Tools/SettingsTool/Values.cpp", '#include "Tests/Common/Values.h"\n'),
            ("Simulator/Platform/Values.h", '#include <Tests/Common/Values.h>\n'),
            ("SettingsDxe/Entry.cpp", '#include "../Tests/Unit/SimFixture.h"\n'),
            ("Library/HeapList/List.cpp", '#  include "Tests/Common/PeImage.h"\n'),
        ]
        for relative, line in cases:
            with self.subTest(file=relative):
                self.put(relative, "// SPDX-License-Identifier: BSD-2-Clause-Patent\n" + line)
                code, out = run(self.root)
                (self.root / relative).unlink()
                self.assertEqual(code, 1, out)
                self.assertIn(f"{relative}:2: shipped code includes test code", out)

    def test_test_code_may_include_test_code_and_comments_may_name_it(self):
        for relative, text in (("Tests/Unit/Probe.cpp", '#include "Tests/Common/PeImage.h"\n'),
                               ("Tools/Probe.cpp", '// was #include "Tests/Common/Values.h"\n')):
            self.put(relative, text)
        code, out = run(self.root)
        self.assertEqual(code, 0, out)

    def test_path_edits_and_loaders_by_path_are_named(self):
        cases = [
            # (file, its text, what the check says)
            ("Tests/Platform/run-it", "#!/usr/bin/env python3\nimport sys\nsys.path.insert(0, 'x')\n",
             "edits sys.path"),
            ("scripts/tool.py", "import sys\nsys.path.append('x')\n", "edits sys.path"),
            ("scripts/tool.py", "import sys\nsys.path = ['x'] + sys.path\n", "edits sys.path"),
            ("scripts/tool.py", "import sys\nsys.path[:0] = ['x']\n", "edits sys.path"),
            ("scripts/tool.py", "import sys\nsys.path += ['x']\n", "edits sys.path"),
            ("Tests/Dist/test_it.py", "import runpy\nlint = runpy.run_path('scripts/lint')\n",
             "loads a module from a file"),
            ("Tests/Dist/test_it.py", "import importlib.machinery\n"
             "loader = importlib.machinery.SourceFileLoader('x', 'x')\n", "loads a module from a file"),
            ("Tests/Dist/test_it.py", "import importlib.util\n"
             "found = importlib.util.spec_from_file_location('x', 'x.py')\n", "loads a module from a file"),
            ("Tests/Dist/test_it.py", "exec(open('x').read())\n", "loads a module from a file"),
        ]
        for relative, text, expected in cases:
            with self.subTest(text=text):
                self.put(relative, text)
                code, out = run(self.root)
                (self.root / relative).unlink()
                self.assertEqual(code, 1, out)
                self.assertIn(f"{relative}:", out)
                self.assertIn(expected, out)

    def test_imports_by_name_and_words_in_text_pass(self):
        files = {
            "scripts/tool.py": '"""Not runpy, not sys.path.insert: imports by name."""\n'
                               "import sys\nfrom boots import ffs  # no sys.path.append here\n"
                               "print(sys.path[0], sys.path == [])\n",
            "scripts/notes": "#!/bin/sh\n# sys.path.insert(0, x) in a shell script is no Python\n",
        }
        for relative, text in files.items():
            self.put(relative, text)
        code, out = run(self.root)
        self.assertEqual(code, 0, out)

    def test_a_cast_is_no_function_pointer(self):
        # HEAP_LIST_NODE_DATA casts "(UINT8 *)(Node)"; that must stay clean.
        self.edit("Include/HeapList.h", "#endif", "#define AS_BYTES(P) ((UINT8 *)(P))\n#endif")
        code, out = run(self.root)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The image and its symbol file come out the same from a build in another
folder: no build path, and nothing that depends on one (the CodeView record
is named by a hash of the link), gets into either.

usage: test_reproducible.py IMAGE WORK_DIR"""

import pathlib
import shutil
import subprocess
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
IMAGE = WORK = None


class Reproducible(unittest.TestCase):
    def test_another_build_folder_gives_the_same_bytes(self):
        build = WORK / "elsewhere"
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DCMAKE_TOOLCHAIN_FILE=%s" % (ROOT / "cmake" / "EfiToolchain.cmake")],
                       check=True, capture_output=True)
        subprocess.run(["cmake", "--build", build, "--target", "SettingsDxe", "SettingsDxe_symbols"],
                       check=True, capture_output=True)
        for name in ("SettingsDxe.efi", "SettingsDxe.debug"):
            with self.subTest(name):
                self.assertEqual((IMAGE.parent / name).read_bytes(), (build / name).read_bytes())


if __name__ == "__main__":
    IMAGE, WORK = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    unittest.main(argv=sys.argv[:1], verbosity=1)

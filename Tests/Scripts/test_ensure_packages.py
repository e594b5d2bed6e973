#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""scripts/ensure-packages against stand-ins for apt and dpkg: another
package manager holding the dpkg lock is waited for, said, and given up on
after the timeout; --unpack installs nothing, follows a metapackage to what
it stands for, and leaves an unpacked package alone until apt offers another
version.

usage: test_ensure_packages.py WORK_DIR"""

import fcntl
import os
import pathlib
import subprocess
import sys
import threading
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
SCRIPT = ROOT / "scripts" / "ensure-packages"
WORK = None

# Stand-ins on PATH. Each logs its arguments; dpkg-query knows the packages
# in STUB_INSTALLED, apt-cache shows STUB_REPO/<package>.show, and
# 'apt-get download P=V' copies STUB_REPO/<P>_<V>.deb.
STUBS = {
    "dpkg-query": """#!/bin/sh
echo "dpkg-query $*" >>"$STUB_LOG"
eval "want=\\${$#}"
for pkg in $STUB_INSTALLED; do [ "$pkg" = "$want" ] && { echo 'install ok installed'; exit 0; }; done
exit 1
""",
    "apt-get": """#!/bin/sh
echo "apt-get $*" >>"$STUB_LOG"
for arg in "$@"; do
  case "$arg" in *=*) [ -f "$STUB_REPO/${arg%%=*}_${arg#*=}.deb" ] && cp "$STUB_REPO/${arg%%=*}_${arg#*=}.deb" . ;; esac
done
exit 0
""",
    "apt-cache": """#!/bin/sh
echo "apt-cache $*" >>"$STUB_LOG"
eval "pkg=\\${$#}"
[ -f "$STUB_REPO/$pkg.show" ] && exec cat "$STUB_REPO/$pkg.show"
exit 100
""",
    "sudo": """#!/bin/sh
exec "$@"
""",
}


class Machine:
    """A folder with the stand-ins, their log, a repository and the locks."""

    def __init__(self, name):
        self.base = pathlib.Path(WORK) / name
        subprocess.run(["rm", "-rf", str(self.base)], check=True)
        self.bin = self.base / "bin"
        self.repo = self.base / "repo"
        for folder in (self.bin, self.repo):
            folder.mkdir(parents=True)
        for tool, text in STUBS.items():
            (self.bin / tool).write_text(text)
            (self.bin / tool).chmod(0o755)
        self.log = self.base / "log"
        self.log.write_text("")
        self.dpkg_lock = self.base / "lock-frontend"
        self.dpkg_lock.write_text("")

    def package(self, name, version, depends="", files=()):
        """A .deb in the repository, with apt-cache's record of it."""
        tree = self.base / "src" / f"{name}_{version}"
        (tree / "DEBIAN").mkdir(parents=True)
        control = f"Package: {name}\nVersion: {version}\nArchitecture: amd64\nMaintainer: t <t@t>\nDescription: t\n"
        if depends:
            control += f"Depends: {depends}\n"
        (tree / "DEBIAN" / "control").write_text(control)
        (tree / "usr" / "share" / "doc" / name).mkdir(parents=True)
        (tree / "usr" / "share" / "doc" / name / "copyright").write_text("text\n")
        for path in files:
            (tree / path).parent.mkdir(parents=True, exist_ok=True)
            (tree / path).write_text(f"{name} {version}\n")
        subprocess.run(["dpkg-deb", "--root-owner-group", "-b", str(tree), str(self.repo / f"{name}_{version}.deb")],
                       check=True, capture_output=True)
        (self.repo / f"{name}.show").write_text(f"Package: {name}\nVersion: {version}\nArchitecture: amd64\n\n")

    def run(self, *args, installed="", timeout=5):
        env = dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}", STUB_LOG=str(self.log),
                   STUB_REPO=str(self.repo), STUB_INSTALLED=installed,
                   ENSURE_PACKAGES_LOCK=str(self.base / "ensure.lock"),
                   ENSURE_PACKAGES_APT_LOCKS=str(self.dpkg_lock),
                   ENSURE_PACKAGES_APT_ARCHIVES=str(self.base / "no-cache"),
                   ENSURE_PACKAGES_LOCK_TIMEOUT=str(timeout))
        return subprocess.run([str(SCRIPT), *args], env=env, capture_output=True, text=True, timeout=60)

    def calls(self, tool):
        return [line for line in self.log.read_text().splitlines() if line.startswith(tool + " ")]

    def hold_lock(self, seconds):
        """Holds the dpkg lock as another package manager would (a POSIX
        lock) for the given time; the timer it returns lets go at once when
        called."""
        handle = open(self.dpkg_lock, "a")
        fcntl.lockf(handle, fcntl.LOCK_EX)

        def let_go():
            if not handle.closed:
                fcntl.lockf(handle, fcntl.LOCK_UN)
                handle.close()

        release = threading.Timer(seconds, let_go)
        release.start()
        return release


class LockTest(unittest.TestCase):
    def test_installs(self):
        # (what the case is, installed already, lock held for, timeout,
        #  exit status, installs, text the output must hold)
        cases = (
            ("nothing missing: apt is not run", "make", 0, 5, 0, False, ""),
            ("missing, nobody holds the lock", "", 0, 5, 0, True, "installing missing packages: make"),
            ("missing, another package manager holds the lock a while", "", 2, 30, 0, True,
             f"is held by process {os.getpid()}"),
            ("missing, the lock stays held past the timeout", "", 8, 1, 1, False, "gave up after 1 s"),
        )
        for what, installed, held, timeout, status, installs, text in cases:
            with self.subTest(what):
                machine = Machine("lock")
                release = machine.hold_lock(held) if held else None
                try:
                    done = machine.run("make", installed=installed, timeout=timeout)
                finally:
                    if release is not None:
                        release.cancel()
                        release.function()
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(text, done.stderr)
                install = [c for c in machine.calls("apt-get") if " install " in c]
                self.assertEqual(bool(install), installs, machine.log.read_text())
                if installs:
                    # apt itself waits for a lock taken after ours, within the timeout.
                    self.assertRegex(install[0], r"-o DPkg::Lock::Timeout=\d+ install -y")
                if not installed:
                    self.assertEqual(bool(machine.calls("apt-get")), status == 0)
                else:
                    self.assertEqual(machine.calls("apt-get"), [])


class UnpackTest(unittest.TestCase):
    def test_metapackage_cache_and_new_version(self):
        machine = Machine("unpack")
        machine.package("kernel-meta", "1", depends="kernel-5 (= 1), tools | other", files=())
        machine.package("kernel-5", "1", depends="initramfs-tools", files=("boot/vmlinuz-5",))
        machine.package("tools", "1", files=("bin/tool",))
        guest = machine.base / "guest"

        done = machine.run("--unpack", str(guest), "kernel-meta")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual((guest / "kernel-5" / "boot" / "vmlinuz-5").read_text(), "kernel-5 1\n")
        self.assertTrue((guest / "tools" / "bin" / "tool").is_file())
        # What the kernel depends on is the guest's business, not fetched.
        self.assertFalse((guest / "initramfs-tools").exists())
        self.assertEqual(sorted(p.name for p in guest.iterdir()), ["kernel-5", "kernel-meta", "tools"])
        self.assertEqual(machine.calls("dpkg-query"), [])
        self.assertFalse([c for c in machine.calls("apt-get") if " install " in c or " update" in c])

        # Unpacked in the version apt offers: nothing is downloaded again.
        machine.log.write_text("")
        self.assertEqual(machine.run("--unpack", str(guest), "kernel-meta").returncode, 0)
        self.assertEqual(machine.calls("apt-get"), [])

        # A new kernel behind the same metapackage replaces the old one.
        machine.package("kernel-meta", "2", depends="kernel-6 (= 2)")
        machine.package("kernel-6", "2", files=("boot/vmlinuz-6",))
        done = machine.run("--unpack", str(guest), "kernel-meta")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(p.name for p in guest.iterdir()), ["kernel-6", "kernel-meta"])
        self.assertTrue((guest / "kernel-6" / "boot" / "vmlinuz-6").is_file())

    def test_unknown_package_is_refused_by_name(self):
        machine = Machine("unknown")
        done = machine.run("--unpack", str(machine.base / "guest"), "no-such-package")
        self.assertEqual(done.returncode, 1)
        self.assertIn("apt knows no package no-such-package", done.stderr)
        # The lists may just be old: one update is tried first.
        self.assertEqual(len([c for c in machine.calls("apt-get") if " update" in c]), 1)


def main():
    global WORK
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    WORK = sys.argv[1]
    pathlib.Path(WORK).mkdir(parents=True, exist_ok=True)
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False, verbosity=1)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

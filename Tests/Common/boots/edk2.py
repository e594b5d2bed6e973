# SPDX-License-Identifier: BSD-2-Clause-Patent
"""EDK II as the platform the hand-over is tried in: Debian's edk2 source
package of the installed ovmf version, fetched with a private apt sources
list and state folder (the machine's apt set-up is not touched), unpacked
with Debian's patches, BaseTools built, and OVMF built with EDK II's own
build command.

Everything lives under one cache folder; each step is skipped when what it
made is there and its inputs are unchanged, and EDK II's build itself
rebuilds only what changed."""

import hashlib
import os
import pathlib
import shutil
import subprocess
import time

SOURCES = pathlib.Path("/etc/apt/sources.list.d/debian.sources")
TOOLCHAIN = "GCC5"
# The platform's own switches, as Debian builds it, with the network stack
# left out (it takes a third of the build and nothing here uses it). A
# Debian patch makes the shell need the Secure Boot library.
PLATFORM_DEFINES = ("FD_SIZE_4MB", "NETWORK_ENABLE=FALSE", "SECURE_BOOT_ENABLE=TRUE")


class Failure(Exception):
    """A step failed; the text says which and where its log is."""


def run(command, log, cwd=None, env=None):
    """Runs a command with its output in a log file; a failure names the log
    and shows its last lines."""
    with open(log, "w") as out:
        done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT)
    if done.returncode != 0:
        tail = pathlib.Path(log).read_text(errors="replace").splitlines()[-30:]
        raise Failure("%s failed (exit status %d), log %s:\n  %s" %
                      (command[0], done.returncode, log, "\n  ".join(tail)))


def ovmf_version():
    done = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "ovmf"], capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout:
        raise Failure("the ovmf package is not installed")
    return done.stdout.strip()


def source_lists():
    """The machine's Debian archives as deb-src entries: same URIs, suites,
    components and keyring, so apt checks the download as it checks any."""
    text = SOURCES.read_text()
    stanzas = [s for s in text.split("\n\n") if s.strip()]
    out = []
    for stanza in stanzas:
        lines = [line for line in stanza.splitlines() if not line.lstrip().startswith("#")]
        types = next((line.split()[1:] for line in lines if line.startswith("Types:")), [])
        if "deb" not in types:
            continue
        out.append("\n".join("Types: deb-src" if line.startswith("Types:") else line for line in lines))
    if not out:
        raise Failure("no deb entries in %s" % SOURCES)
    return "\n\n".join(out) + "\n"


def apt_options(cache):
    return ["-o", "Dir::Etc::SourceList=/dev/null", "-o", "Dir::Etc::SourceParts=%s" % (cache / "sources"),
            "-o", "Dir::State::Lists=%s" % (cache / "lists"), "-o", "Dir::Cache=%s" % (cache / "cache"),
            # The files land in a folder of ours that apt's own user cannot
            # write; the hashes are checked against the signed index either way.
            "-o", "APT::Sandbox::User=root"]


def fetch_source(cache, version, say):
    """The unpacked, patched source tree of edk2 at version; fetched and
    unpacked only once per version."""
    tree = cache / ("edk2-" + version)
    stamp = tree / ".unpacked"
    if stamp.is_file():
        return tree
    apt = cache / "apt"
    for folder in ("sources", "lists/partial", "cache/archives/partial"):
        (apt / folder).mkdir(parents=True, exist_ok=True)
    (apt / "sources" / "debian-src.sources").write_text(source_lists())
    downloads = cache / "downloads"
    downloads.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    run(["apt-get", "update", *apt_options(apt)], cache / "apt-update.log")
    run(["apt-get", "source", "--download-only", *apt_options(apt), "edk2=" + version], cache / "apt-source.log",
        cwd=downloads)
    dsc = [p for p in downloads.glob("edk2_*.dsc") if p.name.startswith("edk2_" + version.split(":")[-1])]
    if len(dsc) != 1:
        raise Failure("apt-get source left %d .dsc files for edk2 %s in %s" % (len(dsc), version, downloads))
    if tree.exists():
        shutil.rmtree(tree)
    run(["dpkg-source", "-x", dsc[0].name, str(tree)], cache / "dpkg-source.log", cwd=downloads)
    stamp.write_text(version + "\n")
    say("edk2 %s fetched and unpacked in %.0f s" % (version, time.monotonic() - started))
    return tree


def build_basetools(tree, jobs, say):
    """BaseTools' C tools; make rebuilds only what changed, and a tree that
    built them once is not asked again."""
    stamp = tree / "BaseTools" / ".built"
    if stamp.is_file():
        return
    started = time.monotonic()
    run(["make", "-C", "BaseTools", "-j", str(jobs)], tree / "basetools.log", cwd=tree)
    stamp.write_text("")
    say("BaseTools built in %.0f s" % (time.monotonic() - started))


def write_if_changed(path, text):
    """Keeps the file's time when its text is the same, so that EDK II's build
    sees nothing new."""
    path = pathlib.Path(path)
    if path.is_file() and path.read_text() == text:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def mirror(target, files):
    """Makes the folder hold exactly files ({relative path: source file}),
    copying only files whose bytes differ, so that EDK II's build sees
    nothing new where nothing changed."""
    target = pathlib.Path(target)
    for relative, source in files.items():
        out = target / relative
        data = pathlib.Path(source).read_bytes()
        if not out.is_file() or out.read_bytes() != data:
            out.parent.mkdir(parents=True, exist_ok=True)
            out.write_bytes(data)
    if target.is_dir():
        wanted = {pathlib.Path(r) for r in files}
        for path in sorted(target.rglob("*"), reverse=True):
            if path.is_file() and path.relative_to(target) not in wanted:
                path.unlink()


def tree_files(source):
    """{relative path: file} of every file under a folder."""
    source = pathlib.Path(source)
    return {p.relative_to(source): p for p in source.rglob("*") if p.is_file()}


def environment(tree, workspace):
    env = dict(os.environ)
    env.update(WORKSPACE=str(workspace), PACKAGES_PATH="%s:%s" % (workspace, tree),
               EDK_TOOLS_PATH=str(tree / "BaseTools"), PYTHON_COMMAND="python3")
    # The machine's own Python, which BaseTools was made with.
    env["PATH"] = "/usr/bin:" + env.get("PATH", "")
    for name in ("CONF_PATH", "EDK_SOURCE", "EFI_SOURCE", "ECP_SOURCE"):
        env.pop(name, None)
    return env


def inputs_hash(paths, words):
    digest = hashlib.sha256()
    for word in words:
        digest.update(word.encode() + b"\0")
    for path in paths:
        path = pathlib.Path(path)
        files = sorted(p for p in path.rglob("*") if p.is_file()) if path.is_dir() else [path]
        for file in files:
            digest.update(str(file).encode() + b"\0" + file.read_bytes())
    return digest.hexdigest()


class Platform:
    """One OVMF build: its description (a DSC inside OvmfPkg, whose FDF
    includes are relative to it), its output folder and its options."""

    def __init__(self, name, dsc, output, pcds=()):
        self.name, self.dsc, self.output, self.pcds = name, dsc, output, tuple(pcds)

    def command(self, jobs):
        command = ["build", "-a", "X64", "-t", TOOLCHAIN, "-b", "DEBUG", "-p", self.dsc, "-n", str(jobs)]
        for define in PLATFORM_DEFINES:
            command += ["-D", define]
        for pcd in self.pcds:
            command += ["--pcd", pcd]
        return command

    def fv(self, workspace):
        return pathlib.Path(workspace) / "Build" / self.output / ("DEBUG_" + TOOLCHAIN) / "FV"


def build(tree, workspace, platform, inputs, jobs, say):
    """Builds the platform unless the firmware from the same inputs is there;
    returns the folder with OVMF_CODE.fd and OVMF_VARS.fd."""
    fv = platform.fv(workspace)
    stamp = fv.parent / ".inputs"
    key = inputs_hash(inputs, platform.command(1)[:8] + list(platform.pcds) + list(PLATFORM_DEFINES))
    if stamp.is_file() and stamp.read_text() == key and (fv / "OVMF_CODE.fd").is_file():
        say("%s: firmware up to date" % platform.name)
        return fv
    started = time.monotonic()
    log = pathlib.Path(workspace) / ("build-%s.log" % platform.name)
    script = ". ./edksetup.sh BaseTools >/dev/null && cd \"$WORKSPACE\" && exec \"$@\""
    run(["bash", "-c", script, "build", *platform.command(jobs)], log, cwd=tree, env=environment(tree, workspace))
    stamp.write_text(key)
    say("%s: built in %.0f s (log %s)" % (platform.name, time.monotonic() - started, log))
    return fv

# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The hand-over in EDK II's own OVMF build, as the hand-over folder's
README tells a platform team (Tests/Platform): the package laid out in the
workspace, the README's blocks pasted into copies of OVMF's platform
description and flash description, a filler package that puts the four
configuration tokens on their documented numbers, and the two platforms
built (a DEBUG build, and one with every memory protection on)."""

import pathlib
import re
import uuid

from . import edk2

MODULE_INF = "SettingsDriverPkg/Binary/SettingsDxe.inf"
PLATFORM_INF = "SettingsPlatformPkg/SettingsPlatformDxe/SettingsPlatformDxe.inf"
PLATFORM_FILE = uuid.UUID("6F3C2B1A-8D4E-4A7B-9C5D-2E1F0A9B8C7D")  # its INF's FILE_GUID
FILL_PACKAGE = "SettingsTokenFillPkg"
FILL_INF = FILL_PACKAGE + "/TokenFill.inf"
FAMILY = (485, 498, 591, 559)
# The initial values the platform gives the four: set and clear bits in every
# byte, so that a bit the hook moves shows.
INITIAL = {485: 0xA5C3691E, 498: 0x0123456789ABCDEF, 591: 0xFEDCBA9876543210, 559: 0x5A}
# The DXE volume's anchor in OvmfPkgX64.fdf after which the INF lines go.
FDF_ANCHOR = "INF MdeModulePkg/Logo/LogoDxe.inf\n"


class HandOver:
    """The pieces of the README's integration steps a platform pastes: the
    DSC block (components and dynamic tokens), the FDF line and the rule."""

    def __init__(self, readme):
        blocks = re.findall(r"^ *```\n(.*?)^ *```$", readme, re.S | re.M)
        blocks = ["\n".join(line[3:] if line.startswith("   ") else line for line in b.splitlines()) for b in blocks]

        def one(test, what):
            found = [b for b in blocks if test(b)]
            if len(found) != 1:
                raise edk2.Failure("the README has %d blocks %s, not one" % (len(found), what))
            return found[0].rstrip() + "\n"

        self.dsc = one(lambda b: "[PcdsDynamicDefault]" in b and MODULE_INF in b, "for the platform description")
        self.fdf_line = one(lambda b: b.strip() == "INF " + MODULE_INF, "with the volume's INF line")
        self.rule = one(lambda b: b.startswith("[Rule.Common.DXE_DRIVER.BINARY]"), "with the binary DXE driver rule")
        tokens = re.findall(r"^\s*gSettingsTokenSpaceGuid\.PcdSettingsToken(\d+)\|", self.dsc, re.M)
        if sorted(map(int, tokens)) != sorted(FAMILY):
            raise edk2.Failure("the README's platform description declares tokens %s" % tokens)

    def dsc_with_values(self):
        return re.sub(r"(PcdSettingsToken(\d+))\|0\b", lambda m: "%s|0x%X" % (m.group(1), INITIAL[int(m.group(2))]),
                      self.dsc)


def lay_out_workspace(dist, workspace, platform_package):
    """Step 2: the package next to the platform's, the three binaries in a
    folder of it; the platform test's own package (platform_package) beside
    it."""
    package = edk2.tree_files(dist / "SettingsDriverPkg")
    for name in ("SettingsDxe.inf", "SettingsDxe.efi", "SettingsDxe.depex"):
        package[pathlib.Path("Binary") / name] = dist / name
    edk2.mirror(workspace / "SettingsDriverPkg", package)
    edk2.mirror(workspace / "SettingsPlatformPkg", edk2.tree_files(platform_package))


def write_fdf(tree, hand_over):
    """Step 4 in a copy of OVMF's FDF: the module's INF line (after the
    platform driver's) in the DXE volume, the README's rule among the rules."""
    text = (tree / "OvmfPkg" / "OvmfPkgX64.fdf").read_text()
    if text.count(FDF_ANCHOR) != 1:
        raise edk2.Failure("OvmfPkgX64.fdf has no single line %r" % FDF_ANCHOR.strip())
    text = text.replace(FDF_ANCHOR, FDF_ANCHOR + "INF %s\n%s" % (PLATFORM_INF, hand_over.fdf_line))
    text += "\n" + hand_over.rule
    edk2.write_if_changed(tree / "OvmfPkg" / "SettingsOvmfPkgX64.fdf", text)
    return "OvmfPkg/SettingsOvmfPkgX64.fdf"


def write_dsc(tree, name, output, fdf, hand_over, fill):
    """Step 3 in a copy of OvmfPkgX64.dsc: the README's block with the
    platform's initial values, the platform driver, and for the arranged
    platform the filler library that puts the four on their numbers."""
    text = (tree / "OvmfPkg" / "OvmfPkgX64.dsc").read_text()
    for key, value in (("FLASH_DEFINITION", fdf), ("OUTPUT_DIRECTORY", "Build/" + output)):
        text, count = re.subn(r"^(\s*%s\s*=\s*).*$" % key, lambda m: m.group(1) + value, text, count=1, flags=re.M)
        if count != 1:
            raise edk2.Failure("OvmfPkgX64.dsc has no %s" % key)
    platform = "  %s\n" % PLATFORM_INF
    if fill:
        platform = "  %s {\n    <LibraryClasses>\n      NULL|%s\n  }\n" % (PLATFORM_INF, FILL_INF)
    text += "\n" + hand_over.dsc_with_values() + "\n[Components.X64]\n" + platform
    edk2.write_if_changed(tree / "OvmfPkg" / name, text)
    return "OvmfPkg/" + name


def token_space_guid(dist):
    dec = (dist / "SettingsDriverPkg" / "SettingsDriverPkg.dec").read_text()
    found = re.search(r"^\s*gSettingsTokenSpaceGuid\s*=\s*(\{.*\})\s*$", dec, re.M)
    if not found:
        raise edk2.Failure("SettingsDriverPkg.dec declares no gSettingsTokenSpaceGuid")
    return found.group(1)


def write_fill(workspace, dist, first):
    """The arrangement for the four numbers. The build numbers a platform's
    dynamic tokens in one run: those PEI modules use first, then the DXE
    ones, each run in the order of "TokenSpaceGuid.TokenName". Fillers in
    the driver's token space named PcdSettingsToken<NNN> sort among the
    four by their number, so from the number the four started at (first)
    up to 592, one past the last, every number the four do not take gets a
    filler: each of the four then lands on its own number. The fillers are
    two bytes, a size none of the four has, so a count off by one puts one
    on a number of the four and the hook writes none. The library lists the
    four as well, so that its AutoGen.h gives their numbers."""
    if first > min(FAMILY):
        raise edk2.Failure("the platform numbers %d tokens before the four: 485 cannot be reached" % (first - 1))
    numbers = [n for n in range(first, max(FAMILY) + 2) if n not in FAMILY]
    package = workspace / FILL_PACKAGE
    declarations = "".join("  gSettingsTokenSpaceGuid.PcdSettingsToken%03d|0|UINT16|0x%08X\n" % (n, n) for n in numbers)
    edk2.write_if_changed(package / (FILL_PACKAGE + ".dec"), f"""\
## @file
#  Filler tokens that put the settings driver's four configuration tokens on
#  the numbers 485, 498, 591 and 559 of this platform's database.
##

[Defines]
  DEC_SPECIFICATION = 0x00010005
  PACKAGE_NAME      = {FILL_PACKAGE}
  PACKAGE_GUID      = 2D7E4A90-5C1B-4E3F-8A6D-91B0C2F4E7A3
  PACKAGE_VERSION   = 1.0

[Guids]
  gSettingsTokenSpaceGuid = {token_space_guid(dist)}

[PcdsDynamic]
{declarations}""")
    listed = sorted(numbers + list(FAMILY))
    uses = "".join("  gSettingsTokenSpaceGuid.PcdSettingsToken%03d   ## CONSUMES\n" % n for n in listed)
    edk2.write_if_changed(package / "TokenFill.inf", f"""\
## @file
#  Lists the filler tokens, so that the build puts them into the database,
#  and the four, so that its AutoGen.h gives the numbers they got.
##

[Defines]
  INF_VERSION    = 0x00010005
  BASE_NAME      = TokenFill
  FILE_GUID      = 8A1F3C5E-7B2D-4F69-A0C4-D3E5B7F91A26
  MODULE_TYPE    = BASE
  LIBRARY_CLASS  = NULL

[Sources]
  TokenFill.c

[Packages]
  MdePkg/MdePkg.dec
  SettingsDriverPkg/SettingsDriverPkg.dec
  {FILL_PACKAGE}/{FILL_PACKAGE}.dec

[LibraryClasses]
  PcdLib

[Pcd]
{uses}""")
    edk2.write_if_changed(package / "TokenFill.c", "// Holds no code: the library exists for its token list.\n"
                                                   "typedef int TOKEN_FILL;\n")
    return len(numbers)


PLATFORM_DRIVER_BUILD = ("SettingsPlatformPkg", "SettingsPlatformDxe", "SettingsPlatformDxe")
FILL_LIBRARY_BUILD = (FILL_PACKAGE, "TokenFill")


def assigned_numbers(workspace, platform, module=PLATFORM_DRIVER_BUILD):
    """The numbers the build gave the four, from the AutoGen.h of a module
    that lists them: the platform driver, which uses them by name, or the
    filler library, where the README has a platform check them."""
    autogen = (pathlib.Path(workspace) / "Build" / platform.output / ("DEBUG_" + edk2.TOOLCHAIN) / "X64" /
               pathlib.Path(*module) / "DEBUG" / "AutoGen.h")
    text = autogen.read_text()
    numbers = {}
    for token in FAMILY:
        found = re.search(r"#define _PCD_TOKEN_PcdSettingsToken%d\s+(\d+)U" % token, text)
        if not found:
            raise edk2.Failure("%s gives no number for PcdSettingsToken%d" % (autogen, token))
        numbers[token] = int(found.group(1))
    return numbers


HARDENED_PCDS = (
    # Heap guard on every pool and page type, tail guards.
    "gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPropertyMask=0x0F",
    "gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPoolType=0x7FFF",
    "gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPageType=0x7FFF",
    # No execution from data of any type but code.
    "gEfiMdeModulePkgTokenSpaceGuid.PcdDxeNxMemoryProtectionPolicy=0x7FD5",
    # Code read-only and data not executable in every image, wherever it came from.
    "gEfiMdeModulePkgTokenSpaceGuid.PcdImageProtectionPolicy=0x03",
    # Page 0 not present, in DXE and after the boot.
    "gEfiMdeModulePkgTokenSpaceGuid.PcdNullPointerDetectionPropertyMask=0x03",
    "gEfiMdeModulePkgTokenSpaceGuid.PcdCpuStackGuard=TRUE",
)


def build_platforms(cache, jobs, dist, platform_package, say):
    """Fetches and builds what is missing under cache, with jobs at a time,
    saying each step through say; returns EDK II's tree, the two builds'
    firmware folders and the numbers each gave the four."""
    cache = pathlib.Path(cache).resolve()
    cache.mkdir(parents=True, exist_ok=True)
    version = edk2.ovmf_version()
    tree = edk2.fetch_source(cache, version, say)
    edk2.build_basetools(tree, jobs, say)
    workspace = cache / "workspace"
    lay_out_workspace(dist, workspace, platform_package)
    hand_over = HandOver((dist / "README.md").read_text())
    fdf = write_fdf(tree, hand_over)
    inputs = [workspace / "SettingsDriverPkg", workspace / "SettingsPlatformPkg", tree / fdf]

    debug = edk2.Platform("debug", write_dsc(tree, "SettingsOvmfPkgX64.dsc", "SettingsOvmfX64", fdf, hand_over, False),
                          "SettingsOvmfX64")
    debug_fv = edk2.build(tree, workspace, debug, inputs + [tree / debug.dsc], jobs, say)
    natural = assigned_numbers(workspace, debug)
    say("debug: the build numbered the four tokens " + ", ".join("%d as %d" % (t, natural[t]) for t in FAMILY))

    fillers = write_fill(workspace, dist, min(natural.values()))
    hardened = edk2.Platform("hardened", write_dsc(tree, "SettingsOvmfPkgX64Hardened.dsc", "SettingsOvmfX64Hardened",
                                                   fdf, hand_over, True),
                             "SettingsOvmfX64Hardened", HARDENED_PCDS)
    hardened_fv = edk2.build(tree, workspace, hardened, inputs + [tree / hardened.dsc, workspace / FILL_PACKAGE],
                             jobs, say)
    arranged = assigned_numbers(workspace, hardened, FILL_LIBRARY_BUILD)
    say("hardened: %d filler tokens; the build numbered the four " % fillers +
        ", ".join("%d as %d" % (t, arranged[t]) for t in FAMILY))
    return tree, debug_fv, natural, hardened_fv, arranged

# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The platform values the Python checks need: the GUIDs and the settings
variable's name from the one copy that the simulator and the C++ tests
share (Simulator/Platform/PlatformValues.h), as write-platform-values puts
them in platform_values.json beside this file (make generate; make
generate-check fails when the two disagree)."""
import json
import pathlib
import uuid

_DATA = json.loads(pathlib.Path(__file__).resolve().with_name("platform_values.json").read_text())

# GUIDs as text, upper case: GUIDS["settings_variable"] and the like.
GUIDS = dict(_DATA["guids"])
SETTINGS_VARIABLE_NAME = _DATA["settings_variable_name"]
SETTINGS_VARIABLE_GUID = GUIDS["settings_variable"]
GLOBAL_VARIABLE_GUID = GUIDS["global_variable"]
DRIVER_FILE_GUID = GUIDS["driver_file"]


def guid(name):
    """The GUID of that name as a uuid.UUID."""
    return uuid.UUID(GUIDS[name])


def efivarfs_name(name=SETTINGS_VARIABLE_NAME, vendor=SETTINGS_VARIABLE_GUID):
    """The file name efivarfs gives a variable: NAME-guid in lower case."""
    return f"{name}-{vendor.lower()}"

# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What the DMTF's published JSON schemas require of the documents the
settings are served in, written out here from reading them: for each
version a document may declare in @odata.type, its required properties, the
properties it may hold (every other name is refused, as the schemas'
"additionalProperties": false does), each value's type and enumeration.

Only the parts our documents can reach are written: the AttributeRegistry
v1.3 resource with its RegistryEntries and attributes, the Bios v1.0
resource with its Attributes, and the Settings v1.0 annotation
(@Redfish.Settings). Definitions other resources share (odata's id and type,
idRef, Resource's Id, Name and Description) are written once below.

check(doc) picks the schema by the document's @odata.type and returns the
problems, one line each; a type no schema is written for is a problem
itself, so that a document that moves to another version is checked again
against what that version says."""

import re

import jsonschema

# Every resource takes these annotations, of any type.
ANNOTATION = r"^([a-zA-Z_][a-zA-Z0-9_]*)?@(odata|Redfish|Message)\.[a-zA-Z_][a-zA-Z0-9_]*$"
ANY = {"type": ["array", "boolean", "integer", "number", "null", "object", "string"]}
# Settings v1.0 wrote its annotation pattern more widely.
SETTINGS_ANNOTATION = r"^([a-zA-Z_][a-zA-Z0-9_]*)?@(odata|Redfish|Message|Privileges)\.[a-zA-Z_][a-zA-Z0-9_.]+$"

ODATA_ID = {"type": "string", "format": "uri-reference"}
ODATA_TYPE = {"type": "string"}
ODATA_CONTEXT = {"type": "string", "format": "uri-reference"}
ODATA_ETAG = {"type": "string"}
ID_REF = {"type": "object", "properties": {"@odata.id": ODATA_ID}, "additionalProperties": False}
RESOURCE_ID = {"type": "string"}
RESOURCE_NAME = {"type": "string"}
RESOURCE_DESCRIPTION = {"anyOf": [{"type": "string"}, {"type": "null"}]}
OEM = {"type": "object"}
ACTIONS = {"type": "object", "patternProperties": {ANNOTATION: ANY}, "properties": {"Oem": {"type": "object"}},
           "additionalProperties": False}


def nullable(*types):
    return {"type": list(types) + ["null"]}


def closed(properties, required=(), extra=None):
    """An object of these properties and the annotations, nothing else."""
    patterns = {ANNOTATION: ANY}
    patterns.update(extra or {})
    schema = {"type": "object", "patternProperties": patterns, "properties": properties,
              "additionalProperties": False}
    if required:
        schema["required"] = list(required)
    return schema


ATTRIBUTE_NAME = {"type": "string", "pattern": "^[A-Za-z][A-Za-z0-9_]+$"}
MENU_PATH = {"type": ["string", "null"], "pattern": r"^\.\/([^/]+(\/[^/]+)*)?$"}
SCALAR_VALUE = {"type": ["string", "boolean", "number", "null"]}

ATTRIBUTE_V1_3 = closed({
    "AttributeName": ATTRIBUTE_NAME,
    "CurrentValue": SCALAR_VALUE,
    "DefaultValue": SCALAR_VALUE,
    "DisplayName": nullable("string"),
    "DisplayOrder": nullable("integer"),
    "GrayOut": nullable("boolean"),
    "HelpText": nullable("string"),
    "Hidden": nullable("boolean"),
    "Immutable": nullable("boolean"),
    "IsSystemUniqueProperty": nullable("boolean"),
    "LowerBound": nullable("integer"),
    "MaxLength": nullable("integer"),
    "MenuPath": MENU_PATH,
    "MinLength": nullable("integer"),
    "Oem": OEM,
    "ReadOnly": nullable("boolean"),
    "ResetRequired": nullable("boolean"),
    "ScalarIncrement": nullable("integer"),
    "Type": {"type": "string", "enum": ["Enumeration", "String", "Integer", "Boolean", "Password"]},
    "UefiDevicePath": nullable("string"),
    "UefiKeywordName": {"type": "string"},
    "UefiNamespaceId": {"type": "string"},
    "UpperBound": nullable("integer"),
    "Value": {"type": "array", "items": closed({"ValueDisplayName": nullable("string"),
                                                "ValueName": {"type": "string"}}, required=["ValueName"])},
    "ValueExpression": nullable("string"),
    "WarningText": nullable("string"),
    "WriteOnly": nullable("boolean"),
}, required=["AttributeName"])

ATTRIBUTE_REGISTRY_V1_3 = closed({
    "@odata.type": ODATA_TYPE,
    "Actions": ACTIONS,
    "Description": RESOURCE_DESCRIPTION,
    "Id": RESOURCE_ID,
    "Language": {"type": "string"},
    "Name": RESOURCE_NAME,
    "Oem": OEM,
    "OwningEntity": {"type": "string"},
    "RegistryEntries": closed({
        "Attributes": {"type": "array", "items": ATTRIBUTE_V1_3},
        "Dependencies": {"type": "array", "items": {"type": "object"}},
        "Menus": {"type": "array", "items": {"type": "object"}},
    }),
    "RegistryVersion": {"type": "string", "pattern": r"^\d+\.\d+\.\d+$"},
    "SupportedSystems": {"type": "array", "items": closed({
        "FirmwareVersion": nullable("string"), "ProductName": nullable("string"), "SystemId": nullable("string")})},
}, required=["Language", "RegistryVersion", "OwningEntity", "@odata.type", "Id", "Name"])

BIOS_V1_0 = closed({
    "@odata.context": ODATA_CONTEXT,
    "@odata.etag": ODATA_ETAG,
    "@odata.id": ODATA_ID,
    "@odata.type": ODATA_TYPE,
    "Actions": closed({"#Bios.ChangePassword": {"type": "object"}, "#Bios.ResetBios": {"type": "object"},
                       "Oem": {"type": "object"}}),
    "AttributeRegistry": nullable("string"),
    # Each attribute is a property of its own, named as the registry names it.
    "Attributes": closed({}, extra={"^[A-Za-z][A-Za-z0-9_]+$": SCALAR_VALUE}),
    "Description": RESOURCE_DESCRIPTION,
    "Id": RESOURCE_ID,
    "Name": RESOURCE_NAME,
    "Oem": OEM,
}, required=["@odata.id", "@odata.type", "Id", "Name"])

SETTINGS_V1_0 = {
    "type": "object",
    "patternProperties": {SETTINGS_ANNOTATION: ANY},
    "properties": {
        "ETag": nullable("string"),
        "Messages": {"type": "array", "items": {"type": "object", "required": ["MessageId"]}},
        "SettingsObject": ID_REF,
        "Time": {"type": ["string", "null"], "format": "date-time"},
    },
    "additionalProperties": False,
}

SCHEMAS = {
    "#AttributeRegistry.v1_3_0.AttributeRegistry": ATTRIBUTE_REGISTRY_V1_3,
    "#Bios.v1_0_0.Bios": BIOS_V1_0,
    "#Settings.v1_0_0.Settings": SETTINGS_V1_0,
}
# "#Namespace.vMajor_Minor_Errata.Type", as a resource declares its type.
TYPE_PATTERN = re.compile(r"^#([A-Za-z0-9]+)\.v(\d+)_(\d+)_(\d+)\.([A-Za-z0-9]+)$")


def _problems(schema, doc, where):
    validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.FormatChecker())
    out = []
    for error in sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path)):
        path = "/".join(str(p) for p in error.absolute_path)
        out.append(f"{where}{'/' + path if path else ''}: {error.message[:200]}")
    return out


def check(doc, where="document", patch=False):
    """The problems of doc against the schema its @odata.type declares. A
    PATCH body (patch=True) is checked as a Bios resource of which only the
    changed properties are sent: what the schema says of each property
    holds, its required list does not."""
    if patch:
        schema = dict(BIOS_V1_0)
        del schema["required"]
        return _problems(schema, doc, where)
    declared = doc.get("@odata.type") if isinstance(doc, dict) else None
    if not isinstance(declared, str) or not TYPE_PATTERN.match(declared):
        return [f"{where}: @odata.type {declared!r} is no versioned type (#Namespace.vX_Y_Z.Type)"]
    if declared not in SCHEMAS:
        return [f"{where}: no schema written here for {declared}"]
    out = _problems(SCHEMAS[declared], doc, where)
    # The annotations that carry a type of their own are checked against it.
    for name, value in doc.items():
        if name.startswith("@Redfish.") and isinstance(value, dict):
            out.extend(check(value, f"{where}/{name}"))
    for name in ("@odata.id",):
        if name in doc and not str(doc[name]).startswith("/redfish/v1"):
            out.append(f"{where}: {name} {doc[name]!r} is not a URI of the service (/redfish/v1...)")
    return out

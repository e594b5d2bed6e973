# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The client's lines, parsed once for the checks and for the report.

Every line the client prints is "SC <KIND> [word ...] key=value ...", where
no value holds a space (text is escaped: \\\\, \\n, \\r, \\t, \\xNN). Lines
between "SC TEST <name> BEGIN title=..." and "SC TEST <name> END" belong to
that block; the others describe the boot itself. Option-table dumps
("SC TBL <offset> <hex>") are joined into the block's table, and messages
("SC MSG index=N ..." then "SC FMT index=N text=...") into its messages."""

import re

START_LINE = "SETTINGS-CLIENT START"
DONE_LINE = "SETTINGS-CLIENT DONE"
# The Secure Boot client's own lines: "SB <KIND> key=value ...", read by
# records().
SECUREBOOT_START_LINE = "SECUREBOOT-CLIENT START"
SECUREBOOT_DONE_LINE = "SECUREBOOT-CLIENT DONE"


def number(text):
    return int(text, 0)


def value(values, key):
    """A reported number, or -1 when the client did not report it."""
    try:
        return int(values[key], 0)
    except (KeyError, ValueError):
        return -1


def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x" and i + 3 < len(text):
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def fields(tokens):
    values = {}
    for token in tokens:
        if "=" in token:
            key, text = token.split("=", 1)
            values[key] = text
    return values


class Block:
    """One test block, or the boot's own lines (name None): each line a kind
    and its key=value fields, plus the option table and the messages."""

    def __init__(self, name, title=""):
        self.name = name
        self.title = title
        self.lines = []
        self.ended = False
        self.last = ""
        self.table = bytearray()
        self.table_gap = None
        self.messages = []

    def all(self, kind, **match):
        return [values for k, values in self.lines
                if k == kind and all(values.get(key) == want for key, want in match.items())]

    def first(self, kind, **match):
        found = self.all(kind, **match)
        return found[0] if found else {}

    def add(self, kind, tokens, values):
        if kind == "TBL" and len(tokens) >= 4:
            offset = number("0x" + tokens[2])
            if offset == len(self.table):
                self.table += bytes.fromhex(tokens[3])
            elif self.table_gap is None:
                self.table_gap = offset
            return
        self.lines.append((kind, values))
        if kind == "MSG":
            self.messages.append({
                "index": value(values, "index"),
                "level": value(values, "level"),
                "truncated": values.get("truncated") == "1",
                "nargs": value(values, "nargs"),
                "args": [number(a) for a in values.get("args", "").split(",") if a],
                "format": "",
            })
        elif kind == "FMT":
            for message in self.messages:
                if message["index"] == value(values, "index"):
                    message["format"] += unescape(values.get("text", ""))


class Run:
    """What one boot's client printed: its start and final lines, the boot's
    own lines (top) and the test blocks in the order they came."""

    def __init__(self):
        self.start = None
        self.done = False
        self.top = Block(None)
        self.blocks = {}
        self.order = []

    def block(self, name):
        return self.blocks.get(name)


def parse(lines):
    run = Run()
    current = None
    for line in lines:
        line = line.strip()
        if line.startswith(START_LINE):
            run.start = line
            continue
        if line.startswith(DONE_LINE):
            run.done = True
            continue
        if not line.startswith("SC "):
            continue
        tokens = line.split()
        kind = tokens[1] if len(tokens) > 1 else ""
        if kind == "TEST" and len(tokens) >= 4:
            if tokens[3] == "BEGIN":
                current = Block(tokens[2], unescape(fields(tokens[4:]).get("title", "")))
                run.blocks[current.name] = current
                run.order.append(current)
            elif current is not None and tokens[3] == "END":
                current.ended = True
                current = None
            continue
        target = current if current is not None else run.top
        target.last = line
        target.add(kind, tokens, fields(tokens[2:]))
    return run


def records(client_lines, kind, prefix="SB"):
    """The lines "<prefix> <kind> key=value ...", each as a dictionary of its
    fields; a value written "0x..." comes as a number."""
    found = []
    for line in client_lines:
        tokens = line.split()
        if len(tokens) >= 2 and tokens[0] == prefix and tokens[1] == kind:
            found.append({key: int(text, 16) if text.startswith("0x") else text
                          for key, text in fields(tokens[2:]).items()})
    return found


def conversions(format_text):
    """The conversions of a print format, in order, as regular-expression
    matches: group 2 a '*' width, group 4 the precision ('*' or digits),
    group 5 the length letters, group 6 the conversion ('%' for "%%")."""
    return list(re.finditer(r"%([-+ 0#,]*)(\*?)[0-9]*(\.(\*|[0-9]*))?([lLh]*)([a-zA-Z%])", format_text))

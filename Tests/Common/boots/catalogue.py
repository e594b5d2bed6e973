#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The test side's one copy of the option catalogue and the default image
(Tests/Common/SettingsCatalogue.json, beside this package).

Python checks call load(); the C++ tests include the header that

  catalogue.py --header OUT

writes at build time. Both check the data as they read it (widths add up to
the used length, the known offsets hold, the image covers bytes 32..638), so
a slip in the data file fails the build or the first check, not a test far
away.
"""
import argparse
import json
import pathlib
import sys
from types import SimpleNamespace

DATA_FILE = pathlib.Path(__file__).resolve().parent.parent / "SettingsCatalogue.json"
UNWRITTEN = "--"


def _number(value):
    return int(value, 16) if isinstance(value, str) else int(value)


def load(path=DATA_FILE):
    """The catalogue as a namespace:

    record_size, options_offset, used_length, option_count, board_option,
    defaults_id, stamp_id: numbers;
    options_16, options_32: tuples of the ids 2 and 4 bytes wide;
    known_offsets: {id: offset};
    widths: width in bytes of every id; offsets: record offset of every id;
    default_image_rows: {offset of the row's first byte: "FE FF ..."};
    default_image: {offset: byte, or None for the unwritten option}, 32..638.
    """
    raw = json.loads(pathlib.Path(path).read_text())
    data = SimpleNamespace(
        record_size=_number(raw["record_size"]),
        options_offset=_number(raw["options_offset"]),
        used_length=_number(raw["used_length"]),
        option_count=_number(raw["option_count"]),
        board_option=_number(raw["board_option"]),
        defaults_id=_number(raw["defaults_id"]),
        stamp_id=_number(raw["stamp_id"]),
        options_16=tuple(raw["widths"]["2"]),
        options_32=tuple(raw["widths"]["4"]),
        known_offsets={int(k): v for k, v in raw["known_offsets"].items() if k != "about"},
        default_image_rows={int(k): v for k, v in raw["default_image"]["rows"].items()},
    )

    data.widths = [1] * data.option_count
    for option in data.options_16:
        data.widths[option] = 2
    for option in data.options_32:
        if data.widths[option] != 1:
            raise ValueError(f"option {option} listed under two widths")
        data.widths[option] = 4
    data.offsets = []
    at = data.options_offset
    for width in data.widths:
        data.offsets.append(at)
        at += width
    if at != data.used_length:
        raise ValueError(f"option fields end at {at}, not at the used length {data.used_length}")
    for option, offset in data.known_offsets.items():
        if data.offsets[option] != offset:
            raise ValueError(f"option {option} lies at {data.offsets[option]}, the data file says {offset}")

    data.default_image = {}
    for start, row in data.default_image_rows.items():
        for index, cell in enumerate(row.split()):
            data.default_image[start + index] = None if cell == UNWRITTEN else int(cell, 16)
    if sorted(data.default_image) != list(range(32, data.used_length)):
        raise ValueError("default image rows do not cover bytes 32..638 once each")
    unwritten = [offset for offset, byte in data.default_image.items() if byte is None]
    if unwritten != [data.offsets[data.board_option]]:
        raise ValueError(f"unwritten bytes {unwritten}, expected only option {data.board_option}")
    return data


def _array(values, per_line=16):
    lines = []
    for start in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[start:start + per_line]) + ",")
    return "\n".join(lines)


def header(data):
    """C++ header text: the same data as constexpr arrays in namespace oracle."""
    image = [-1 if data.default_image[o] is None else data.default_image[o] for o in range(32, data.used_length)]
    return f"""// Generated from Tests/Common/SettingsCatalogue.json by Tests/Common/catalogue.py.
// The test side's catalogue and default image; edit the data file, not this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace oracle {{

inline constexpr size_t kRecordSize = {data.record_size};
inline constexpr size_t kOptionsOffset = {data.options_offset};
inline constexpr size_t kUsedLength = {data.used_length};
inline constexpr unsigned kOptionCount = {data.option_count};
inline constexpr unsigned kBoardOption = {data.board_option};
inline constexpr uint32_t kDefaultsId = 0x{data.defaults_id:08X};
inline constexpr uint32_t kStampId = 0x{data.stamp_id:08X};

// Width in bytes and record offset of every option id.
inline constexpr uint8_t kWidth[kOptionCount] = {{
{_array(data.widths, 32)}
}};
inline constexpr uint16_t kOffset[kOptionCount] = {{
{_array(data.offsets)}
}};

// Record bytes 32..{data.used_length - 1} of the default image; -1 where the
// defaults writer leaves the byte as it was (option {data.board_option}).
inline constexpr size_t kDefaultImageFirst = 32;
inline constexpr int16_t kDefaultImage[kUsedLength - kDefaultImageFirst] = {{
{_array(image)}
}};

// The option whose field holds record byte Offset, or kOptionCount outside
// the option fields.
constexpr unsigned OptionAt(size_t Offset) {{
  for (unsigned Id = 0; Id < kOptionCount; ++Id) {{
    if (Offset >= kOffset[Id] && Offset < kOffset[Id] + kWidth[Id]) {{
      return Id;
    }}
  }}
  return kOptionCount;
}}

// "offset 205 (option 119, 32-bit, byte 0)": how a failing check names a byte.
inline std::string DescribeOffset(size_t Offset) {{
  const unsigned Id = OptionAt(Offset);
  std::string Text = "offset " + std::to_string(Offset);
  if (Id == kOptionCount) {{
    return Text;
  }}
  return Text + " (option " + std::to_string(Id) + ", " + std::to_string(8 * kWidth[Id]) + "-bit, byte " +
         std::to_string(Offset - kOffset[Id]) + ")";
}}

}}  // namespace oracle
"""


def main():
    parser = argparse.ArgumentParser(description="Check the catalogue data file or write its C++ header.")
    parser.add_argument("--header", type=pathlib.Path, help="write the C++ header here")
    parser.add_argument("--data", type=pathlib.Path, default=DATA_FILE)
    args = parser.parse_args()
    try:
        data = load(args.data)
    except (ValueError, KeyError) as error:
        print(f"{args.data}: {error}", file=sys.stderr)
        return 1
    if args.header:
        args.header.parent.mkdir(parents=True, exist_ok=True)
        text = header(data)
        if not args.header.exists() or args.header.read_text() != text:
            args.header.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())

# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The "$INV" option table the driver exports, byte by byte against the
record it must hold."""

from .. import expectations as ex


def describe_value(value_bytes):
    return "0x" + int.from_bytes(value_bytes, "little").to_bytes(len(value_bytes), "big").hex().upper()


def check_table(check, table, record):
    """The "$INV" table written into a 0xFF-filled buffer of 2107 bytes."""
    if len(table) != ex.TABLE_CAPACITY:
        check.fail("option table dump length", ex.TABLE_CAPACITY, len(table))
        return
    check.expect("table signature", ex.TABLE_SIGNATURE, bytes(table[0:4]), show=repr)
    check.expect("table version", ex.TABLE_VERSION, int.from_bytes(table[4:8], "little"))
    for offset in range(8, ex.TABLE_HEADER_SIZE):
        check.expect(f"table header byte {offset} (not written)", 0xFF, table[offset])
    widths = ex.option_widths()
    offsets = ex.option_offsets()
    order = [i for i in range(ex.OPTION_COUNT) if widths[i] == 1] + list(ex.OPTIONS_16) + list(ex.OPTIONS_32)
    codes = {1: 0, 2: 1, 4: 2, 8: 3}
    at = ex.TABLE_HEADER_SIZE
    for option in order:
        width = widths[option]
        seen_id = int.from_bytes(table[at:at + 2], "little")
        if seen_id != option:
            check.fail(f"table entry at byte {at}: option id", option, seen_id)
            return  # everything behind it is shifted
        type_byte = table[at + 2]
        check.expect(f"option {option} type byte (width code {codes[width]}, other bits untouched)",
                     0xFC | codes[width], type_byte)
        seen = bytes(table[at + 3:at + 3 + width])
        wanted = bytes(record[offsets[option] + k] for k in range(width))
        if seen != wanted:
            bytes_text = ", ".join(
                f"record byte {offsets[option] + k}: expected 0x{wanted[k]:02X}, seen 0x{seen[k]:02X}"
                for k in range(width) if wanted[k] != seen[k])
            check.fail(f"option {option} ({8 * width}-bit, record offset {offsets[option]})",
                       describe_value(wanted), f"{describe_value(seen)} ({bytes_text})")
        at += 3 + width
    check.expect("table end marker position", ex.TABLE_END_AT, at, show=str)
    check.expect(f"table end marker at byte {at}", 0xFFFF, int.from_bytes(table[at:at + 2], "little"))
    for offset in range(ex.TABLE_WRITTEN, ex.TABLE_CAPACITY):
        check.expect(f"table byte {offset} (behind the table, not written)", 0xFF, table[offset])

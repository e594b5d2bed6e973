// SPDX-License-Identifier: BSD-2-Clause-Patent
// Text from outside (file names, a body's names and values) as the tools
// show it: a message must never carry a control character to the terminal,
// stop at a NUL or run to megabytes, and JSON must never meet bytes that
// are no UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace tool {

// Text with every control character (C0, DEL, C1), bidirectional control
// and line or paragraph separator written as \uXXXX and every byte that is
// no UTF-8 as \xHH. With a Limit, text longer than Limit
// bytes is cut at a character before it and ends in "...".
std::string Printable(const std::string &Text, size_t Limit = 0);
// " (3000000 bytes)" when Printable(Text, Limit) shortened it, else "".
std::string SizeNote(const std::string &Text, size_t Limit);
// A path or another argument in a message: Printable, shortened with its
// size noted beyond kShownPath bytes, which is as long as a path the system
// opens can be (PATH_MAX).
constexpr size_t kShownPath = 4096;
std::string ShownPath(const std::string &Path);
// A string value as JSON writes it, quotes and backslashes escaped too,
// shortened as Printable does: "\"red\\u001b\"".
std::string Quoted(const std::string &Text, size_t Limit);
// "1 byte", "0 bytes", "1663 bytes".
std::string ByteCount(size_t Count);
// Text for a JSON string: bytes that are no UTF-8 become the four
// characters \xHH, the rest stays (JSON escapes control characters itself).
std::string JsonSafe(const std::string &Text);

}  // namespace tool

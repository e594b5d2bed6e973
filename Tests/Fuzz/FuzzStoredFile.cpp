// SPDX-License-Identifier: BSD-2-Clause-Patent
// settings-tool's readers of what lies in files: a stored record (raw, as
// efivarfs shows it, or either), the bytes of the live variable's file, and
// an option table, each shown as text and as JSON. The first byte of the
// input chooses the reader and the format, the rest is the file.
//
// Invariants: each reader either shows the file or refuses it with the
// tool's own error, never another exception; what it decodes agrees with
// the bytes (a record is exactly 1663 bytes of data, the attributes are the
// first four bytes of an efivarfs file, a valid table lists every option
// once); the JSON answers parse; no message or text carries a control
// character other than a line end.
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "LiveVariable.h"
#include "OptionTableFile.h"
#include "ToolFuzzSupport.h"

namespace {

constexpr const char *kFile = "file.bin";

enum class Reader : uint8_t { Stored, Live, Table };
constexpr unsigned kReaders = 3;

void CheckRefusal(const tool::ToolError &Error) { fuzz::CheckRefusal(Error, kFile); }

// Runs Show, which prints to its stream and may refuse; a JSON answer
// must parse even when the file is refused (show --json of a wrong size).
template <typename Show>
void Shown(bool Json, const Show &Run) {
  std::ostringstream Out;
  try {
    Run(Out);
  } catch (const tool::ToolError &Error) {
    CheckRefusal(Error);
  } catch (const std::exception &Error) {
    FUZZ_CHECK(false, "another exception: %.200s", Error.what());
  }
  const std::string Text = Out.str();
  FUZZ_CHECK(fuzz::NoControlCharacters(Text), "%.200s", Text.c_str());
  if (Json && !Text.empty()) {
    FUZZ_CHECK(!nlohmann::json::parse(Text, nullptr, false).is_discarded(), "%.200s", Text.c_str());
  }
}

void Stored(const tool::Bytes &Data, tool::FileFormat Format, unsigned Choice) {
  tool::StoredFile File;
  try {
    File = tool::DecodeStoredFile(kFile, Data, Format);
  } catch (const tool::ToolError &Error) {
    CheckRefusal(Error);
    return;
  }
  const bool Efivarfs = Format == tool::FileFormat::Efivarfs ||
                        (Format == tool::FileFormat::Auto && Data.size() == tool::kRecordSize + 4);
  FUZZ_CHECK(File.Attributes.has_value() == Efivarfs);
  FUZZ_CHECK(File.Data.size() == Data.size() - (Efivarfs ? 4 : 0));
  FUZZ_CHECK(File.IsRecord() == (File.Data.size() == tool::kRecordSize));
  // Each way of showing it: text, JSON, Redfish, changed only.
  tool::ShowArgs Args;
  Args.Json = Choice % 3 == 1;
  Args.Redfish = Choice % 3 == 2;
  Args.Changed = (Choice / 3) % 2 == 1;
  Shown(Args.Json || Args.Redfish, [&](std::ostream &Out) { tool::ShowStored(File, Args, Out); });
}

void Live(const tool::Bytes &Data) {
  tool::StoredFile File;
  try {
    File = tool::DecodeLiveVariable(kFile, Data);
  } catch (const tool::ToolError &Error) {
    CheckRefusal(Error);
    return;
  }
  FUZZ_CHECK(Data.size() >= 4);
  FUZZ_CHECK(File.Attributes.has_value());
  FUZZ_CHECK((*File.Attributes & ~tool::kAttrDefined) == 0, "attributes 0x%x", *File.Attributes);
  FUZZ_CHECK(File.Data.size() == Data.size() - 4);
}

void Table(const tool::Bytes &Data, bool Json) {
  const tool::DecodedTable Decoded = tool::DecodeOptionTable(Data);
  FUZZ_CHECK(Decoded.Size == Data.size());
  FUZZ_CHECK(Decoded.Problems.size() <= tool::kMaxProblems);
  if (Decoded.Valid()) {
    FUZZ_CHECK(Decoded.Entries.size() == tool::kOptionCount, "%zu entries", Decoded.Entries.size());
    FUZZ_CHECK(Decoded.EndMarker.has_value());
  }
  for (const tool::TableEntry &Entry : Decoded.Entries) {
    FUZZ_CHECK(Entry.Position + 3 + (size_t{1} << Entry.WidthCode) <= Data.size(), "entry at %zu", Entry.Position);
  }
  Shown(Json, [&](std::ostream &Out) { tool::ShowTable(kFile, Data, Json, Out); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0 || Size > OPTION_TABLE_CAPACITY + 1) {
    return 0;
  }
  const unsigned Choice = Data[0];
  const tool::Bytes File(Data + 1, Data + Size);
  switch (static_cast<Reader>(Choice % kReaders)) {
    case Reader::Stored:
      if (File.size() <= tool::kRecordSize + 4) {  // the tool reads no more
        const tool::FileFormat Formats[] = {tool::FileFormat::Auto, tool::FileFormat::Raw, tool::FileFormat::Efivarfs};
        Stored(File, Formats[(Choice / kReaders) % 3], Choice / (3 * kReaders));
      }
      break;
    case Reader::Live:
      Live(File);
      break;
    case Reader::Table:
      Table(File, (Choice / kReaders) % 2 == 1);
      break;
  }
  return 0;
}

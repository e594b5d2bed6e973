// SPDX-License-Identifier: BSD-2-Clause-Patent
// show: a stored record decoded option by option, and what the driver's
// load makes of it, found by running that load.
#include <iostream>

#include "Commands.h"
#include "Driver.h"
#include "Printable.h"
#include "Redfish.h"

namespace tool {

namespace {

// Every set bit is named: the eight variable attributes UEFI defines, and
// any other as unknown, so that no bit of a stored variable goes unseen.
std::string AttributeText(uint32_t Attributes) {
  std::string Text = Hex32(Attributes);
  const char *Names[] = {
      "non-volatile",          "boot-service access",          "runtime access",
      "hardware error record", "authenticated write access",   "time-based authenticated write access",
      "append write",          "enhanced authenticated access"};
  std::string Listed;
  // Attribute value 7 has bits 0, 1 and 2 set, so the list reads "non-volatile, boot-service
  // access, runtime access"; the separator is added only once Listed holds a name.
  for (unsigned Bit = 0; Bit < 32; Bit++) {
    if ((Attributes >> Bit) & 1) {
      // Names has one entry for each of bits 0 to 7, so the test on Bit must come before the
      // lookup; bit 8 already becomes "unknown bit 8".
      const std::string Name = Bit < 8 ? Names[Bit] : "unknown bit " + std::to_string(Bit);
      Listed += (Listed.empty() ? "" : ", ") + Name;
    }
  }
  return Listed.empty() ? Text + " (none)" : Text + " (" + Listed + ")";
}

// The range is half open: From is tested and To is not. An empty range counts as all zero, and To
// must not exceed the size of Data.
bool AllZero(const Bytes &Data, size_t From, size_t To) {
  for (size_t I = From; I < To; I++) {
    if (Data[I] != 0) {
      return false;
    }
  }
  return true;
}

// The driver's load of the stored data, once per board.
struct Verdict {
  // False means the driver fell back to its defaults; Unkept then stays empty.
  bool Merged = false;  // the stored bytes were used
  Bytes Loaded;         // the record without a board controller
  std::vector<std::string> Messages;
  std::map<Board, uint64_t> Option238;
  std::vector<size_t> Unkept;  // stored bytes 32-638 (but 238) the load changed
};

// Nothing here predicts the driver's rules: each board gets its own run over the same stored
// bytes, and the verdict is read off the records that come out. Only option 238 is taken from
// every run; the loaded record and the messages come from the run without a controller.
Verdict JudgeStored(const StoredFile &File) {
  Verdict V;
  for (Board B : kAllBoards) {
    DriverRun Run(File.Data, B);
    // The dereference relies on the catalogue holding kBoardOption.
    V.Option238[B] = OptionValue(Run.Record(), *FindOption(kBoardOption));
    if (B == Board::NoController) {
      V.Loaded = Run.Record();
      V.Messages = Run.Messages();
    }
  }
  // The loaded LayoutId tells the two outcomes apart: SETTINGS_DEFAULTS_ID in its first four bytes
  // is taken as proof of a merge. This needs V.Loaded filled, so kAllBoards has to include
  // NoController.
  V.Merged = static_cast<uint32_t>(ReadLe(V.Loaded, 0, 4)) == SETTINGS_DEFAULTS_ID;
  if (V.Merged) {
    // Header and tail lie outside this range because the driver replaces them even on a merge; a
    // difference there is expected and would only drown a real one.
    for (size_t I = SETTINGS_HEADER_SIZE; I < SETTINGS_USED_LENGTH; I++) {
      // Option 238 is left out since the board override may change it after the merge, which says
      // nothing about whether the stored byte was taken.
      if (I != FindOption(kBoardOption)->Offset && V.Loaded[I] != File.Data[I]) {
        V.Unkept.push_back(I);
      }
    }
  }
  return V;
}

// These strings are keys in the JSON answer, so changing one changes the output format. The switch
// has no default, which lets a compiler warn when a new Board value is not handled; "?" is reached
// only by a value outside the cases.
std::string BoardKey(Board B) {
  switch (B) {
    case Board::NoController:
      return "no_controller";
    case Board::InputLow:
      return "pin60_input_low";
    case Board::InputHigh:
      return "pin60_input_high";
    case Board::OutputLow:
      return "pin60_output_low";
    case Board::OutputHigh:
      return "pin60_output_high";
  }
  return "?";
}

// Readers of the JSON must look at "accepted" first: "kept" and "not_kept" exist only after a
// merge, "reason" only after a fall back to defaults. The members below the branch are present in
// both cases.
Json VerdictJson(const StoredFile &File, const Verdict &V) {
  Json Driver;
  Driver["accepted"] = V.Merged;
  if (V.Merged) {
    Driver["outcome"] = "merge";
    // "to" is inclusive here, while SETTINGS_USED_LENGTH is the first offset past the used part,
    // hence the minus one: 638, not 639.
    Driver["kept"] = {{"from", SETTINGS_HEADER_SIZE}, {"to", SETTINGS_USED_LENGTH - 1}};
    Driver["not_kept"] = {"LayoutId", "UsedLength", "header bytes 8-31", "tail bytes 639-1662"};
  } else {
    Driver["outcome"] = "defaults";
    // A wrong size explains the refusal by itself. When the size is right and there was still no
    // merge, a failed read is the reason given.
    Driver["reason"] = File.IsRecord()
                           ? "the variable could not be read"
                           : "size " + std::to_string(File.Data.size()) + " is not " + std::to_string(kRecordSize);
  }
  // These two come from the record the driver holds after the load; the values stored in the file
  // are under "header" in the full JSON answer.
  Driver["layout_id"] = ReadLe(V.Loaded, 0, 4);
  Driver["used_length"] = ReadLe(V.Loaded, 4, 4);
  Json Board238 = Json::object();
  for (const auto &[B, Value] : V.Option238) {
    Board238[BoardKey(B)] = Value;
  }
  Driver["option_238"] = Board238;
  Driver["unkept_offsets"] = V.Unkept;
  Driver["messages"] = V.Messages;
  return Driver;
}

void PrintVerdict(const StoredFile &File, const Verdict &V, std::ostream &Out) {
  Out << "What the driver does with it:\n";
  const uint64_t Stored238 = File.IsRecord() ? OptionValue(File.Data, *FindOption(kBoardOption)) : 0;
  if (V.Merged) {
    Out << "  It accepts the stored variable (" << kRecordSize << " bytes) and merges it over fresh defaults:\n"
        << "  bytes 32 to 638 (byte 32 and every option field) are kept as stored.\n"
        << "  Not kept: LayoutId (stored " << Hex32(ReadLe(File.Data, 0, 4)) << ", loaded "
        << Hex32(ReadLe(V.Loaded, 0, 4)) << "), UsedLength (stored " << ReadLe(File.Data, 4, 4) << ", loaded "
        << ReadLe(V.Loaded, 4, 4) << "),\n"
        << "  header bytes 8-31 and the tail, bytes 639-1662 (the driver holds "
        << (AllZero(V.Loaded, 8, SETTINGS_HEADER_SIZE) && AllZero(V.Loaded, SETTINGS_USED_LENGTH, kRecordSize)
                ? "zeros"
                : "its own bytes")
        << " there).\n"
        << "  Option 238 (stored " << HexValue(Stored238, 1) << ") is then subject to the board override:\n";
    if (!V.Unkept.empty()) {
      Out << "  Note: this load did not keep " << V.Unkept.size() << " stored byte(s), from offset " << V.Unkept.front()
          << ".\n";
    }
  } else if (!File.IsRecord()) {
    Out << "  It ignores a stored variable of " << ByteCount(File.Data.size()) << ": only one of exactly "
        << kRecordSize << " bytes is used, never a part of another size.\n"
        << "  It loads its defaults, and option 238 as the board override leaves it:\n";
  } else {
    Out << "  It could not read the variable and loads its defaults; option 238 as the board override leaves it:\n";
  }
  for (const auto &[B, Value] : V.Option238) {
    Out << "    " << PadRight(std::string(BoardName(B)) + ":", 20) << HexValue(Value, 1) << "\n";
  }
  for (const std::string &Message : V.Messages) {
    std::string Line = Message;
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) {
      Line.pop_back();
    }
    Out << "  Driver message: " << Line << "\n";
    if (Line.rfind("Found QZB Variable:", 0) == 0) {
      // The values look like the file's header but are not read from it.
      Out << "    (the driver prints its own stamp there: oID is the LayoutId it has just stamped, "
          << Hex32(SETTINGS_STAMP_ID) << " for every record,\n"
          << "    nID that of its fresh defaults, " << Hex32(SETTINGS_DEFAULTS_ID)
          << ", and Offset the used length; the stored LayoutId is shown above)\n";
    }
  }
}

// What both JSON answers say about the file itself.
Json FileJson(const StoredFile &File) {
  Json Doc;
  Doc["file"] = JsonSafe(File.Path);
  // The presence of attributes is what marks the efivarfs form. For a raw file the "attributes"
  // key is left out, not set to null.
  Doc["format"] = File.Attributes ? "efivarfs" : "raw";
  if (File.Attributes) {
    Doc["attributes"] = *File.Attributes;
  }
  Doc["size"] = File.Data.size();
  Doc["record"] = File.IsRecord();
  return Doc;
}

}  // namespace

// Restore asks this before it writes, so it refuses exactly the records that show reports as not
// accepted. Each call runs the load for every board again.
bool DriverKeepsStored(const StoredFile &File) { return JudgeStored(File).Merged; }

int RunShow(const ShowArgs &Args, std::ostream &Out) {
  return ShowStored(ReadStoredInput(Args.File, Args.Format, Args.EfivarfsDir), Args, Out);
}

int ShowStored(const StoredFile &File, const ShowArgs &Args, std::ostream &Out) {
  const Verdict V = JudgeStored(File);

  if (!File.IsRecord()) {
    if (Args.Json) {
      Json Doc = FileJson(File);
      Doc["driver"] = VerdictJson(File, V);
      Out << Doc.dump(2) << "\n";
    } else if (!Args.Redfish) {
      Out << File.Name() << ": " << ByteCount(File.Data.size()) << " of variable data, not a settings record.\n";
      PrintVerdict(File, V, Out);
    }
    throw ToolError(kExitBadInput, WrongSizeMessage(File));
  }

  const Bytes Defaults = DriverDefaults();
  const Bytes &Record = File.Data;
  std::vector<const OptionInfo *> Listed;
  size_t ChangedCount = 0;
  for (const OptionInfo &Option : Catalogue()) {
    const bool Changed = OptionValue(Record, Option) != OptionValue(Defaults, Option);
    ChangedCount += Changed ? 1 : 0;
    if (Changed || !Args.Changed) {
      Listed.push_back(&Option);
    }
  }

  if (Args.Redfish) {
    // Byte 32 too: the driver keeps it from a stored record like an option.
    Json Attributes = Json::object();
    for (const RecordField &Field : RecordFields()) {
      if (!Args.Changed || FieldValue(Record, Field) != FieldValue(Defaults, Field)) {
        Attributes[Field.Name] = FieldValue(Record, Field);
      }
    }
    Out << BiosResource(Attributes, Args.RedfishUri, Args.SettingsObject).dump(2) << "\n";
    return 0;
  }

  if (Args.Json) {
    Json Doc = FileJson(File);
    Doc["header"] = {{"layout_id", ReadLe(Record, 0, 4)},
                     {"used_length", ReadLe(Record, 4, 4)},
                     {"byte_32", Record[SETTINGS_HEADER_SIZE]},
                     {"byte_32_default", Defaults[SETTINGS_HEADER_SIZE]}};
    Json Options = Json::array();
    for (const OptionInfo *Option : Listed) {
      const uint64_t Value = OptionValue(Record, *Option);
      const uint64_t Default = OptionValue(Defaults, *Option);
      Options.push_back({{"id", Option->Id},
                         {"offset", Option->Offset},
                         {"width", Option->Bits()},
                         {"value", Value},
                         {"default", Default},
                         {"changed", Value != Default}});
    }
    Doc["options"] = Options;
    Doc["changed_count"] = ChangedCount;
    Doc["driver"] = VerdictJson(File, V);
    Out << Doc.dump(2) << "\n";
    return 0;
  }

  Out << File.Name() << ": settings record, " << kRecordSize << " bytes";
  if (File.Attributes) {
    Out << " after efivarfs attributes " << AttributeText(*File.Attributes);
  }
  Out << "\n"
      << "Header: LayoutId " << Hex32(ReadLe(Record, 0, 4)) << ", UsedLength " << ReadLe(Record, 4, 4) << ", byte 32 "
      << HexValue(Record[SETTINGS_HEADER_SIZE], 1);
  if (Record[SETTINGS_HEADER_SIZE] != Defaults[SETTINGS_HEADER_SIZE]) {
    Out << " (default " << HexValue(Defaults[SETTINGS_HEADER_SIZE], 1) << ")";
  }
  Out << "\n";
  if (Listed.empty()) {
    Out << "\nNo option differs from the defaults.\n\n";
    PrintVerdict(File, V, Out);
    return 0;
  }
  Out << "\n  " << PadLeft("Id", 4) << PadLeft("Offset", 8) << PadLeft("Width", 7) << "  " << PadRight("Value", 12)
      << "Default\n";
  for (const OptionInfo *Option : Listed) {
    const uint64_t Value = OptionValue(Record, *Option);
    const uint64_t Default = OptionValue(Defaults, *Option);
    Out << (Value != Default ? "* " : "  ") << PadLeft(std::to_string(Option->Id), 4)
        << PadLeft(std::to_string(Option->Offset), 8) << PadLeft(std::to_string(Option->Bits()), 7) << "  "
        << PadRight(HexValue(Value, Option->Bytes()), 12) << HexValue(Default, Option->Bytes())
        << (Option->Id == kBoardOption ? "  (board override)" : "") << "\n";
  }
  Out << "\n"
      << ChangedCount << (ChangedCount == 1 ? " option differs" : " options differ")
      << " from the defaults (marked *).\n\n";
  PrintVerdict(File, V, Out);
  return 0;
}

}  // namespace tool

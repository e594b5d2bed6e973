// SPDX-License-Identifier: BSD-2-Clause-Patent
// tokens: what the driver's family hook writes into the four configuration
// tokens for a record and given token values. The values come from running
// the hook; the bit-by-bit account comes from the hook's own maps.
#include <set>

#include "Commands.h"
#include "Driver.h"
#include "Printable.h"

namespace tool {

namespace {

// Bits limits the values accepted for the token, picks the Set call that counts as its write, and
// sizes its printed hex value.
struct TokenInfo {
  uint64_t Token;
  unsigned Bits;
};
// The order here is the order of the report. A new entry needs a width that SetOp names and a
// branch of its own in BitRows, whose last branch takes whatever is left as token 591.
constexpr TokenInfo kTokens[] = {
    {FAMILY_TOKEN_485, 32}, {FAMILY_TOKEN_498, 64}, {FAMILY_TOKEN_591, 64}, {FAMILY_TOKEN_559, 8}};

const TokenInfo *FindToken(uint64_t Token) {
  for (const TokenInfo &Info : kTokens) {
    if (Info.Token == Token) {
      return &Info;
    }
  }
  return nullptr;
}

// Each token starts at 0 and the texts only replace values, so the result holds all four keys and
// RunTokens can use at() on it without a check.
std::map<uint64_t, uint64_t> ParseTokenValues(const std::vector<std::string> &Texts) {
  std::map<uint64_t, uint64_t> Values;
  for (const TokenInfo &Info : kTokens) {
    Values[Info.Token] = 0;
  }
  std::set<uint64_t> Given;
  for (const std::string &Text : Texts) {
    // Escaped, and shortened as an assignment of set is.
    const std::string Pcd = "--pcd '" + Printable(Text, 100) + "'" + SizeNote(Text, 100);
    const size_t Equals = Text.find('=');
    if (Equals == std::string::npos) {
      throw ToolError(kExitUsage, Pcd + ": expected TOKEN=VALUE");
    }
    // Text that is no number and a number that is no token both end as a null Info, and so share
    // one message.
    const std::optional<uint64_t> Token = ParseNumber(Text.substr(0, Equals));
    const TokenInfo *Info = Token ? FindToken(*Token) : nullptr;
    if (Info == nullptr) {
      throw ToolError(kExitBadInput, Pcd + ": the family hook uses tokens 485, 498, 591 and 559 only");
    }
    uint64_t Value = 0;
    const NumberProblem Problem = ReadNumber(Text.substr(Equals + 1), Value);
    // TooLarge passes here on purpose: the next check reports it with the token's width, which
    // tells the user more.
    if (Problem != NumberProblem::None && Problem != NumberProblem::TooLarge) {
      throw ToolError(kExitBadInput,
                      Pcd + ": the value " + NumberProblemText(Printable(Text.substr(Equals + 1), 64), Problem));
    }
    // The width test must come before the shift, since shifting a 64-bit value by 64 is undefined.
    // For an 8-bit token, 255 >> 8 is 0 and passes, while 256 >> 8 is 1 and is refused.
    if (Problem == NumberProblem::TooLarge || (Info->Bits < 64 && Value >> Info->Bits != 0)) {
      throw ToolError(kExitBadInput, Pcd + ": token " + std::to_string(Info->Token) + " holds " +
                                         std::to_string(Info->Bits) + " bits");
    }
    // Values can't reveal a repeat, because it holds every token from the start; Given records
    // only those the user named. It compares parsed numbers, so two spellings of one token still
    // clash.
    if (!Given.insert(Info->Token).second) {
      throw ToolError(kExitBadInput, Pcd + ": token " + std::to_string(Info->Token) + " is given more than once");
    }
    Values[Info->Token] = Value;
  }
  return Values;
}

// Any value other than 0 and OPTION_NO_CHANGE counts as "set", not just 1.
std::string TriStateEffect(uint8_t Option) {
  if (Option == OPTION_NO_CHANGE) {
    return "keep";
  }
  return Option == 0 ? "clear" : "set";
}

// True exactly when TriStateEffect says "set"; the two must change together.
bool SwitchSets(uint8_t Option) { return Option != OPTION_NO_CHANGE && Option != 0; }

// One token bit and what drives it.
struct BitRow {
  // Counted from the token's lowest bit, as RunTokens shifts the token right by it.
  unsigned Bit;
  uint32_t Option;
  uint32_t Offset;
  // The option's whole byte. For a bit loaded from a value option this is that option's byte, and
  // the switch shows up only in Effect.
  uint8_t OptionValue;
  std::string Effect;
};

// Count is deduced from the array, so the loop covers the whole map without a length to keep in
// step. RecordOffset counts from the start of the record, header included.
template <size_t Count>
void AddTriStateRows(std::vector<BitRow> &Rows, const OPTION_TOKEN_BIT (&Map)[Count], const Bytes &Record) {
  for (const OPTION_TOKEN_BIT &Row : Map) {
    const uint8_t Value = Record[Row.RecordOffset];
    Rows.push_back({Row.TokenBit, Row.OptionId, Row.RecordOffset, Value, TriStateEffect(Value)});
  }
}

// A run ties consecutive bits, from bit 0 up, to consecutive ids and bytes: with FirstId 10 and
// FirstOffset 40, bit 2 belongs to option 12 at offset 42.
void AddRunRows(std::vector<BitRow> &Rows, const OPTION_TOKEN_BIT_RUN &Run, const Bytes &Record) {
  for (unsigned Bit = 0; Bit < Run.Count; Bit++) {
    const uint8_t Value = Record[Run.FirstOffset + Bit];
    Rows.push_back({Bit, Run.FirstId + Bit, Run.FirstOffset + Bit, Value, TriStateEffect(Value)});
  }
}

// Explains each driven bit from the maps and the record alone; it never looks at what the hook
// wrote. Token must be one of kTokens.
std::vector<BitRow> BitRows(uint64_t Token, const Bytes &Record) {
  std::vector<BitRow> Rows;
  if (Token == FAMILY_TOKEN_485) {
    AddTriStateRows(Rows, mToken485Bits, Record);
  } else if (Token == FAMILY_TOKEN_498) {
    AddRunRows(Rows, mToken498Bits, Record);
  } else if (Token == FAMILY_TOKEN_559) {
    AddRunRows(Rows, mToken559Bits, Record);
  } else {
    // Each field gives four rows: the switch's own bit at Base, then three bits taken from the
    // value option.
    for (const OPTION_SWITCHED_FIELD &Field : mToken591Fields) {
      const unsigned Base = TOKEN_591_BYTE_SHIFT + Field.FieldShift;
      const uint8_t Switch = Record[Field.SwitchOffset];
      const uint8_t Loaded = Record[Field.ValueOffset];
      Rows.push_back({Base, Field.SwitchId, Field.SwitchOffset, Switch, TriStateEffect(Switch)});
      for (unsigned Bit = 1; Bit <= 3; Bit++) {
        // A masked value of 5 (binary 101) loads 1 into Base + 1, 0 into Base + 2 and 1 into Base
        // + 3.
        const unsigned Source = ((Loaded & SWITCHED_VALUE_MASK) >> (Bit - 1)) & 1;
        // Only a switch that sets loads the value. A switch of 0 clears the bit at Base but leaves
        // the three above it as they were.
        Rows.push_back({Base + Bit, Field.ValueId, Field.ValueOffset, Loaded,
                        SwitchSets(Switch)
                            ? "load " + std::to_string(Source) + " (value bit " + std::to_string(Bit - 1) + ")"
                            : "keep (switch " + std::to_string(Field.SwitchId) + " does not set)"});
      }
    }
  }
  return Rows;
}

// These names must match the Op strings that DriverRun records, or RunTokens finds no write for
// the token.
std::string SetOp(unsigned Bits) { return Bits == 8 ? "Set8" : Bits == 32 ? "Set32" : "Set64"; }

}  // namespace

int RunTokens(const TokensArgs &Args, std::ostream &Out) {
  const StoredFile File = ReadRecordInput(Args.File, Args.Format, Args.EfivarfsDir);
  const std::map<uint64_t, uint64_t> Before = ParseTokenValues(Args.Pcd);

  // Only the masked bits decide whether the signature is accepted; the driver run and both reports
  // get the value as given.
  const uint32_t Signature = Args.Signature & PROCESSOR_SIGNATURE_MASK;
  if (Signature != PROCESSOR_SIGNATURE_A && Signature != PROCESSOR_SIGNATURE_B) {
    throw ToolError(kExitBadInput, "--signature " + Hex32(Args.Signature) + ": the driver loads only on signature " +
                                       Hex32(PROCESSOR_SIGNATURE_A) + " or " + Hex32(PROCESSOR_SIGNATURE_B) +
                                       " (CPUID 0x80000001 EAX masked with " + Hex32(PROCESSOR_SIGNATURE_MASK) + ")");
  }
  DriverRun Run(File.Data, Board::NoController, Args.Signature);
  const std::vector<DriverRun::PcdAccess> Calls = Run.FamilyTokens(Before);
  std::map<uint64_t, uint64_t> After;
  for (const TokenInfo &Info : kTokens) {
    for (const DriverRun::PcdAccess &Call : Calls) {
      // A later match replaces an earlier one, so After holds the last write. A write of another
      // width doesn't match and leaves the token to the check below.
      if (Call.Token == Info.Token && Call.Op == SetOp(Info.Bits)) {
        After[Info.Token] = Call.Value;
      }
    }
    // Past this point After has every token, which the at() calls below depend on.
    if (!After.contains(Info.Token)) {
      throw std::runtime_error("the family hook did not write token " + std::to_string(Info.Token));
    }
  }
  // The hook sees the record as the load left it, not the file itself.
  const Bytes &Record = Run.Record();

  if (Args.Json) {
    Json Tokens = Json::array();
    for (const TokenInfo &Info : kTokens) {
      Json Bits = Json::array();
      for (const BitRow &Row : BitRows(Info.Token, Record)) {
        Bits.push_back({{"bit", Row.Bit},
                        {"option", Row.Option},
                        {"offset", Row.Offset},
                        {"option_value", Row.OptionValue},
                        {"effect", Row.Effect},
                        {"before", (Before.at(Info.Token) >> Row.Bit) & 1},
                        {"after", (After.at(Info.Token) >> Row.Bit) & 1}});
      }
      Tokens.push_back({{"token", Info.Token},
                        {"width", Info.Bits},
                        {"before", Before.at(Info.Token)},
                        {"after", After.at(Info.Token)},
                        {"bits", Bits}});
    }
    Json CallList = Json::array();
    // Lists the calls unfiltered and in the order recorded, unlike After, which keeps one value
    // per token.
    for (const DriverRun::PcdAccess &Call : Calls) {
      CallList.push_back({{"op", Call.Op}, {"token", Call.Token}, {"value", Call.Value}});
    }
    Json Doc;
    Doc["file"] = JsonSafe(File.Path);
    Doc["signature"] = Args.Signature;
    Doc["tokens"] = Tokens;
    Doc["calls"] = CallList;
    Out << Doc.dump(2) << "\n";
    return 0;
  }

  Out << File.Name() << ": family hook on a processor with signature " << Hex32(Args.Signature) << "\n";
  for (const TokenInfo &Info : kTokens) {
    const uint64_t Old = Before.at(Info.Token);
    const uint64_t New = After.at(Info.Token);
    Out << "\nToken " << Info.Token << " (" << Info.Bits << " bits): " << HexValue(Old, Info.Bits / 8) << " -> "
        << HexValue(New, Info.Bits / 8) << (Old == New ? "  (unchanged)" : "") << "\n";
    // The column widths here repeat those of the rows below, with two leading characters for the
    // change mark; change both together.
    Out << "  " << PadLeft("Bit", 5) << PadLeft("Option", 8) << PadLeft("Offset", 8) << PadLeft("Value", 7) << "  "
        << PadRight("Effect", 34) << "Before  After\n";
    for (const BitRow &Row : BitRows(Info.Token, Record)) {
      const unsigned OldBit = static_cast<unsigned>((Old >> Row.Bit) & 1);
      const unsigned NewBit = static_cast<unsigned>((New >> Row.Bit) & 1);
      // The mark compares the real values before and after, while Effect comes from the maps: a
      // "set" on a bit that was already 1 gets no star.
      Out << (OldBit != NewBit ? "* " : "  ") << PadLeft(std::to_string(Row.Bit), 5)
          << PadLeft(std::to_string(Row.Option), 8) << PadLeft(std::to_string(Row.Offset), 8)
          << PadLeft(HexValue(Row.OptionValue, 1), 7) << "  " << PadRight(Row.Effect, 34)
          << PadLeft(std::to_string(OldBit), 6) << PadLeft(std::to_string(NewBit), 7) << "\n";
    }
  }
  Out << "\nBits that no option drives are written back as read; * marks a bit the hook changed.\n"
      << "PCD calls, in order:";
  for (const DriverRun::PcdAccess &Call : Calls) {
    Out << " " << Call.Op << "(" << Call.Token << ")";
  }
  Out << "\n";
  return 0;
}

}  // namespace tool

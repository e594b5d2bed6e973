// SPDX-License-Identifier: BSD-2-Clause-Patent
// settings-sim: the whole load of the driver on a simulated machine of your
// choice, printed as a report a firmware engineer can read at a glance.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <set>

#include "FileIo.h"
#include "Numbers.h"
#include "Printable.h"
#include "SimUsage.h"
#include "Simulator/DebugTool.h"
#include "Simulator/Firmware.h"
#include "Simulator/Machine.h"
#include "Simulator/SuperIo.h"

extern "C" {
#include "HeapList.h"
#include "Kit/Uefi.h"
#include "SettingsHook.h"
#include "SettingsRecord.h"
}
#include "HookDispatch.h"
#include "OptionCatalogue.h"
#include "SettingsDriver.h"

// Turns the command line into a simulated machine and firmware, runs the driver's entry point once
// on them and prints what the simulation logged. main parses all arguments first, then shows help
// or version or calls Report, and passes each exit status through Finish so that lost output is
// noticed. Report arranges processor, variable, board and debug tool before the load, because the
// driver sees them during it. If the load installed the settings hook, Report then invokes it for
// the option table and the family tokens. A driver that declines to load is a result to print, not
// an error of the tool.
extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

// The driver's own variable, from its public header.
constexpr EFI_GUID kVariableGuid = SETTINGS_VARIABLE_GUID;

// The member values are what a run without arguments uses: default signature, no stored variable,
// no controller and no debug tool.
struct Options {
  uint32_t CpuidEax = simusage::kDefaultSignature;
  std::optional<std::string> VariableFile;
  tool::FileFormat Format = tool::FileFormat::Auto;
  std::optional<sim::PinState> Pin60;  // none: no management controller
  bool DebugTool = false;
  bool Help = false, Version = false;
};

// One accepted value of --pin60. The table serves both ways: the name selects the state when
// parsing, and the state selects the line printed under "board", so each state should appear once.
struct PinChoice {
  const char *Name;
  std::optional<sim::PinState> State;
  const char *Meaning;
};
const PinChoice kPinChoices[] = {
    {"input-low", sim::PinState::InputLow, "input, data low: option 238 := 0"},
    {"input-high", sim::PinState::InputHigh, "input, data high: option 238 := 1"},
    {"output-low", sim::PinState::OutputLow, "output, data low: option 238 := 0"},
    {"output-high", sim::PinState::OutputHigh, "output, data high: option 238 unchanged"},
    {"none", std::nullopt, "no controller, the ports read all ones: option 238 unchanged"},
};

// A usage error: one line, and where the help is, as settings-tool says it.
struct UsageError {
  std::string Problem;
};

// Every argument is read before any is acted on, so that --version with
// something after it is as wrong as anything else.
Options ParseArguments(int Argc, char **Argv) {
  Options Parsed;
  // Holds names after "=value" is cut off and -h is expanded, so "-h --help" counts as a repeat.
  std::set<std::string> Given;
  for (int Index = 1; Index < Argc; Index++) {
    std::string Argument = Argv[Index];
    // rfind with position 0 looks only at the start of the string. A lone "-" is refused as well;
    // it does not stand for standard input here.
    if (Argument.rfind('-', 0) != 0 || Argument == "-") {
      throw UsageError{"unexpected argument '" + tool::Printable(Argument, 64) + "'"};
    }
    std::optional<std::string> Attached;
    // Splits at the first "=", so "--variable=a=b" names the file "a=b", and "--format=" supplies
    // an empty value instead of taking the next argument. Short options are not split: "-h=1" is
    // unknown.
    if (const size_t Equals = Argument.find('='); Argument.rfind("--", 0) == 0 && Equals != std::string::npos) {
      Attached = Argument.substr(Equals + 1);
      Argument.resize(Equals);
    }
    if (Argument == "-h") {
      Argument = "--help";
    }
    // The help table decides which names exist. A new option needs an entry there and a branch
    // below; with only the entry it would be accepted and do nothing.
    bool Known = false;
    for (const simusage::OptionHelp &Option : simusage::Options()) {
      Known = Known || Argument == Option.Name;
    }
    if (!Known) {
      throw UsageError{"unknown option '" + tool::Printable(Argument, 64) + "'"};
    }
    if (!Given.insert(Argument).second) {
      throw UsageError{Argument + " is given more than once"};
    }
    // Takes the attached value or else consumes the next argument by advancing the loop's Index,
    // so a branch must call it once. The next argument is taken even if it starts with a dash:
    // "--variable --help" names a file.
    auto Value = [&]() -> std::string {
      if (Attached) {
        return *Attached;
      }
      if (Index + 1 >= Argc) {
        throw UsageError{Argument + " needs a value"};
      }
      return Argv[++Index];
    };
    // Rejects forms such as "--help=yes", where a value would otherwise be dropped silently.
    auto NoValue = [&]() {
      if (Attached) {
        throw UsageError{Argument + " takes no value"};
      }
    };
    if (Argument == "--help") {
      NoValue();
      Parsed.Help = true;
    } else if (Argument == "--version") {
      NoValue();
      Parsed.Version = true;
    } else if (Argument == "--signature") {
      const std::string Text = Value();
      const std::optional<uint64_t> Number = tool::ParseNumber(Text);
      // Parsed as 64 bits so that the range can be checked: 0x100000000 is refused, not cut down
      // to 0.
      if (!Number || *Number > 0xFFFFFFFFull) {
        throw UsageError{"--signature wants a 32-bit number, decimal or 0x hex, not '" + tool::Printable(Text, 64) +
                         "'"};
      }
      Parsed.CpuidEax = static_cast<uint32_t>(*Number);
    } else if (Argument == "--variable") {
      // Only the name is kept; the file is opened in Report, so a usage error further along is
      // reported before any file is touched.
      Parsed.VariableFile = Value();
    } else if (Argument == "--format") {
      const std::string Text = Value();
      if (Text == "auto") {
        Parsed.Format = tool::FileFormat::Auto;
      } else if (Text == "raw") {
        Parsed.Format = tool::FileFormat::Raw;
      } else if (Text == "efivarfs") {
        Parsed.Format = tool::FileFormat::Efivarfs;
      } else {
        throw UsageError{"--format wants auto, raw or efivarfs, not '" + tool::Printable(Text, 64) + "'"};
      }
    } else if (Argument == "--pin60") {
      const std::string Text = Value();
      // A separate flag is needed because "none" yields an empty state, which cannot be told from
      // no match.
      bool Found = false;
      for (const auto &Choice : kPinChoices) {
        if (Text == Choice.Name) {
          Parsed.Pin60 = Choice.State;
          Found = true;
        }
      }
      if (!Found) {
        throw UsageError{"--pin60 wants input-low, input-high, output-low, output-high or none, not '" +
                         tool::Printable(Text, 64) + "'"};
      }
    } else if (Argument == "--debug-tool") {
      NoValue();
      Parsed.DebugTool = true;
    }
  }
  return Parsed;
}

// Digits is a minimum width: Hex(0x2A, 4) gives 0x002A, and 0 means no padding. The stream is
// local, so its hex and fill settings do not leak into std::cout.
std::string Hex(uint64_t Value, int Digits = 0) {
  std::ostringstream Out;
  Out << "0x" << std::uppercase << std::hex << std::setfill('0') << std::setw(Digits) << Value;
  return Out.str();
}

// Makes a message fit one report line. A run of line breaks becomes one space and outer ones
// vanish: "a\n\nb\n" becomes "a b".
std::string OneLine(const std::string &Text) {
  std::string Out;
  for (char Character : Text) {
    if (Character == '\n') {
      if (!Out.empty() && Out.back() != ' ') Out += ' ';
    } else {
      Out += Character;
    }
  }
  while (!Out.empty() && Out.back() == ' ') Out.pop_back();
  return Out;
}

void Section(const char *Title) { std::cout << "\n== " << Title << " ==\n"; }

int Report(const Options &Parsed);

// Standard output checked last: a report that did not arrive is an error.
int Finish(int Status) {
  const std::string Lost = tool::FinishStandardOutput();
  if (Lost.empty()) {
    return Status;
  }
  std::cerr << "settings-sim: write error on standard output: " << Lost << "\n";
  // An earlier error keeps its own status; only a run that was successful so far turns into 1.
  return Status != 0 ? Status : 1;
}

}  // namespace

int main(int Argc, char **Argv) {
  tool::PrepareProcess();
  Options Parsed;
  try {
    Parsed = ParseArguments(Argc, Argv);
  } catch (const UsageError &Error) {
    std::cerr << "settings-sim: " << Error.Problem << "\nTry 'settings-sim --help' for more information.\n";
    // Status 2 is for a wrong command line. Nothing has been simulated at this point.
    return Finish(2);
  }
  // Help wins when both --help and --version are given.
  if (Parsed.Help) {
    std::cout << simusage::UsageText();
    return Finish(0);
  }
  if (Parsed.Version) {
    std::cout << "settings-sim " SETTINGS_VERSION "\n";
    return Finish(0);
  }
  return Finish(Report(Parsed));
}

namespace {

int Report(const Options &Parsed) {
  // The driver keeps its state in globals, so they are reset before the new machine and firmware
  // become current.
  sim::ResetModuleState();
  sim::Machine Machine;
  sim::Firmware Firmware;
  Machine.MakeCurrent();
  Firmware.MakeCurrent();
  Machine.SetSignature(Parsed.CpuidEax);

  std::optional<std::vector<uint8_t>> Stored;
  std::optional<uint32_t> StoredAttributes;
  if (Parsed.VariableFile) {
    try {
      tool::StoredFile File = tool::ReadStoredFile(*Parsed.VariableFile, Parsed.Format);
      Stored = std::move(File.Data);
      StoredAttributes = File.Attributes;
    } catch (const tool::ToolError &Error) {
      // Returns before the first report line is printed, so a file that cannot be read leaves
      // standard output empty.
      std::cerr << "settings-sim: " << Error.what() << "\n";
      return Error.Code;
    }
    // A variable always has attributes; a raw file gets those of a fresh one.
    Firmware.SetStoredVariable(u"UlxSetupRqw", kVariableGuid, *Stored, StoredAttributes.value_or(7));
  }
  std::shared_ptr<sim::SuperIo> Board;
  if (Parsed.Pin60) {
    Board = sim::AttachBoardController(Machine, *Parsed.Pin60);
  }
  std::optional<sim::DebugTool> Tool;
  // The tool lives until Report returns, so it is present during the load and the later hook
  // calls.
  if (Parsed.DebugTool) {
    Tool.emplace(Machine, Firmware);
  }
  // Pre-load values of the four configuration tokens the family hook drives.
  Firmware.Pcd = {{485, 0x12345678}, {498, 0x00FF00FF00FF00FFull}, {591, 0x0123456789ABCDEFull}, {559, 0x5A}};

  std::cout << "settings driver on the simulated platform\n";
  Section("processor");
  // Worked out here for display from the driver's own mask and constants; whether the driver
  // really loaded is shown under "load".
  const uint32_t Signature = Parsed.CpuidEax & PROCESSOR_SIGNATURE_MASK;
  const bool Supported = Signature == PROCESSOR_SIGNATURE_A || Signature == PROCESSOR_SIGNATURE_B;
  std::cout << "CPUID 0x80000001 EAX  " << Hex(Parsed.CpuidEax, 8) << "\n"
            << "signature             " << Hex(Signature, 8) << (Supported ? "  supported" : "  not supported") << "\n";
  Section("setup variable UlxSetupRqw");
  if (Stored) {
    if (StoredAttributes) {
      std::cout << "attributes            " << Hex(*StoredAttributes, 8) << " (from the efivarfs file)\n";
    }
    std::cout << "stored                " << tool::ByteCount(Stored->size())
              << (Stored->size() == SETTINGS_RECORD_SIZE ? "" : "  (the driver accepts only 1663)") << "\n";
  } else {
    std::cout << "stored                absent\n";
  }

  Section("board");
  for (const auto &Choice : kPinChoices) {
    // Two empty optionals compare equal, so a run without --pin60 prints the "none" line.
    if (Choice.State == Parsed.Pin60) {
      std::cout << "pin 60                " << Choice.Name << " (" << Choice.Meaning << ")\n";
    }
  }
  std::cout << "debug tool            " << (Parsed.DebugTool ? "present, DR2 marked 0x99CC" : "absent") << "\n";

  // Drops what setting up the machine may have logged, so that the port count below covers the
  // load alone.
  Machine.Trace.clear();
  const EFI_STATUS Status = ImageEntryPoint(Firmware.ImageHandle(), Firmware.SystemTable());
  // Taken right after the load, before the hook calls can add accesses.
  const auto LoadPorts = Machine.PortTrace().size();

  Section("load");
  std::cout << "entry point status    " << sim::StatusText(Status) << " (" << Hex(Status) << ")\n";
  std::string Path = "none (gated out: no record)";
  // The path is deduced from the driver's messages, matched on the format string and not on the
  // filled-in text. Changing the wording of those messages in the driver means changing it here
  // too; otherwise the report would keep the "gated out" line.
  for (const auto &Message : Firmware.Messages) {
    if (Message.Format.rfind("Found QZB", 0) == 0) Path = "merge of the stored record onto defaults";
    if (Message.Format.find("(OrgSize=") != std::string::npos) Path = "defaults (variable absent or of another size)";
    if (Message.Format.find("(Status=") != std::string::npos) Path = "defaults (second read failed)";
  }
  std::cout << "record                " << Path << "\n";
  std::cout << "variable writes       " << Firmware.SetVariableCalls << "\n";
  std::cout << "port accesses         " << LoadPorts << (Board ? " (two bridge reads of pin 60)" : "") << "\n";
  // The pointer stays null when the load created no record, and the option line is then left out.
  if (mSettingsRecord != nullptr) {
    std::cout << "option 238            "
              << Hex(reinterpret_cast<const uint8_t *>(mSettingsRecord)[BOARD_OVERRIDE_OFFSET], 2) << " (record offset "
              << BOARD_OVERRIDE_OFFSET << ")\n";
  }
  std::cout << "debug registers       DR2 " << Hex(Machine.Dr2) << ", DR7 " << Hex(Machine.Dr7) << ", CR4 "
            << Hex(Machine.Cr4) << (Machine.Dr7 == 0x2000420 ? "  (tool breakpoint armed)" : "") << "\n";
  std::cout << "pool allocations      " << Firmware.Allocations.size() << " ("
            << Firmware.PoolBytes(EfiBootServicesData) << " bytes boot data, "
            << Firmware.PoolBytes(EfiRuntimeServicesData) << " bytes runtime data)\n";

  Section("messages");
  if (Firmware.Messages.empty()) std::cout << "(none)\n";
  for (const auto &Message : Firmware.Messages) {
    std::cout << Hex(Message.Level, 8) << "  " << OneLine(Message.Text) << "\n";
  }

  Section("protocols installed");
  const EFI_GUID HookGuid = SETTINGS_HOOK_PROTOCOL_GUID;
  const EFI_GUID HeapGuid = HEAP_LIST_PROTOCOL_GUID;
  std::cout << "settings hook         " << Firmware.Count(HookGuid) << "  " << sim::GuidText(HookGuid) << "\n"
            << "shared buffer list    " << Firmware.Count(HeapGuid) << "  " << sim::GuidText(HeapGuid) << "\n";

  auto *Hook = static_cast<SETTINGS_HOOK_PROTOCOL *>(Firmware.Find(HookGuid));
  // Without the hook the two sections below are skipped, and the run still ends with status 0.
  if (Hook != nullptr) {
    Section("option table export (hook 0xFFFFFFFE)");
    // The export takes two calls with the same request. The first, with capacity 0, raises
    // Capacity to the size wanted; the second finds it sufficient and fills Table.
    uint32_t Capacity = 0;
    std::vector<uint8_t> Table(OPTION_TABLE_CAPACITY, 0);
    OPTION_TABLE_REQUEST Request{Table.data(), &Capacity};
    HOOK_DATA Data{0, &Request};
    Hook->InvokeHook(Hook, &Data, HOOK_ID_OPTION_TABLE);
    std::cout << "capacity 0            raised to " << Capacity << "\n";
    Hook->InvokeHook(Hook, &Data, HOOK_ID_OPTION_TABLE);
    std::cout << "signature             \"" << std::string(Table.begin(), Table.begin() + 4) << "\", version "
              << (Table[4] | Table[5] << 8) << "\n";
    // Entries follow the header directly. Position is a byte offset and ends up at the end marker.
    size_t Position = OPTION_TABLE_HEADER_SIZE, Entries = 0;
    std::cout << "sample entries        id   width  value\n";
    // An entry is a 16-bit little-endian id, a byte whose low two bits give the width, and the
    // value. The bytes EE 00 00 01 are id 238, one byte wide, value 1, and the next entry starts 4
    // bytes on. The loop relies on the end marker to stop.
    while ((Table[Position] | Table[Position + 1] << 8) != OPTION_TABLE_END) {
      const unsigned Id = Table[Position] | Table[Position + 1] << 8;
      // Codes 0, 1, 2 and 3 mean 1, 2, 4 and 8 bytes.
      const unsigned Width = 1u << (Table[Position + 2] & 3);
      uint64_t Value = 0;
      // Lowest byte first. Each byte is widened to 64 bits before the shift, which reaches 56 for
      // an eight-byte value.
      for (unsigned Byte = 0; Byte < Width; Byte++) Value |= uint64_t(Table[Position + 3 + Byte]) << (8 * Byte);
      // Prints a few ids as a sample; the count below still includes each entry.
      if (Id == 0 || Id == 7 || Id == 12 || Id == 238 || Id == 301 || Id == 485) {
        std::cout << "                      " << std::setw(3) << Id << "  " << std::setw(2) << Width * 8 << "     "
                  << Hex(Value, static_cast<int>(Width * 2)) << "\n";
      }
      Position += 3 + Width;
      Entries++;
    }
    std::cout << "entries               " << Entries << ", end marker at byte " << Position << "\n";

    Section("family tokens (hook 0xD0000002)");
    // A copy, because the hook changes Firmware.Pcd in place and the table needs both values.
    const std::map<UINTN, uint64_t> Before = Firmware.Pcd;
    // Leaves only this hook's calls in the log, so an empty log afterwards means that nothing
    // handled the request.
    Firmware.PcdCalls.clear();
    Hook->InvokeHook(Hook, &Data, HOOK_ID_FAMILY_TOKENS);
    if (Firmware.PcdCalls.empty()) {
      std::cout << "(no handler for this signature)\n";
    }
    std::cout << "token  width  before              after\n";
    // Widths are in bits, and Width / 4 is the number of hex digits: 8 for 32 bits, 16 for 64. The
    // tokens are the four given values before the load, which is why at() finds them.
    for (const auto &[Token, Width] : std::vector<std::pair<UINTN, int>>{{485, 32}, {498, 64}, {591, 64}, {559, 8}}) {
      // Left alignment persists on std::cout, unlike setw, so it is set back to right for the
      // token column of the next row.
      std::cout << std::setw(5) << Token << "  " << std::setw(5) << Width << "  " << std::left << std::setw(18)
                << Hex(Before.at(Token), Width / 4) << "  " << Hex(Firmware.Pcd[Token], Width / 4) << std::right
                << "\n";
    }
    std::cout << "calls                 ";
    for (const auto &Call : Firmware.PcdCalls) std::cout << Call.Op << " " << Call.Token << "  ";
    std::cout << "\n";
  }
  return 0;
}

}  // namespace

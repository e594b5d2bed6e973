// SPDX-License-Identifier: BSD-2-Clause-Patent
// settings-sim's options and the text of its --help, defined once: the
// program prints it, and its manual page and bash completion are written
// from it.
#pragma once

#include <string>
#include <vector>

namespace simusage {

struct OptionHelp {
  const char *Name;
  const char *Value;  // the value's name; null for a flag
  const char *Help;
  std::vector<std::string> Choices;  // the words the value may be, for the completion
};

inline constexpr const char *kName = "settings-sim";
inline constexpr const char *kSummary = "Loads the settings driver on a simulated platform and reports what it did.";
// The processor both tools play unless told otherwise.
inline constexpr unsigned kDefaultSignature = 0x00830F00;

inline const std::vector<OptionHelp> &Options() {
  static const std::vector<OptionHelp> List = {
      {"--signature",
       "EAX",
       "CPUID 0x80000001 EAX of the simulated processor, decimal or 0x hex (default 0x00830F00; supported: "
       "0x00830Fxx, 0x00870Fxx)",
       {"0x00830F00", "0x00870F00"}},
      {"--variable",
       "FILE",
       "stored content of the setup variable UlxSetupRqw, '-' for standard input (0 to 1667 bytes; without it the "
       "variable is absent)",
       {}},
      {"--format",
       "FORMAT",
       "how FILE holds the variable: raw (the data), efivarfs (4 bytes of attributes first, as Linux shows a "
       "variable) or auto (default: efivarfs for a file of 1667 bytes, raw otherwise)",
       {"auto", "raw", "efivarfs"}},
      {"--pin60",
       "STATE",
       "pin 60 of the management controller: input-low, input-high, output-low, output-high or none (default)",
       {"none", "input-low", "input-high", "output-low", "output-high"}},
      {"--debug-tool", nullptr, "a hardware debug tool that has marked DR2", {}},
      {"--help", nullptr, "this text", {}},
      {"--version", nullptr, "the version of the settings driver project", {}},
  };
  return List;
}

inline const std::vector<std::string> &Notes() {
  static const std::vector<std::string> List = {
      "Options take their value as the next argument or after '=' (--pin60=input-low); each is given once.",
      "Exit status: 0 the report was printed, 1 unreadable input or standard output not written, 2 usage error."};
  return List;
}

// Text as lines of at most Width columns, each after Indent spaces but the
// first, which starts where the caller has got to.
inline std::string Wrap(const std::string &Text, size_t Indent, size_t Width) {
  std::string Out, Line;
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find(' ', At);
    if (End == std::string::npos) {
      End = Text.size();
    }
    const std::string Word = Text.substr(At, End - At);
    if (!Line.empty() && Indent + Line.size() + 1 + Word.size() > Width) {
      Out += Line + "\n" + std::string(Indent, ' ');
      Line.clear();
    }
    Line += (Line.empty() ? "" : " ") + Word;
    At = End + 1;
  }
  return Out + Line;
}

// Appended piece by piece: g++ 12 at -O3 takes a literal put before a
// temporary string for a copy that may overlap (-Wrestrict).
inline std::string UsageText() {
  std::string Text = "usage: settings-sim";
  for (const OptionHelp &Option : Options()) {
    if (std::string(Option.Name) != "--help" && std::string(Option.Name) != "--version") {
      Text.append(" [").append(Option.Name);
      if (Option.Value) {
        Text.append(" ").append(Option.Value);
      }
      Text.append("]");
    }
  }
  Text.append("\n\n").append(kSummary).append("\n\n");
  constexpr size_t Column = 20;
  for (const OptionHelp &Option : Options()) {
    std::string Head = std::string("  ").append(Option.Name);
    if (Option.Value) {
      Head.append(" ").append(Option.Value);
    }
    Head += std::string(Head.size() + 2 > Column ? 2 : Column - Head.size(), ' ');
    Text += Head + Wrap(Option.Help, Column, 80) + "\n";
  }
  Text += "\n";
  for (const std::string &Note : Notes()) {
    Text += Wrap(Note, 0, 80) + "\n";
  }
  return Text;
}

}  // namespace simusage

// SPDX-License-Identifier: BSD-2-Clause-Patent
// restore: a whole saved record, raw or as efivarfs shows it, put back as
// the live variable: checked as show checks it, every change against the
// live variable shown, then written in one write and read back. With -o
// the same into a file.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "Commands.h"
#include "Driver.h"
#include "Printable.h"
#include "Redfish.h"

namespace tool {

namespace {

// What the record changes in the live one: each field, then the header and
// the tail, which the driver does not keep but the restore puts back too.
void PrintRestore(const StoredFile &Live, const Bytes &Saved, std::ostream &Out) {
  size_t Changed = 0;
  for (const RecordField &Field : RecordFields()) {
    const uint64_t Old = FieldValue(Live.Data, Field), New = FieldValue(Saved, Field);
    if (Old != New) {
      Out << ChangeLine(Field, Old, New) << "\n";
      Changed++;
    }
  }
  const bool Header = BytesDiffer(Live.Data, Saved, 0, SETTINGS_HEADER_SIZE);
  const bool Tail = BytesDiffer(Live.Data, Saved, SETTINGS_USED_LENGTH, kRecordSize);
  Out << Changed << (Changed == 1 ? " value changes" : " values change");
  if (Header || Tail) {
    Out << "; " << HeaderTailText(Header, Tail) << " too, and " << (Header && Tail ? "are" : "is")
        << " put back as saved";
  }
  Out << ".\n";
}

// The record put into OUT, in the format it came in, with what it changes
// against a record OUT holds. Only a regular file is read for that: a
// FIFO or a descriptor must not be read from.
int RestoreToFile(const RestoreArgs &Args, const StoredFile &Saved, std::ostream &Out) {
  std::ostream &Report = NamedDescriptor(Args.Output) == STDOUT_FILENO ? std::cerr : Out;
  struct stat Info;
  if (!NamedDescriptor(Args.Output) && stat(Args.Output.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) &&
      !(IdOfFile(Info) == Saved.Id)) {
    std::optional<StoredFile> Old;
    try {
      Old = ReadStoredFile(Args.Output, FileFormat::Auto);
    } catch (const ToolError &) {
    }
    if (Old && Old->IsRecord()) {
      PrintRestore(*Old, Saved.Data, Report);
    } else {
      Report << ShownPath(Args.Output) << ": holds " << ByteCount(static_cast<size_t>(Info.st_size))
             << ", no record; it is replaced whole.\n";
    }
  }
  WriteOutput(Args.Output, FileImage(Saved.Data, Saved.Attributes), {Saved.Id});
  return 0;
}

}  // namespace

int RunRestore(const RestoreArgs &Args, std::ostream &Out) {
  if (Args.EfivarfsDir && !Args.Output.empty()) {
    throw ToolError(kExitUsage, "restore: give either -o OUT or --efivarfs");
  }
  const StoredFile Saved = ReadRecordFile(Args.File, Args.Format);
  if (!DriverKeepsStored(Saved)) {
    throw ToolError(kExitBadInput, Saved.Name() + ": the driver would not load this record; nothing written");
  }
  if (!Args.Output.empty()) {
    return RestoreToFile(Args, Saved, Out);
  }
  const LiveTarget Target = PrepareLiveWrite(Args.EfivarfsDir.value_or(kEfivarfsMount));
  const std::string Shown = ShownPath(Target.Path);
  if (!Target.Old) {
    Out << Shown << ": no variable is stored; it is created with attributes " << Hex32(Target.Attributes) << ".\n";
  } else if (!Target.Old->IsRecord()) {
    Out << Shown << ": holds " << ByteCount(Target.Old->Data.size()) << ", no record; it is replaced whole.\n";
  } else {
    PrintRestore(*Target.Old, Saved.Data, Out);
  }
  if (Saved.Attributes && *Saved.Attributes != Target.Attributes) {
    Out << "The backup's attributes " << Hex32(*Saved.Attributes) << " are not restored: the variable "
        << (Target.Old ? "keeps its own, " : "gets those of a new one, ") << Hex32(Target.Attributes) << ".\n";
  }
  ReportLiveWrite(CommitLiveWrite(Target, Saved.Data), Out);
  return 0;
}

}  // namespace tool

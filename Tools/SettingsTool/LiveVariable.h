// SPDX-License-Identifier: BSD-2-Clause-Patent
// The settings variable of the running system, as Linux's efivarfs shows it:
// one file per variable, named NAME-GUID, holding 4 bytes of attributes and
// the data. Only a regular file whose attributes a UEFI variable can have
// is taken for the variable; reading is a plain read, writing follows
// efivarfs' rules.
#pragma once

#include <optional>
#include <string>

#include "Record.h"

namespace tool {

constexpr const char *kEfivarfsMount = "/sys/firmware/efi/efivars";

// Attribute bits as UEFI variables carry them (kDefinedAttributes: bits 8 to
// 31 are defined for none).
constexpr uint32_t kAttrNonVolatile = 0x1;
constexpr uint32_t kAttrBootService = 0x2;
constexpr uint32_t kAttrRuntime = 0x4;
constexpr uint32_t kAttrAppendWrite = 0x40;
constexpr uint32_t kAttrDefined = kDefinedAttributes;
// What a variable this tool creates carries.
constexpr uint32_t kNewVariableAttributes = kAttrNonVolatile | kAttrBootService | kAttrRuntime;

// A folder that is no efivarfs mount draws a warning on standard error,
// once, unless the caller has said that a plain folder stands in for one.
void AcceptPlainFolder(bool Accept);

// "UlxSetupRqw-3a997502-647a-4c82-998e-52ef9486a247"
std::string LiveVariableFileName();
std::string LiveVariablePath(const std::string &Dir);

// The stored variable, or nothing when Dir holds no such file. Anything at
// the name but a regular file of a variable's attributes is a ToolError
// that names it; wrong sizes of the data are the caller's to judge.
std::optional<StoredFile> ReadLiveVariable(const std::string &Dir);
// The judgement of the bytes read from the variable's file at Path: no
// variable is empty or shorter than its attributes, or has attribute bits
// UEFI does not define.
StoredFile DecodeLiveVariable(const std::string &Path, const Bytes &Data, FileId Id = {});
// As ReadLiveVariable; a missing variable is a ToolError that says what the
// driver does without one, and data that is no record one that says so.
StoredFile ReadLiveRecord(const std::string &Dir);
// The same judgement of a variable read before: File as read from Path.
StoredFile LiveRecordOf(const std::string &Path, const std::optional<StoredFile> &File);

// The variable about to be written, read and checked: everything that can
// refuse the write is found here, before a command shows what it changes.
struct LiveTarget {
  std::string Dir, Path;
  std::optional<StoredFile> Old;  // none: there is no variable yet
  uint32_t Attributes = 0;        // what the write gives it
};
LiveTarget PrepareLiveWrite(const std::string &Dir);

struct LiveWrite {
  std::string Path;
  bool Created = false;            // there was no variable before
  bool Unchanged = false;          // it already held these bytes; nothing was sent
  uint32_t Attributes = 0;         // as written
  bool ImmutableRestored = false;  // the file's immutable flag was lifted for the write and set again
};

// Stores Record as the variable: one write(2) of attributes and data, the
// stored attributes kept (a new variable gets kNewVariableAttributes), then
// read back and compared. On any failure the old variable stays as it was
// and a ToolError says so.
LiveWrite CommitLiveWrite(const LiveTarget &Target, const Bytes &Record);

}  // namespace tool

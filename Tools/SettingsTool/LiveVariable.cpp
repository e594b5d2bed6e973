// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "LiveVariable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "Commands.h"
#include "Driver.h"
#include "LiveFile.h"
#include "Printable.h"

namespace tool {

namespace {

// Finds the settings variable's file in a folder, reads it whole and judges it in stages: the
// folder, the kind of file, then the attribute bytes, and the data size only where the caller
// wants a record. Live reads all pass through ReadLiveVariable, which returns nothing for an
// absent file and throws a ToolError for other failures. Writing uses the same read before and
// after the write, and shares OnEfivarfs and CheckVariableFile. Two process-wide flags steer the
// plain-folder warning, so AcceptPlainFolder has to run before the first read to silence it.
constexpr long kEfivarfsMagic = 0xde5e81e4;
// No variable the firmware keeps comes near this; a bigger file is no variable.
constexpr size_t kReadLimit = 1 << 20;

bool gPlainFolderAccepted = false;
// One write checks the folder at least twice, before it and when reading back; this keeps the
// warning to a single line.
bool gWarned = false;

void CheckFolder(const std::string &Dir) {
  struct stat Info;
  if (stat(Dir.c_str(), &Info) != 0) {
    const int Error = errno;
    throw ToolError(kExitBadInput, ShownPath(Dir) + ": " + ErrnoText(Error) +
                                       (Error == ENOENT ? " (is efivarfs mounted? mount -t efivarfs none " +
                                                              std::string(kEfivarfsMount) + ")"
                                                        : ""));
  }
  if (!S_ISDIR(Info.st_mode)) {
    throw ToolError(kExitBadInput, ShownPath(Dir) + ": not a folder");
  }
  struct statfs Mount;
  if (!gPlainFolderAccepted && !gWarned && statfs(Dir.c_str(), &Mount) == 0 &&
      static_cast<long>(Mount.f_type) != kEfivarfsMagic) {
    gWarned = true;
    std::cerr << "settings-tool: warning: " << ShownPath(Dir)
              << " is not an efivarfs mount; it is read and written as a plain folder (--plain-folder says that is "
                 "meant)\n";
  }
}

std::string KindOf(mode_t Mode) {
  if (S_ISLNK(Mode)) {
    return "is a symbolic link, not the file of a variable; not followed";
  }
  if (S_ISDIR(Mode)) {
    return "is a folder, not the file of a variable";
  }
  if (S_ISFIFO(Mode)) {
    return "is a FIFO, not the file of a variable";
  }
  return "is a special file, not the file of a variable";
}

}  // namespace

// All of the file, in as many reads as it takes; efivarfs answers every
// read from the firmware's current copy.
bool ReadAll(int Handle, Bytes &Data, int &Error) {
  Data.clear();
  uint8_t Chunk[4096];
  for (;;) {
    const ssize_t N = read(Handle, Chunk, sizeof(Chunk));
    if (N < 0) {
      if (errno == EINTR) {
        continue;
      }
      Error = errno;
      return false;
    }
    if (N == 0) {
      return true;
    }
    Data.insert(Data.end(), Chunk, Chunk + N);
    // Tested after the chunk is added, so a file of exactly 1048576 bytes passes and Data never
    // grows more than one chunk past the limit.
    if (Data.size() > kReadLimit) {
      Error = EFBIG;
      return false;
    }
  }
}

void AcceptPlainFolder(bool Accept) { gPlainFolderAccepted = Accept; }

// Asks about the open handle, not the path, so the answer holds for the very file being written. A
// failed fstatfs counts as no.
bool OnEfivarfs(int Handle) {
  struct statfs Info;
  return fstatfs(Handle, &Info) == 0 && static_cast<long>(Info.f_type) == kEfivarfsMagic;
}

void CheckVariableFile(const std::string &Path, const struct stat &Info) {
  if (!S_ISREG(Info.st_mode)) {
    throw ToolError(kExitBadInput, ShownPath(Path) + ": " + KindOf(Info.st_mode));
  }
}

std::string LiveVariableFileName() {
  static const char16_t Name[] = SETTINGS_VARIABLE_NAME_CHARS;
  const EFI_GUID Guid = SETTINGS_VARIABLE_GUID;
  std::string Text;
  for (const char16_t *C = Name; *C != 0; C++) {
    Text += static_cast<char>(*C);
  }
  char GuidText[40];
  // The text takes 37 characters, a dash and the 36 of the GUID, so with the final zero it fills
  // 38 of the 40 bytes.
  std::snprintf(GuidText, sizeof(GuidText), "-%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text + GuidText;
}

std::string LiveVariablePath(const std::string &Dir) {
  // A slash is added only where Dir lacks one: "vars" and "vars/" give the same path.
  return Dir + (Dir.empty() || Dir.back() != '/' ? "/" : "") + LiveVariableFileName();
}

std::optional<StoredFile> ReadLiveVariable(const std::string &Dir) {
  CheckFolder(Dir);
  const std::string Path = LiveVariablePath(Dir);
  const std::string Shown = ShownPath(Path);
  // Looked at before it is opened: a link is not followed, and a FIFO must
  // not make the read wait for a writer.
  struct stat Info;
  if (lstat(Path.c_str(), &Info) != 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw ToolError(kExitBadInput, Shown + ": " + ErrnoText(errno));
  }
  CheckVariableFile(Path, Info);
  const UniqueFd Handle(open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (Handle.Get() < 0) {
    throw ToolError(kExitBadInput, Shown + ": " + ErrnoText(errno));
  }
  if (fstat(Handle.Get(), &Info) != 0) {
    throw ToolError(kExitBadInput, Shown + ": " + ErrnoText(errno));
  }
  CheckVariableFile(Path, Info);  // what was opened, should it have changed since
  Bytes Data;
  int Error = 0;
  if (!ReadAll(Handle.Get(), Data, Error)) {
    throw ToolError(kExitBadInput, Shown + ": read failed: " + ErrnoText(Error));
  }
  return DecodeLiveVariable(Path, Data, IdOfFile(Info));
}

StoredFile DecodeLiveVariable(const std::string &Path, const Bytes &Data, FileId Id) {
  const std::string Shown = ShownPath(Path);
  if (Data.empty()) {
    throw ToolError(kExitBadInput,
                    Shown +
                        ": 0 bytes: no variable reads empty; a create that did not finish may leave such a file "
                        "(remove it, and the variable can be created)");
  }
  if (Data.size() < kEfivarfsPrefix) {
    throw ToolError(kExitBadInput,
                    Shown + ": " + ByteCount(Data.size()) + ", too short for the 4 attribute bytes of a variable");
  }
  const uint32_t Attributes = static_cast<uint32_t>(ReadLe(Data, 0, kEfivarfsPrefix));
  CheckVariableAttributes(Shown, Attributes);
  return StoredFile{Path, Bytes(Data.begin() + kEfivarfsPrefix, Data.end()), Attributes, Id};
}

StoredFile ReadLiveRecord(const std::string &Dir) { return LiveRecordOf(LiveVariablePath(Dir), ReadLiveVariable(Dir)); }

StoredFile LiveRecordOf(const std::string &Path, const std::optional<StoredFile> &File) {
  if (!File) {
    throw ToolError(kExitBadInput, ShownPath(Path) +
                                       ": no such variable; the driver loads its defaults (settings-tool defaults "
                                       "--efivarfs creates it)");
  }
  if (!File->IsRecord()) {
    throw ToolError(kExitBadInput, WrongSizeMessage(*File));
  }
  return *File;
}

// With EfivarfsDir set, File and Format are ignored. The data size is not checked here, unlike in
// ReadRecordInput, so data of another length can be returned.
StoredFile ReadStoredInput(const std::string &File, FileFormat Format, const std::optional<std::string> &EfivarfsDir) {
  if (!EfivarfsDir) {
    return ReadStoredFile(File, Format);
  }
  std::optional<StoredFile> Live = ReadLiveVariable(*EfivarfsDir);
  if (!Live) {
    ReadLiveRecord(*EfivarfsDir);  // says what a missing variable means
  }
  return *Live;
}

StoredFile ReadRecordInput(const std::string &File, FileFormat Format, const std::optional<std::string> &EfivarfsDir) {
  return EfivarfsDir ? ReadLiveRecord(*EfivarfsDir) : ReadRecordFile(File, Format);
}

}  // namespace tool

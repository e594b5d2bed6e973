// SPDX-License-Identifier: BSD-2-Clause-Patent
// All file input and output of the host tools: bounded reads, "-" for the
// standard streams, outputs replaced atomically with their mode and owner
// kept, special files written through, and no command writing over its own
// input.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "Kit/Uefi.h"
#include "SettingsRecord.h"

namespace tool {

// A failure the user can act on; Code is the exit status.
struct ToolError : std::runtime_error {
  ToolError(int ExitCode, const std::string &Message) : std::runtime_error(Message), Code(ExitCode) {}
  int Code;
};

constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

using Bytes = std::vector<uint8_t>;

// The path that names standard input or standard output.
inline constexpr const char *kStdStream = "-";

// Which file an input was, however it was named.
struct FileId {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool Known = false;
  bool operator==(const FileId &Other) const {
    return Known && Other.Known && Device == Other.Device && Inode == Other.Inode;
  }
};

struct InputFile {
  std::string Path;  // as given; "-" for standard input
  Bytes Data;
  FileId Id;
};

// How a path is named in messages: the path itself, or "standard input" /
// "standard output" for "-".
std::string DisplayName(const std::string &Path, bool Output);

// Reads Path ("-": standard input) and fails as soon as it holds more than
// Limit bytes, without reading the rest. TooLarge ends the message:
// "FILE: more than 1667 bytes, " + TooLarge.
InputFile ReadBounded(const std::string &Path, size_t Limit, const std::string &TooLarge);

// The open descriptor a name of one stands for: "-", /dev/stdout (1),
// /dev/stderr (2), /dev/fd/N and /proc/self/fd/N (N). Such an OUT is
// written where the descriptor stands, as the shell opened it, never
// replaced.
std::optional<int> NamedDescriptor(const std::string &Path);

// What a command may do when OUT is one of its inputs.
enum class SameFile { Refuse, Allow };

// Writes Data to Path:
//   "-"            standard output;
//   a name of an open descriptor (NamedDescriptor)  that descriptor;
//   a new name     a new file of mode 0666 less the umask;
//   a regular file replaced through a temporary file and a rename, keeping
//                  its mode, and its owner and group where the caller may;
//                  refused when its mode does not let the caller write it;
//   a symlink      the same for the file it leads to;
//   a FIFO or character device  written through, never replaced;
//   anything else  refused.
// Inputs are the files the command read; unless Same allows it, an OUT that
// is one of them is refused before anything is written.
void WriteOutput(const std::string &Path, const Bytes &Data, const std::vector<FileId> &Inputs,
                 SameFile Same = SameFile::Refuse);

// A stored variable as a file: the raw data, or efivarfs's 4 bytes of
// attributes in front of it (StoredFile.cpp).
constexpr size_t kRecordSize = SETTINGS_RECORD_SIZE;
constexpr size_t kEfivarfsPrefix = 4;  // UINT32 attributes in front of the data

enum class FileFormat { Auto, Raw, Efivarfs };

// A stored variable as read from a file: the data as the driver would get it
// from GetVariable, and the attributes when the file came from efivarfs.
struct StoredFile {
  std::string Path;  // as given; "-" for standard input
  Bytes Data;
  std::optional<uint32_t> Attributes;
  FileId Id;
  std::string Name() const { return DisplayName(Path, false); }
  bool IsRecord() const { return Data.size() == kRecordSize; }
};

// Attribute bits as UEFI defines them: bits 8 to 31 are defined for no
// variable. A ToolError naming Name unless Attributes are a variable's;
// files as efivarfs shows them and the live variable are judged alike.
constexpr uint32_t kDefinedAttributes = 0xFF;
// Hint ends the message ("; as a raw file it is one: try --format raw").
void CheckVariableAttributes(const std::string &Name, uint32_t Attributes, const std::string &Hint = "");

// Auto takes a file of 1663 + 4 bytes as efivarfs and any other as raw.
StoredFile ReadStoredFile(const std::string &Path, FileFormat Format);
// The same for bytes already read from Path.
StoredFile DecodeStoredFile(const std::string &Path, Bytes Data, FileFormat Format, FileId Id = {});
// As ReadStoredFile, and a ToolError unless the data is a whole record.
StoredFile ReadRecordFile(const std::string &Path, FileFormat Format);
std::string WrongSizeMessage(const StoredFile &File);

// Which file a stat describes.
FileId IdOfFile(const struct stat &Info);

// strerror, as messages give it.
std::string ErrnoText(int Error);

// A file descriptor closed on every way out.
class UniqueFd {
 public:
  explicit UniqueFd(int Value) : Value_(Value) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  int Get() const { return Value_; }

 private:
  int Value_;
};

// write(2) until done or an error; false with errno set on error.
bool WriteAll(int Fd, const uint8_t *Data, size_t Size);

// Whether the caller may replace or write the file Path (Info its stat):
// for root the mode bits alone decide, as a file nobody may write is meant
// to stay as it is. Else false with *Error the reason.
bool CallerMayWrite(const std::string &Path, const struct stat &Info, int *Error);
// "mode 0444: Permission denied".
std::string ModeRefusal(const struct stat &Info, int Error);

// The process set up for a tool, first thing in main:
//   - a standard stream that is closed is held by /dev/null opened the
//     wrong way round, so that no file the tool opens takes its number and
//     every use of the stream fails (EBADF) instead of going astray;
//   - SIGXFSZ is ignored, so that a write beyond the file size limit fails
//     with EFBIG and is reported, and the temporary file removed, like any
//     other failed write;
//   - std::cout writes through a buffer that keeps the first error.
//   - SIGINT, SIGTERM and SIGHUP, unless ignored, first undo what a write
//     in progress leaves behind (see SignalCleanup), then end the process
//     by the same signal.
void PrepareProcess();

// What a write in progress has left that an ending signal must undo: a
// file to remove (a temporary file, a variable created but not yet
// written) and a file's flags to put back (the immutable flag lifted for a
// write). Each holds from its construction, with the three signals blocked
// while the thing it guards comes to be, until Release or its end.
class SignalCleanup {
 public:
  SignalCleanup() = default;
  ~SignalCleanup() { Release(); }
  SignalCleanup(const SignalCleanup &) = delete;
  SignalCleanup &operator=(const SignalCleanup &) = delete;
  // Path must outlive the registration.
  void RemoveFile(const char *Path);
  void RestoreFlags(int Fd, int Flags);
  void Release();

 private:
  bool File_ = false, Flags_ = false;
};
// Blocks the ending signals for its lifetime, so that a file and its
// registration come to be together.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked();
  ~EndingSignalsBlocked();
  EndingSignalsBlocked(const EndingSignalsBlocked &) = delete;
  EndingSignalsBlocked &operator=(const EndingSignalsBlocked &) = delete;

 private:
  sigset_t Before_;
};
// Flushes std::cout: "" when everything written to it arrived, else why
// not ("No space left on device").
std::string FinishStandardOutput();

}  // namespace tool

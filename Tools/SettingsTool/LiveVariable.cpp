// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "LiveVariable.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "Driver.h"

namespace tool {

namespace {

constexpr long kEfivarfsMagic = 0xde5e81e4;
// No variable the firmware keeps comes near this; a bigger file is no variable.
constexpr size_t kReadLimit = 1 << 20;

std::string ErrnoText(int Error) { return std::strerror(Error); }

class Fd {
 public:
  explicit Fd(int Value) : Value_(Value) {}
  ~Fd() {
    if (Value_ >= 0) {
      close(Value_);
    }
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int Get() const { return Value_; }

 private:
  int Value_;
};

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
    if (Data.size() > kReadLimit) {
      Error = EFBIG;
      return false;
    }
  }
}

bool FlagsUnsupported(int Error) {
  return Error == ENOTTY || Error == EOPNOTSUPP || Error == EINVAL || Error == ENOSYS;
}

// efivarfs marks the files of variables it does not know as immutable. The
// flag is lifted for the one write and put back, on every way out.
class ImmutableLift {
 public:
  ImmutableLift(int Handle, const std::string &Path) : Handle_(Handle) {
    if (ioctl(Handle_, FS_IOC_GETFLAGS, &Flags_) != 0) {
      if (FlagsUnsupported(errno)) {
        return;  // a plain folder: no flags to mind
      }
      throw ToolError(kExitBadInput,
                      Path + ": cannot read the file's flags: " + ErrnoText(errno) + "; nothing written");
    }
    if ((Flags_ & FS_IMMUTABLE_FL) == 0) {
      return;
    }
    int Cleared = Flags_ & ~FS_IMMUTABLE_FL;
    if (ioctl(Handle_, FS_IOC_SETFLAGS, &Cleared) != 0) {
      throw ToolError(kExitBadInput, Path + ": cannot clear the immutable flag for the write: " + ErrnoText(errno) +
                                         " (root is needed); nothing written");
    }
    Lifted_ = true;
  }
  ~ImmutableLift() {
    if (Lifted_) {
      Restore();
    }
  }
  ImmutableLift(const ImmutableLift &) = delete;
  ImmutableLift &operator=(const ImmutableLift &) = delete;

  bool Lifted() const { return Lifted_; }
  // 0, or the errno of a failed restore.
  int Restore() {
    Lifted_ = false;
    return ioctl(Handle_, FS_IOC_SETFLAGS, &Flags_) == 0 ? 0 : errno;
  }

 private:
  int Handle_;
  int Flags_ = 0;
  bool Lifted_ = false;
};

bool OnEfivarfs(int Handle) {
  struct statfs Info;
  return fstatfs(Handle, &Info) == 0 && static_cast<long>(Info.f_type) == kEfivarfsMagic;
}

void CheckFolder(const std::string &Dir) {
  struct stat Info;
  if (stat(Dir.c_str(), &Info) != 0) {
    const int Error = errno;
    throw ToolError(kExitBadInput, Dir + ": " + ErrnoText(Error) +
                                       (Error == ENOENT ? " (is efivarfs mounted? mount -t efivarfs none " +
                                                              std::string(kEfivarfsMount) + ")"
                                                        : ""));
  }
  if (!S_ISDIR(Info.st_mode)) {
    throw ToolError(kExitBadInput, Dir + ": not a folder");
  }
}

}  // namespace

std::string LiveVariableFileName() {
  static const char16_t Name[] = SETTINGS_VARIABLE_NAME_CHARS;
  const EFI_GUID Guid = SETTINGS_VARIABLE_GUID;
  std::string Text;
  for (const char16_t *C = Name; *C != 0; C++) {
    Text += static_cast<char>(*C);
  }
  char GuidText[40];
  std::snprintf(GuidText, sizeof(GuidText), "-%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text + GuidText;
}

std::string LiveVariablePath(const std::string &Dir) {
  return Dir + (Dir.empty() || Dir.back() != '/' ? "/" : "") + LiveVariableFileName();
}

std::optional<StoredFile> ReadLiveVariable(const std::string &Dir) {
  CheckFolder(Dir);
  const std::string Path = LiveVariablePath(Dir);
  const Fd Handle(open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (Handle.Get() < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw ToolError(kExitBadInput, Path + ": " + ErrnoText(errno));
  }
  Bytes Data;
  int Error = 0;
  if (!ReadAll(Handle.Get(), Data, Error)) {
    throw ToolError(kExitBadInput, Path + ": read failed: " + ErrnoText(Error));
  }
  if (Data.size() < kEfivarfsPrefix) {
    throw ToolError(kExitBadInput, Path + ": " + std::to_string(Data.size()) +
                                       " bytes, too short for the 4 attribute bytes of an efivarfs file");
  }
  StoredFile File{Path, Bytes(Data.begin() + kEfivarfsPrefix, Data.end()),
                  static_cast<uint32_t>(ReadLe(Data, 0, kEfivarfsPrefix))};
  return File;
}

StoredFile ReadLiveRecord(const std::string &Dir) {
  std::optional<StoredFile> File = ReadLiveVariable(Dir);
  if (!File) {
    throw ToolError(kExitBadInput, LiveVariablePath(Dir) +
                                       ": no such variable; the driver loads its defaults (settings-tool defaults "
                                       "--efivarfs creates it)");
  }
  if (!File->IsRecord()) {
    throw ToolError(kExitBadInput, WrongSizeMessage(*File));
  }
  return *File;
}

LiveWrite WriteLiveVariable(const std::string &Dir, const Bytes &Record) {
  if (Record.size() != kRecordSize) {
    throw std::logic_error("a settings record is " + std::to_string(kRecordSize) + " bytes");
  }
  const std::optional<StoredFile> Old = ReadLiveVariable(Dir);
  LiveWrite Result;
  Result.Path = LiveVariablePath(Dir);
  Result.Created = !Old;
  if (Old) {
    if ((*Old->Attributes & kAttrRuntime) == 0) {
      throw ToolError(kExitBadInput, Result.Path + ": stored with attributes " + Hex32(*Old->Attributes) +
                                         ", without runtime access: the running system cannot write this "
                                         "variable, only the firmware's setup can; nothing written");
    }
    // Appending would add to the stored data instead of replacing it.
    Result.Attributes = *Old->Attributes & ~kAttrAppendWrite;
  } else {
    Result.Attributes = kNewVariableAttributes;
  }
  const Bytes Image = FileImage(Record, Result.Attributes);
  if (Old && FileImage(Old->Data, *Old->Attributes) == Image) {
    Result.Unchanged = true;
    return Result;
  }
  const Bytes OldImage = Old ? FileImage(Old->Data, *Old->Attributes) : Bytes();

  const std::string &Path = Result.Path;
  const Fd Handle(Old ? open(Path.c_str(), O_RDONLY | O_CLOEXEC)
                      : open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (Handle.Get() < 0) {
    throw ToolError(kExitBadInput, Path + ": " + ErrnoText(errno) + "; nothing written");
  }
  const bool Efivarfs = OnEfivarfs(Handle.Get());
  std::optional<ImmutableLift> Lift;
  int WriteHandle = Handle.Get();
  std::optional<Fd> Writer;
  if (Old) {
    Lift.emplace(Handle.Get(), Path);
    Writer.emplace(open(Path.c_str(), O_WRONLY | O_CLOEXEC));
    if (Writer->Get() < 0) {
      throw ToolError(kExitBadInput, Path + ": " + ErrnoText(errno) + "; nothing written, the variable is as it was");
    }
    WriteHandle = Writer->Get();
  }

  // efivarfs takes the attributes and the data in one write and hands them
  // to the firmware as one SetVariable: it happens whole or not at all.
  ssize_t Written;
  do {
    Written = write(WriteHandle, Image.data(), Image.size());
  } while (Written < 0 && errno == EINTR);
  const int WriteError = errno;
  if (Written != static_cast<ssize_t>(Image.size())) {
    const std::string Reason =
        Written < 0 ? ErrnoText(WriteError)
                    : "only " + std::to_string(Written) + " of " + std::to_string(Image.size()) + " bytes taken";
    if (!Old) {
      // efivarfs may keep the empty name until it is removed.
      unlink(Path.c_str());
      throw ToolError(kExitBadInput, Path + ": write failed: " + Reason + "; no variable created");
    }
    if (!Efivarfs && Written > 0) {
      // A plain file may have taken part of it: put back the old bytes it
      // lost, and cut off what grew past its old end.
      const size_t Lost = std::min(static_cast<size_t>(Written), OldImage.size());
      if (pwrite(WriteHandle, OldImage.data(), Lost, 0) != static_cast<ssize_t>(Lost) ||
          (static_cast<size_t>(Written) > OldImage.size() &&
           ftruncate(WriteHandle, static_cast<off_t>(OldImage.size())) != 0)) {
        throw ToolError(kExitBadInput, Path + ": write failed: " + Reason +
                                           "; putting the old variable back failed too: " + ErrnoText(errno));
      }
    }
    // Say what is there now, not what ought to be.
    std::optional<StoredFile> Now;
    try {
      Now = ReadLiveVariable(Dir);
    } catch (const ToolError &) {
    }
    const bool AsItWas = Now && FileImage(Now->Data, *Now->Attributes) == OldImage;
    throw ToolError(kExitBadInput, Path + ": write failed: " + Reason +
                                       (AsItWas ? "; the variable is as it was"
                                                : "; the variable no longer reads as it was: check it"));
  }
  if (!Efivarfs && OldImage.size() > Image.size() && ftruncate(WriteHandle, static_cast<off_t>(Image.size())) != 0) {
    throw ToolError(kExitBadInput, Path + ": cannot cut the file to its new size: " + ErrnoText(errno));
  }
  if (Lift && Lift->Lifted()) {
    const int Error = Lift->Restore();
    if (Error != 0) {
      throw ToolError(kExitBadInput,
                      Path + ": written, but the immutable flag could not be set again: " + ErrnoText(Error));
    }
    Result.ImmutableRestored = true;
  }

  const std::optional<StoredFile> Back = ReadLiveVariable(Dir);
  if (!Back || FileImage(Back->Data, *Back->Attributes) != Image) {
    throw ToolError(kExitBadInput, Path + ": written, but reading it back gives " +
                                       (Back ? std::to_string(Back->Data.size()) + " bytes of data with attributes " +
                                                   Hex32(*Back->Attributes)
                                             : std::string("no variable")) +
                                       " that differ from what was written");
  }
  return Result;
}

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

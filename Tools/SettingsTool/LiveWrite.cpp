// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writing the live variable: what may refuse is checked before anything is
// shown, then one write(2), the old bytes put back where a plain file took
// part of it, and the variable read back.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "LiveFile.h"
#include "LiveVariable.h"
#include "Printable.h"

namespace tool {

namespace {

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

}  // namespace

LiveTarget PrepareLiveWrite(const std::string &Dir) {
  LiveTarget Target;
  Target.Dir = Dir;
  Target.Path = LiveVariablePath(Dir);
  Target.Old = ReadLiveVariable(Dir);
  const std::string Shown = Printable(Target.Path);
  if (!Target.Old) {
    Target.Attributes = kNewVariableAttributes;
    return Target;
  }
  const uint32_t Stored = *Target.Old->Attributes;
  if ((Stored & kAttrRuntime) == 0) {
    throw ToolError(kExitBadInput, Shown + ": stored with attributes " + Hex32(Stored) +
                                       ", without runtime access: the running system cannot write this "
                                       "variable, only the firmware's setup can; nothing written");
  }
  // The rule of every output: a file whose mode lets nobody write it stays.
  struct stat Info;
  int Error = 0;
  if (lstat(Target.Path.c_str(), &Info) == 0 && !CallerMayWrite(Target.Path, Info, &Error)) {
    throw ToolError(kExitBadInput, Shown + ": may not be written (" + ModeRefusal(Info, Error) + "); nothing written");
  }
  // Appending would add to the stored data instead of replacing it.
  Target.Attributes = Stored & ~kAttrAppendWrite;
  return Target;
}

LiveWrite CommitLiveWrite(const LiveTarget &Target, const Bytes &Record) {
  if (Record.size() != kRecordSize) {
    throw std::logic_error("a settings record is " + std::to_string(kRecordSize) + " bytes");
  }
  const std::optional<StoredFile> &Old = Target.Old;
  const std::string &Dir = Target.Dir;
  LiveWrite Result;
  Result.Path = Target.Path;
  Result.Created = !Old;
  Result.Attributes = Target.Attributes;
  const Bytes Image = FileImage(Record, Result.Attributes);
  if (Old && FileImage(Old->Data, *Old->Attributes) == Image) {
    Result.Unchanged = true;
    return Result;
  }
  const Bytes OldImage = Old ? FileImage(Old->Data, *Old->Attributes) : Bytes();

  const std::string &Path = Result.Path;
  const std::string Shown = Printable(Path);
  // Neither open follows a link or waits on a FIFO put there since the read.
  const UniqueFd Handle(Old ? open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                            : open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (Handle.Get() < 0) {
    throw ToolError(kExitBadInput, Shown + ": " + ErrnoText(errno) + "; nothing written");
  }
  struct stat Opened;
  if (fstat(Handle.Get(), &Opened) != 0 || (Old && !(IdOfFile(Opened) == Old->Id))) {
    throw ToolError(kExitBadInput, Shown + ": changed since it was read; nothing written");
  }
  CheckVariableFile(Path, Opened);
  const bool Efivarfs = OnEfivarfs(Handle.Get());
  std::optional<ImmutableLift> Lift;
  int WriteHandle = Handle.Get();
  std::optional<UniqueFd> Writer;
  if (Old) {
    Lift.emplace(Handle.Get(), Shown);
    Writer.emplace(open(Path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (Writer->Get() < 0) {
      throw ToolError(kExitBadInput, Shown + ": " + ErrnoText(errno) + "; nothing written, the variable is as it was");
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
      throw ToolError(kExitBadInput, Shown + ": write failed: " + Reason + "; no variable created");
    }
    if (!Efivarfs && Written > 0) {
      // A plain file may have taken part of it: put back the old bytes it
      // lost, and cut off what grew past its old end.
      const size_t Lost = std::min(static_cast<size_t>(Written), OldImage.size());
      if (pwrite(WriteHandle, OldImage.data(), Lost, 0) != static_cast<ssize_t>(Lost) ||
          (static_cast<size_t>(Written) > OldImage.size() &&
           ftruncate(WriteHandle, static_cast<off_t>(OldImage.size())) != 0)) {
        throw ToolError(kExitBadInput, Shown + ": write failed: " + Reason +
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
    throw ToolError(kExitBadInput, Shown + ": write failed: " + Reason +
                                       (AsItWas ? "; the variable is as it was"
                                                : "; the variable no longer reads as it was: check it"));
  }
  if (!Efivarfs && OldImage.size() > Image.size() && ftruncate(WriteHandle, static_cast<off_t>(Image.size())) != 0) {
    throw ToolError(kExitBadInput, Shown + ": cannot cut the file to its new size: " + ErrnoText(errno));
  }
  if (Lift && Lift->Lifted()) {
    const int Error = Lift->Restore();
    if (Error != 0) {
      throw ToolError(kExitBadInput,
                      Shown + ": written, but the immutable flag could not be set again: " + ErrnoText(Error));
    }
    Result.ImmutableRestored = true;
  }

  const std::optional<StoredFile> Back = ReadLiveVariable(Dir);
  if (!Back || FileImage(Back->Data, *Back->Attributes) != Image) {
    throw ToolError(kExitBadInput, Shown + ": written, but reading it back gives " +
                                       (Back ? std::to_string(Back->Data.size()) + " bytes of data with attributes " +
                                                   Hex32(*Back->Attributes)
                                             : std::string("no variable")) +
                                       " that differ from what was written");
  }
  return Result;
}

}  // namespace tool

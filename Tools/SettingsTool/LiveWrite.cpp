// SPDX-License-Identifier: BSD-2-Clause-Patent
// Writing the live variable: what may refuse is checked before anything is
// shown; then, the variable locked against other writers of this tool and
// found as it was read, one write(2) through a handle of that same file,
// the old bytes put back where a plain file took part of it, and the
// variable read back.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
    // An ending signal from here on puts the flag back before it ends the tool.
    Cleanup_.RestoreFlags(Handle_, Flags_);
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
    const int Error = ioctl(Handle_, FS_IOC_SETFLAGS, &Flags_) == 0 ? 0 : errno;
    Cleanup_.Release();
    return Error;
  }

 private:
  int Handle_;
  int Flags_ = 0;
  bool Lifted_ = false;
  SignalCleanup Cleanup_;
};

// Writers of this tool take turns: the lock is held from the last look at
// the variable to its read-back. Other writers do not take it; the look
// at what it holds still finds what they wrote before.
void LockAgainstWriters(int Handle, const std::string &Shown) {
  while (flock(Handle, LOCK_EX) != 0) {
    if (errno != EINTR) {
      throw ToolError(kExitBadInput,
                      Shown + ": cannot lock it against other writers: " + ErrnoText(errno) + "; nothing written");
    }
  }
}

[[noreturn]] void ChangedSinceRead(const std::string &Shown) {
  throw ToolError(kExitBadInput, Shown +
                                     ": changed since it was read; nothing written (another writer came first: run "
                                     "the command again to start from what is stored now)");
}

}  // namespace

LiveTarget PrepareLiveWrite(const std::string &Dir) {
  LiveTarget Target;
  Target.Dir = Dir;
  Target.Path = LiveVariablePath(Dir);
  Target.Old = ReadLiveVariable(Dir);
  const std::string Shown = ShownPath(Target.Path);
  // A mount that takes no writes refuses here, before a change is shown.
  struct statvfs Mount;
  if (statvfs(Dir.c_str(), &Mount) == 0 && (Mount.f_flag & ST_RDONLY) != 0) {
    throw ToolError(kExitBadInput, ShownPath(Dir) + ": mounted read-only; nothing written");
  }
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

namespace {

// What the file holds when read through Handle (opened, nothing read yet).
Bytes ReadThrough(int Handle, const std::string &Shown) {
  Bytes Data;
  int Error = 0;
  if (!ReadAll(Handle, Data, Error)) {
    throw ToolError(kExitBadInput, Shown + ": read failed: " + ErrnoText(Error) + "; nothing written");
  }
  return Data;
}

// One write(2) of Image; "" when all of it was taken, else why not.
std::string WriteOnce(int Handle, const Bytes &Image, ssize_t &Written) {
  do {
    Written = write(Handle, Image.data(), Image.size());
  } while (Written < 0 && errno == EINTR);
  if (Written == static_cast<ssize_t>(Image.size())) {
    return "";
  }
  return Written < 0 ? ErrnoText(errno)
                     : "only " + std::to_string(Written) + " of " + std::to_string(Image.size()) + " bytes taken";
}

// The read-back: the variable at the name must be the file written and
// hold what was written.
void CheckReadBack(const std::string &Dir, const std::string &Shown, const Bytes &Image, const FileId &Written) {
  const std::optional<StoredFile> Back = ReadLiveVariable(Dir);
  if (!Back || FileImage(Back->Data, *Back->Attributes) != Image || !(Back->Id == Written)) {
    throw ToolError(kExitBadInput,
                    Shown + ": written, but reading it back gives " +
                        (Back ? ByteCount(Back->Data.size()) + " of data with attributes " + Hex32(*Back->Attributes)
                              : std::string("no variable")) +
                        (Back && Back->Id == Written ? " that differ from what was written"
                                                     : " from another file than the one written"));
  }
}

void CreateVariable(const LiveTarget &Target, const Bytes &Image) {
  const std::string &Path = Target.Path;
  const std::string Shown = ShownPath(Path);
  // Until the write has taken, an ending signal removes the empty name
  // the create leaves (efivarfs keeps it until then).
  SignalCleanup Cleanup;
  int Fd;
  {
    const EndingSignalsBlocked Blocked;
    Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (Fd >= 0) {
      Cleanup.RemoveFile(Path.c_str());
    }
  }
  const UniqueFd Handle(Fd);
  if (Handle.Get() < 0) {
    if (errno == EEXIST) {
      ChangedSinceRead(Shown);  // another writer created it first
    }
    throw ToolError(kExitBadInput, Shown + ": " + ErrnoText(errno) + "; nothing written");
  }
  LockAgainstWriters(Handle.Get(), Shown);
  struct stat Opened;
  if (fstat(Handle.Get(), &Opened) != 0) {
    const int Error = errno;
    unlink(Path.c_str());
    throw ToolError(kExitBadInput, Shown + ": " + ErrnoText(Error) + "; no variable created");
  }
  ssize_t Written = 0;
  const std::string Reason = WriteOnce(Handle.Get(), Image, Written);
  if (!Reason.empty()) {
    unlink(Path.c_str());
    throw ToolError(kExitBadInput, Shown + ": write failed: " + Reason + "; no variable created");
  }
  Cleanup.Release();
  CheckReadBack(Target.Dir, Shown, Image, IdOfFile(Opened));
}

// Result says whether the variable already held Image (nothing is written
// then) and whether the immutable flag was lifted and set again.
void ReplaceVariable(const LiveTarget &Target, const Bytes &Image, LiveWrite &Result) {
  const StoredFile &Old = *Target.Old;
  const Bytes OldImage = FileImage(Old.Data, *Old.Attributes);
  const std::string &Path = Target.Path;
  const std::string Shown = ShownPath(Path);
  // Opened as the file that was read, neither following a link nor waiting
  // on a FIFO put there since; every later look goes through this handle.
  const UniqueFd Handle(open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (Handle.Get() < 0) {
    throw ToolError(kExitBadInput, Shown + ": " + ErrnoText(errno) + "; nothing written");
  }
  struct stat Opened;
  if (fstat(Handle.Get(), &Opened) != 0 || !(IdOfFile(Opened) == Old.Id)) {
    ChangedSinceRead(Shown);
  }
  CheckVariableFile(Path, Opened);
  LockAgainstWriters(Handle.Get(), Shown);
  if (ReadThrough(Handle.Get(), Shown) != OldImage) {
    ChangedSinceRead(Shown);
  }
  if (OldImage == Image) {
    Result.Unchanged = true;
    return;
  }
  const bool Efivarfs = OnEfivarfs(Handle.Get());
  ImmutableLift Lift(Handle.Get(), Shown);
  // The flag lifted, the file opens for writing; the handle must lead to
  // the file checked, not to one put at the name since.
  const UniqueFd Writer(open(Path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (Writer.Get() < 0) {
    throw ToolError(kExitBadInput, Shown + ": " + ErrnoText(errno) + "; nothing written, the variable is as it was");
  }
  struct stat Opening;
  if (fstat(Writer.Get(), &Opening) != 0 || !(IdOfFile(Opening) == IdOfFile(Opened))) {
    throw ToolError(kExitBadInput,
                    Shown + ": another file took the variable's name while it was being written; nothing written");
  }

  // efivarfs takes the attributes and the data in one write and hands them
  // to the firmware as one SetVariable: it happens whole or not at all.
  ssize_t Written = 0;
  const std::string Reason = WriteOnce(Writer.Get(), Image, Written);
  if (!Reason.empty()) {
    if (!Efivarfs && Written > 0) {
      // A plain file may have taken part of it: put back the old bytes it
      // lost, and cut off what grew past its old end.
      const size_t Lost = std::min(static_cast<size_t>(Written), OldImage.size());
      if (pwrite(Writer.Get(), OldImage.data(), Lost, 0) != static_cast<ssize_t>(Lost) ||
          (static_cast<size_t>(Written) > OldImage.size() &&
           ftruncate(Writer.Get(), static_cast<off_t>(OldImage.size())) != 0)) {
        throw ToolError(kExitBadInput, Shown + ": write failed: " + Reason +
                                           "; putting the old variable back failed too: " + ErrnoText(errno));
      }
    }
    // Say what is there now, not what ought to be.
    std::optional<StoredFile> Now;
    try {
      Now = ReadLiveVariable(Target.Dir);
    } catch (const ToolError &) {
    }
    const bool AsItWas = Now && FileImage(Now->Data, *Now->Attributes) == OldImage;
    throw ToolError(kExitBadInput, Shown + ": write failed: " + Reason +
                                       (AsItWas ? "; the variable is as it was"
                                                : "; the variable no longer reads as it was: check it"));
  }
  if (!Efivarfs && OldImage.size() > Image.size() && ftruncate(Writer.Get(), static_cast<off_t>(Image.size())) != 0) {
    throw ToolError(kExitBadInput, Shown + ": cannot cut the file to its new size: " + ErrnoText(errno));
  }
  if (Lift.Lifted()) {
    const int Error = Lift.Restore();
    if (Error != 0) {
      throw ToolError(kExitBadInput,
                      Shown + ": written, but the immutable flag could not be set again: " + ErrnoText(Error));
    }
    Result.ImmutableRestored = true;
  }
  CheckReadBack(Target.Dir, Shown, Image, IdOfFile(Opened));
}

}  // namespace

LiveWrite CommitLiveWrite(const LiveTarget &Target, const Bytes &Record) {
  if (Record.size() != kRecordSize) {
    throw std::logic_error("a settings record is " + std::to_string(kRecordSize) + " bytes");
  }
  LiveWrite Result;
  Result.Path = Target.Path;
  Result.Created = !Target.Old;
  Result.Attributes = Target.Attributes;
  const Bytes Image = FileImage(Record, Result.Attributes);
  if (!Target.Old) {
    CreateVariable(Target, Image);
  } else {
    ReplaceVariable(Target, Image, Result);
  }
  return Result;
}

}  // namespace tool

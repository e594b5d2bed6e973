// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FileIo.h"

#include "Printable.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace tool {

namespace {

// Works on the text alone: "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string Folder(const std::string &Path) {
  const size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) {
    return ".";
  }
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

[[noreturn]] void Fail(const std::string &Path, bool Output, const std::string &Why) {
  throw ToolError(kExitBadInput, DisplayName(Path, Output) + ": " + Why);
}

// Standard output through write(2), the first error kept: an ostream
// forgets errno, and a message must say why the output was lost.
class OutputBuffer : public std::streambuf {
 public:
  OutputBuffer() { setp(Buffer_, Buffer_ + sizeof(Buffer_)); }
  int Error() const { return Error_; }

 protected:
  int_type overflow(int_type C) override {
    if (!Drain()) {
      return traits_type::eof();
    }
    // overflow may be called with eof, which asks for a drain but brings no character to store.
    if (!traits_type::eq_int_type(C, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(C);
      pbump(1);
    }
    return traits_type::not_eof(C);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    const size_t Size = static_cast<size_t>(pptr() - pbase());
    // Resetting the pointers leaves the bytes in Buffer_ for the write below. After a first error
    // later text is dropped here, and Error_ keeps the original reason.
    setp(Buffer_, Buffer_ + sizeof(Buffer_));
    if (Error_ == 0 && Size != 0 && !WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t *>(Buffer_), Size)) {
      Error_ = errno;
    }
    return Error_ == 0;
  }
  char Buffer_[8192];
  int Error_ = 0;
};

OutputBuffer *gOutput = nullptr;

// What an ending signal undoes; written only with the signals blocked or
// in one store, read by the handler.
const char *volatile gRemoveOnSignal = nullptr;
volatile int gFlagsFd = -1;
volatile int gFlags = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t EndingSet() {
  sigset_t Set;
  sigemptyset(&Set);
  for (const int Signal : kEndingSignals) {
    sigaddset(&Set, Signal);
  }
  return Set;
}

// Only async-signal-safe calls. The disposition is reset on entry and the
// signal not deferred, so raising it again ends the process by it.
void EndBySignal(int Signal) {
  if (gRemoveOnSignal != nullptr) {
    unlink(gRemoveOnSignal);
  }
  if (gFlagsFd >= 0) {
    int Flags = gFlags;
    ioctl(gFlagsFd, FS_IOC_SETFLAGS, &Flags);
  }
  raise(Signal);
}

// The rule the kernel applies to open() in a shared folder such as /tmp
// (fs.protected_symlinks): a link there is followed only when it is the
// caller's or the folder owner's. The replace resolves links itself, so it
// applies the rule itself; else anyone could plant a link where a user
// writes and have the user's file replaced.
bool LinkMayBeFollowed(const std::string &Path, const struct stat &Link) {
  struct stat Dir;
  if (stat(Folder(Path).c_str(), &Dir) != 0) {
    // A folder that cannot be examined counts as a no.
    return false;
  }
  // Only a folder both sticky and writable by others, such as one of mode 1777, is shared. In one
  // owned by root, user 1000 may follow links owned by 1000 or root, but not one owned by user
  // 1001.
  const bool Shared = (Dir.st_mode & S_ISVTX) != 0 && (Dir.st_mode & S_IWOTH) != 0;
  return !Shared || Link.st_uid == geteuid() || Link.st_uid == Dir.st_uid;
}

void WriteThrough(const std::string &Path, const std::string &Target, const Bytes &Data) {
  // There is no O_CREAT or O_TRUNC: the target exists already and is written to, not replaced.
  const int Fd = open(Target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (Fd < 0) {
    Fail(Path, true, "cannot open for writing: " + ErrnoText(errno));
  }
  struct stat Info;
  // The caller examined the path by name, and something else may have taken that name since. The
  // open descriptor settles what is really written to.
  if (fstat(Fd, &Info) != 0 || !(S_ISFIFO(Info.st_mode) || S_ISCHR(Info.st_mode))) {
    close(Fd);
    Fail(Path, true, "changed while it was being opened; nothing written");
  }
  const bool Written = WriteAll(Fd, Data.data(), Data.size());
  // close may overwrite errno, so the write's error is saved first; a close error is reported only
  // when the write itself went well.
  const int Error = errno;
  if (close(Fd) != 0 && Written) {
    Fail(Path, true, "write failed: " + ErrnoText(errno));
  }
  if (!Written) {
    Fail(Path, true, "write failed: " + ErrnoText(Error));
  }
}

// Existing: the file being replaced, whose mode and owner the new one takes.
void ReplaceAtomically(const std::string &Path, const std::string &Target, const Bytes &Data,
                       const struct stat *Existing) {
  const std::string Dir = Folder(Target);
  std::string Temp = Target + ".XXXXXX";
  SignalCleanup Cleanup;
  int Fd;
  {
    const EndingSignalsBlocked Blocked;
    Fd = mkostemp(Temp.data(), O_CLOEXEC);
    if (Fd >= 0) {
      Cleanup.RemoveFile(Temp.c_str());
    }
  }
  if (Fd < 0) {
    const int Error = errno;
    struct stat DirInfo;
    if (stat(Dir.c_str(), &DirInfo) != 0) {
      Fail(Path, true, "folder '" + Dir + "' " + (errno == ENOENT ? "does not exist" : ErrnoText(errno)));
    }
    if (!S_ISDIR(DirInfo.st_mode)) {
      Fail(Path, true, "'" + Dir + "' is not a folder");
    }
    Fail(Path, true, "cannot create a file in folder '" + Dir + "': " + ErrnoText(Error));
  }
  auto Abandon = [&](const std::string &What, int Error) {
    close(Fd);
    unlink(Temp.c_str());
    Fail(Path, true, What + ": " + ErrnoText(Error));
  };
  if (!WriteAll(Fd, Data.data(), Data.size())) {
    Abandon("write failed", errno);
  }
  mode_t Mode;
  if (Existing != nullptr) {
    // Owner first: a change of owner clears the set-id bits that fchmod
    // then puts back. Where the caller may not keep the owner, the group
    // may still be kept; where neither, the file becomes the caller's.
    if (fchown(Fd, Existing->st_uid, Existing->st_gid) != 0) {
      (void)!fchown(Fd, static_cast<uid_t>(-1), Existing->st_gid);
    }
    Mode = Existing->st_mode & 07777;
  } else {
    const mode_t Mask = umask(0);
    umask(Mask);
    Mode = 0666 & ~Mask;
  }
  if (fchmod(Fd, Mode) != 0) {
    Abandon("cannot set the mode", errno);
  }
  if (fsync(Fd) != 0) {
    Abandon("write failed", errno);
  }
  if (close(Fd) != 0) {
    const int Error = errno;
    unlink(Temp.c_str());
    Fail(Path, true, "write failed: " + ErrnoText(Error));
  }
  if (rename(Temp.c_str(), Target.c_str()) != 0) {
    const int Error = errno;
    unlink(Temp.c_str());
    Fail(Path, true, "cannot put the new file in place: " + ErrnoText(Error));
  }
  Cleanup.Release();
  // The rename lasts only once the folder is on disk too.
  const int DirFd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd >= 0) {
    fsync(DirFd);
    close(DirFd);
  }
}

}  // namespace

std::string ErrnoText(int Error) { return std::strerror(Error); }

// Device and inode together identify a file whatever path led to it, so a second hard link to an
// input gives the same id.
FileId IdOfFile(const struct stat &Info) { return FileId{Info.st_dev, Info.st_ino, true}; }

UniqueFd::~UniqueFd() {
  // A negative value stands for no descriptor.
  if (Value_ >= 0) {
    close(Value_);
  }
}

// The mode bits alone decide for root, who may write anything: a file
// nobody may write is meant to stay as it is.
bool CallerMayWrite(const std::string &Path, const struct stat &Info, int *Error) {
  // For root, mode 0444 is refused and 0200 allowed. Error means something only when the result is
  // false.
  if (geteuid() == 0) {
    *Error = EACCES;
    return (Info.st_mode & 0222) != 0;
  }
  // AT_EACCESS checks the effective ids, by which an open would be judged, instead of the real
  // ones.
  if (faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) != 0) {
    *Error = errno;
    return false;
  }
  return true;
}

std::string ModeRefusal(const struct stat &Info, int Error) {
  char Mode[8];
  std::snprintf(Mode, sizeof(Mode), "%04o", static_cast<unsigned>(Info.st_mode & 07777));
  return "mode " + std::string(Mode) + ": " + ErrnoText(Error);
}

void PrepareProcess() {
  for (int Fd = STDIN_FILENO; Fd <= STDERR_FILENO; Fd++) {
    if (fcntl(Fd, F_GETFD) < 0 && errno == EBADF) {
      // The lowest free number is Fd itself: the ones below are open.
      const int Held = open("/dev/null", (Fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
      if (Held >= 0 && Held != Fd) {
        dup2(Held, Fd);
        close(Held);
      }
    }
  }
  signal(SIGXFSZ, SIG_IGN);
  for (const int Signal : kEndingSignals) {
    struct sigaction Old;
    // An ignored signal stays ignored (nohup).
    if (sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction Action {};
    Action.sa_handler = EndBySignal;
    Action.sa_flags = SA_RESETHAND | SA_NODEFER;
    Action.sa_mask = EndingSet();
    sigdelset(&Action.sa_mask, Signal);
    sigaction(Signal, &Action, nullptr);
  }
  // Never destroyed: std::cout is flushed at exit, after static destructors.
  gOutput = new OutputBuffer;
  std::cout.rdbuf(gOutput);
}

void SignalCleanup::RemoveFile(const char *Path) {
  gRemoveOnSignal = Path;
  File_ = true;
}

void SignalCleanup::RestoreFlags(int Fd, int Flags) {
  // The flags before the descriptor: the handler never pairs an old
  // descriptor with new flags.
  gFlagsFd = -1;
  gFlags = Flags;
  gFlagsFd = Fd;
  Flags_ = true;
}

void SignalCleanup::Release() {
  if (File_) {
    gRemoveOnSignal = nullptr;
    File_ = false;
  }
  if (Flags_) {
    gFlagsFd = -1;
    Flags_ = false;
  }
}

EndingSignalsBlocked::EndingSignalsBlocked() {
  const sigset_t Set = EndingSet();
  sigprocmask(SIG_BLOCK, &Set, &Before_);
}

EndingSignalsBlocked::~EndingSignalsBlocked() { sigprocmask(SIG_SETMASK, &Before_, nullptr); }

std::string FinishStandardOutput() {
  std::cout.flush();
  // The buffer's error is asked first because it carries a reason; the stream's state is the
  // fallback. An empty result means success.
  if (gOutput != nullptr && gOutput->Error() != 0) {
    return ErrnoText(gOutput->Error());
  }
  return std::cout ? "" : "the output stream failed";
}

std::string DisplayName(const std::string &Path, bool Output) {
  if (Path == kStdStream) {
    return Output ? "standard output" : "standard input";
  }
  return Path.empty() ? "''" : ShownPath(Path);
}

bool WriteAll(int Fd, const uint8_t *Data, size_t Size) {
  size_t Done = 0;
  while (Done < Size) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. When it
    // returns false, errno is still that of the failed write, which callers turn into text.
    const ssize_t N = write(Fd, Data + Done, Size - Done);
    if (N < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    Done += static_cast<size_t>(N);
  }
  return true;
}

InputFile ReadBounded(const std::string &Path, size_t Limit, const std::string &TooLarge) {
  InputFile File{Path, {}, {}};
  if (Path.empty()) {
    Fail(Path, false, "an empty name names no file");
  }
  const bool Stdin = Path == kStdStream;
  const int Fd = Stdin ? STDIN_FILENO : open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (Fd < 0) {
    Fail(Path, false, ErrnoText(errno));
  }
  auto Finish = [&]() {
    // Standard input was not opened here, so it is left open.
    if (!Stdin) {
      close(Fd);
    }
  };
  struct stat Info;
  if (fstat(Fd, &Info) != 0) {
    const int Error = errno;
    Finish();
    Fail(Path, false, ErrnoText(Error));
  }
  // Taken from the open descriptor, so it also identifies a file redirected to standard input.
  File.Id = IdOfFile(Info);
  if (S_ISDIR(Info.st_mode)) {
    Finish();
    Fail(Path, false, "is a folder, not a file");
  }
  // A regular file says its size: a file too large is refused unread.
  if (S_ISREG(Info.st_mode) && static_cast<uintmax_t>(Info.st_size) > Limit) {
    Finish();
    Fail(Path, false, std::to_string(Info.st_size) + " bytes, " + TooLarge);
  }
  // One byte beyond the limit is asked for, because a pipe does not tell its size ahead. With a
  // limit of 10, an input of 10 bytes passes and an 11th byte gets it refused.
  File.Data.resize(Limit + 1);
  size_t Done = 0;
  while (Done < File.Data.size()) {
    const ssize_t N = read(Fd, File.Data.data() + Done, File.Data.size() - Done);
    if (N < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int Error = errno;
      Finish();
      Fail(Path, false, "read error: " + ErrnoText(Error));
    }
    if (N == 0) {
      break;
    }
    Done += static_cast<size_t>(N);
  }
  Finish();
  if (Done > Limit) {
    Fail(Path, false, "more than " + std::to_string(Limit) + " bytes, " + TooLarge);
  }
  File.Data.resize(Done);
  return File;
}

std::optional<int> NamedDescriptor(const std::string &Path) {
  if (Path == kStdStream || Path == "/dev/stdout") {
    return STDOUT_FILENO;
  }
  if (Path == "/dev/stderr") {
    return STDERR_FILENO;
  }
  for (const std::string Folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (Path.rfind(Folder, 0) != 0) {
      continue;
    }
    // A number as the kernel names descriptors: decimal, no leading zero.
    const std::string Number = Path.substr(Folder.size());
    if (Number.empty() || Number.size() > 9 || (Number.size() > 1 && Number[0] == '0') ||
        Number.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::stoi(Number);
  }
  return std::nullopt;
}

void WriteOutput(const std::string &Path, const Bytes &Data, const std::vector<FileId> &Inputs, SameFile Same) {
  if (Path.empty()) {
    Fail(Path, true, "an empty name names no file");
  }
  if (const std::optional<int> Fd = NamedDescriptor(Path)) {
    // Where the descriptor stands: the shell opened it, to append or not,
    // and what it writes next comes after.
    std::cout.flush();  // what the command printed before comes first
    struct stat Info;
    if (Same == SameFile::Refuse && fstat(*Fd, &Info) == 0 && S_ISREG(Info.st_mode)) {
      for (const FileId &Input : Inputs) {
        if (Input == IdOfFile(Info)) {
          Fail(Path, true, "is the command's own input; nothing written");
        }
      }
    }
    if (!WriteAll(*Fd, Data.data(), Data.size())) {
      Fail(Path, true, "write failed: " + ErrnoText(errno));
    }
    return;
  }

  struct stat Link;
  if (lstat(Path.c_str(), &Link) != 0) {
    if (errno != ENOENT) {
      Fail(Path, true, ErrnoText(errno));
    }
    if (Path.back() == '/') {
      Fail(Path, true, "names a folder that does not exist; give the name of a file");
    }
    ReplaceAtomically(Path, Path, Data, nullptr);
    return;
  }

  std::string Target = Path;
  if (S_ISLNK(Link.st_mode)) {
    if (!LinkMayBeFollowed(Path, Link)) {
      Fail(Path, true,
           "is a symbolic link of another user in a shared sticky folder; not followed (write to the file itself)");
    }
    char *Resolved = realpath(Path.c_str(), nullptr);
    if (Resolved == nullptr) {
      Fail(Path, true, "is a symbolic link to a file that does not exist (" + ErrnoText(errno) + "); not followed");
    }
    Target = Resolved;
    std::free(Resolved);
  }
  struct stat Info;
  if (stat(Target.c_str(), &Info) != 0) {
    Fail(Path, true, ErrnoText(errno));
  }
  if (Same == SameFile::Refuse) {
    for (const FileId &Input : Inputs) {
      if (Input == IdOfFile(Info)) {
        Fail(Path, true, "is the command's own input; write the result to another file");
      }
    }
  }
  if (S_ISDIR(Info.st_mode)) {
    Fail(Path, true, "is a folder; give the name of a file");
  }
  if (S_ISFIFO(Info.st_mode) || S_ISCHR(Info.st_mode)) {
    WriteThrough(Path, Target, Data);
    return;
  }
  if (!S_ISREG(Info.st_mode)) {
    Fail(Path, true, "is neither a regular file, a FIFO nor a character device; not written");
  }
  int Error = 0;
  if (!CallerMayWrite(Target, Info, &Error)) {
    Fail(Path, true, "may not be written (" + ModeRefusal(Info, Error) + "); not replaced");
  }
  ReplaceAtomically(Path, Target, Data, &Info);
}

}  // namespace tool

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Preloaded (LD_PRELOAD) into a program under test: stops it with SIGSTOP
// just before one chosen call on one chosen file, so that a test can act in
// that window (run a second writer, swap the file, send a signal) and then
// let it go on with SIGCONT. TOOL_STOP_AT="CALL:NAME:N" picks the Nth CALL
// (open or write) on a path that contains NAME; a write's path is the one
// its descriptor leads to.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct StopPlan {
  std::string Call, Name;
  int Left = 0;  // calls that match before the one that stops
};

StopPlan &Plan() {
  static StopPlan Plan = [] {
    StopPlan P;
    const char *Text = std::getenv("TOOL_STOP_AT");
    if (Text == nullptr) {
      return P;
    }
    const std::string Wanted = Text;
    const size_t First = Wanted.find(':'), Last = Wanted.rfind(':');
    if (First == std::string::npos || First == Last) {
      return P;
    }
    P.Call = Wanted.substr(0, First);
    P.Name = Wanted.substr(First + 1, Last - First - 1);
    P.Left = std::atoi(Wanted.c_str() + Last + 1);
    return P;
  }();
  return Plan;
}

void StopBefore(const char *Call, const char *Path) {
  StopPlan &P = Plan();
  if (P.Left <= 0 || P.Call != Call || Path == nullptr || std::strstr(Path, P.Name.c_str()) == nullptr) {
    return;
  }
  if (--P.Left == 0) {
    raise(SIGSTOP);
  }
}

template <typename Function>
Function Next(const char *Name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, Name));
}

mode_t ModeOf(int Flags, va_list Args) {
  return (Flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(Args, int)) : 0;
}

}  // namespace

extern "C" {

// Interposes the C library's own function, whose header names the parameters otherwise.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
int open(const char *Path, int Flags, ...) {
  va_list Args;
  va_start(Args, Flags);
  const mode_t Mode = ModeOf(Flags, Args);
  va_end(Args);
  StopBefore("open", Path);
  static const auto Real = Next<int (*)(const char *, int, ...)>("open");
  return Real(Path, Flags, Mode);
}

// Interposes the C library's own function, whose header names the parameters otherwise.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
int open64(const char *Path, int Flags, ...) {
  va_list Args;
  va_start(Args, Flags);
  const mode_t Mode = ModeOf(Flags, Args);
  va_end(Args);
  StopBefore("open", Path);
  static const auto Real = Next<int (*)(const char *, int, ...)>("open64");
  return Real(Path, Flags, Mode);
}

// Interposes the C library's own function, whose header names the parameters otherwise.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
ssize_t write(int Fd, const void *Data, size_t Size) {
  if (Plan().Left > 0 && Plan().Call == "write") {
    char Link[64], Target[4096];
    std::snprintf(Link, sizeof(Link), "/proc/self/fd/%d", Fd);
    const ssize_t Length = readlink(Link, Target, sizeof(Target) - 1);
    if (Length > 0) {
      Target[Length] = '\0';
      StopBefore("write", Target);
    }
  }
  static const auto Real = Next<ssize_t (*)(int, const void *, size_t)>("write");
  return Real(Fd, Data, Size);
}

}  // extern "C"

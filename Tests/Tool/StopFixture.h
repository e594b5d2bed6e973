// SPDX-License-Identifier: BSD-2-Clause-Patent
// A tool run in the background, optionally stopped by the preloaded shim
// (Shim/StopAt.cpp) just before a chosen call, so that a test can act in
// that window: run a second writer, swap the file, send a signal.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "ToolHarness.h"

namespace tooltest {

class BackgroundRun {
 public:
  // StopAt: "CALL:NAME:N" (open or write; the Nth such call on a path that
  // holds NAME), or "" to run without a stop. IgnoreHangup starts it as
  // nohup does.
  BackgroundRun(const ToolSession &Session, const std::vector<std::string> &Args, const std::string &StopAt,
                const std::string &Tag, bool IgnoreHangup = false)
      : OutPath_(Session.Path(".out-" + Tag)), ErrPath_(Session.Path(".err-" + Tag)) {
    std::vector<std::string> Argv = {SETTINGS_TOOL_PATH};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<std::string> Env;
    for (char **E = environ; *E != nullptr; E++) {
      const std::string Entry = *E;
      if (Entry.rfind("LD_PRELOAD=", 0) != 0 && Entry.rfind("TOOL_STOP_AT=", 0) != 0 &&
          Entry.rfind("ASAN_OPTIONS=", 0) != 0) {
        Env.push_back(Entry);
      }
    }
    if (!StopAt.empty()) {
      Env.push_back(std::string("LD_PRELOAD=") + SETTINGS_STOP_SHIM);
      Env.push_back("TOOL_STOP_AT=" + StopAt);
      // A sanitizer build's runtime wants to be first; the shim is.
      const char *Asan = getenv("ASAN_OPTIONS");
      Env.push_back(std::string("ASAN_OPTIONS=") + (Asan != nullptr ? std::string(Asan) + ":" : "") +
                    "verify_asan_link_order=0");
    }
    std::vector<char *> ArgP, EnvP;
    for (std::string &A : Argv) ArgP.push_back(A.data());
    for (std::string &E : Env) EnvP.push_back(E.data());
    ArgP.push_back(nullptr);
    EnvP.push_back(nullptr);
    Pid_ = fork();
    if (Pid_ == 0) {
      const int In = open("/dev/null", O_RDONLY);
      const int Out = open(OutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int Err = open(ErrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (In < 0 || Out < 0 || Err < 0 || dup2(In, 0) < 0 || dup2(Out, 1) < 0 || dup2(Err, 2) < 0) {
        _exit(126);
      }
      if (IgnoreHangup) {
        signal(SIGHUP, SIG_IGN);
      }
      alarm(60);
      execve(ArgP[0], ArgP.data(), EnvP.data());
      _exit(127);
    }
  }
  ~BackgroundRun() {
    if (Pid_ > 0 && !Done_) {
      kill(Pid_, SIGKILL);
      waitpid(Pid_, nullptr, 0);
    }
  }
  BackgroundRun(const BackgroundRun &) = delete;
  BackgroundRun &operator=(const BackgroundRun &) = delete;

  pid_t Pid() const { return Pid_; }

  // Waits until the run stops at its call; false when it ended first (its
  // result is then what Finish gives).
  bool WaitStopped() {
    int Status = 0;
    if (waitpid(Pid_, &Status, WUNTRACED) != Pid_) {
      return false;
    }
    if (WIFSTOPPED(Status)) {
      return true;
    }
    Collect(Status);
    return false;
  }

  // Waits until the run has ended or waits for a file lock another holds
  // (as /proc/locks lists its waiters); true when it has ended.
  bool WaitEndedOrBlocked() {
    const std::string Waiter = "-> FLOCK";
    for (;;) {
      int Status = 0;
      if (waitpid(Pid_, &Status, WNOHANG) == Pid_) {
        Collect(Status);
        return true;
      }
      std::ifstream Locks("/proc/locks");
      std::string Line;
      while (std::getline(Locks, Line)) {
        if (Line.find(Waiter) != std::string::npos &&
            Line.find(" " + std::to_string(Pid_) + " ") != std::string::npos) {
          return false;
        }
      }
      usleep(2000);
    }
  }

  // Sends Signal (if any), lets a stopped run go on, and waits for its end.
  ToolResult Finish(int Signal = 0) {
    if (!Done_) {
      if (Signal != 0) {
        kill(Pid_, Signal);
      }
      kill(Pid_, SIGCONT);
      int Status = 0;
      waitpid(Pid_, &Status, 0);
      Collect(Status);
    }
    return Result_;
  }

 private:
  void Collect(int Status) {
    Done_ = true;
    Result_.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    Result_.Out = Slurp(OutPath_);
    Result_.Err = Slurp(ErrPath_);
    std::filesystem::remove(OutPath_);
    std::filesystem::remove(ErrPath_);
  }

  std::string OutPath_, ErrPath_;
  pid_t Pid_ = -1;
  bool Done_ = false;
  ToolResult Result_;
};

}  // namespace tooltest

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs settings-tool (and settings-sim) as a user would: arguments in, exit status, standard
// output and standard error out, files in a scratch folder of each test.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tooltest {

using Bytes = std::vector<uint8_t>;
using Json = nlohmann::json;

struct ToolResult {
  int Status = -1;  // the exit status, or 128 + the signal that ended the program
  std::string Out, Err;
};

// How a program is started: its standard input, where its standard output
// goes, and the limits of the process.
struct RunOptions {
  std::string Stdin = "/dev/null";
  // Empty: captured into ToolResult::Out; kClosed: no standard output at
  // all; otherwise the file opened for it (/dev/full).
  std::string Stdout;
  std::optional<rlim_t> FileLimit;  // RLIMIT_FSIZE, as a quota or a full disk would stop a write
  unsigned Seconds = 120;           // then SIGALRM ends a program that hangs
};
inline constexpr const char *kClosed = "(closed)";

inline std::string Slurp(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

inline Bytes ReadBytes(const std::filesystem::path &Path) {
  const std::string Text = Slurp(Path);
  return Bytes(Text.begin(), Text.end());
}

inline void WriteBytes(const std::filesystem::path &Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

inline uint64_t Le(const Bytes &Data, size_t Offset, size_t Size) {
  uint64_t Value = 0;
  for (size_t I = 0; I < Size; I++) {
    Value |= static_cast<uint64_t>(Data.at(Offset + I)) << (8 * I);
  }
  return Value;
}

inline void PutLe(Bytes &Data, size_t Offset, size_t Size, uint64_t Value) {
  for (size_t I = 0; I < Size; I++) {
    Data.at(Offset + I) = static_cast<uint8_t>(Value >> (8 * I));
  }
}

// The programs and documents under test: the build's own, or those that
// another build installed (a package's, unpacked) where the variable of the
// same name in the environment says.
inline std::string Given(const char *Variable, const char *Built) {
  const char *Value = std::getenv(Variable);
  return Value != nullptr && Value[0] != '\0' ? std::string(Value) : std::string(Built);
}
inline std::string ToolPath() { return Given("SETTINGS_TOOL_PATH", SETTINGS_TOOL_PATH); }
inline std::string SimPath() { return Given("SETTINGS_SIM_PATH", SETTINGS_SIM_PATH); }
// The manual pages and bash completions, as <program>.1 and <program>.bash.
inline std::filesystem::path DocsDir() { return Given("SETTINGS_TOOL_DOCS_DIR", SETTINGS_TOOL_DOCS_DIR); }

// The binary and a scratch folder of its own, for any fixture.
class ToolSession {
 public:
  ToolSession() {
    char Template[] = "/tmp/settings-tool-test.XXXXXX";
    if (mkdtemp(Template) == nullptr) {
      throw std::runtime_error("cannot make a scratch folder");
    }
    Dir = Template;
  }
  ~ToolSession() { std::filesystem::remove_all(Dir); }
  ToolSession(const ToolSession &) = delete;
  ToolSession &operator=(const ToolSession &) = delete;

  std::string Path(const std::string &Name) const { return (Dir / Name).string(); }

  ToolResult Tool(const std::vector<std::string> &Args, const std::string &Stdin = "/dev/null") const {
    return Run(ToolPath(), Args, RunOptions{Stdin});
  }
  ToolResult Sim(const std::vector<std::string> &Args, const std::string &Stdin = "/dev/null") const {
    return Run(SimPath(), Args, RunOptions{Stdin});
  }

  ToolResult Run(const std::string &Binary, const std::vector<std::string> &Args, const RunOptions &Options) const {
    std::vector<std::string> Argv = {Binary};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char *> Pointers;
    Pointers.reserve(Argv.size() + 1);
    for (std::string &Arg : Argv) {
      Pointers.push_back(Arg.data());
    }
    Pointers.push_back(nullptr);
    const std::string OutPath = (Dir / ".stdout").string(), ErrPath = (Dir / ".stderr").string();
    ToolResult Result;
    const pid_t Pid = fork();
    if (Pid < 0) {
      ADD_FAILURE() << "cannot start " << Binary;
      return Result;
    }
    if (Pid == 0) {
      // Only what is safe between fork and exec: the streams, the limits.
      auto Place = [](int Fd, const char *Path, int Flags) {
        const int Opened = open(Path, Flags, 0644);
        if (Opened < 0 || dup2(Opened, Fd) < 0) {
          _exit(126);
        }
        if (Opened != Fd) {
          close(Opened);
        }
      };
      Place(0, Options.Stdin.c_str(), O_RDONLY);
      if (Options.Stdout == kClosed) {
        close(1);
      } else {
        Place(1, Options.Stdout.empty() ? OutPath.c_str() : Options.Stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      }
      Place(2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      if (Options.FileLimit) {
        const rlimit Bound{*Options.FileLimit, *Options.FileLimit};
        setrlimit(RLIMIT_FSIZE, &Bound);
      }
      alarm(Options.Seconds);
      execv(Pointers[0], Pointers.data());
      _exit(127);
    }
    int WaitStatus = 0;
    waitpid(Pid, &WaitStatus, 0);
    Result.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
    Result.Out = Slurp(OutPath);
    Result.Err = Slurp(ErrPath);
    std::filesystem::remove(OutPath);
    std::filesystem::remove(ErrPath);
    return Result;
  }

  // Runs a command that must succeed and print JSON.
  Json ToolJson(const std::vector<std::string> &Args) const {
    const ToolResult R = Tool(Args);
    EXPECT_EQ(R.Status, 0) << R.Err;
    return Json::parse(R.Out, nullptr, false);
  }

  // The record the tool's defaults command writes (its bytes are checked
  // against the documented image in DefaultsTest).
  Bytes Defaults(const std::string &Pin60 = "none") const {
    const std::string File = Path("defaults-" + Pin60 + ".bin");
    const ToolResult R = Tool({"defaults", "-o", File, "--pin60", Pin60});
    EXPECT_EQ(R.Status, 0) << R.Err;
    return ReadBytes(File);
  }

  std::string Store(const std::string &Name, const Bytes &Data) const {
    WriteBytes(Path(Name), Data);
    return Path(Name);
  }

  // Names in the scratch folder, the tool's own output files included.
  std::vector<std::string> Listing() const {
    std::vector<std::string> Names;
    for (const auto &Entry : std::filesystem::directory_iterator(Dir)) {
      Names.push_back(Entry.path().filename().string());
    }
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  std::filesystem::path Dir;
};

class ToolTest : public ::testing::Test, public ToolSession {};

constexpr size_t kRecordSize = 1663;

}  // namespace tooltest

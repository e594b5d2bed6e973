// SPDX-License-Identifier: BSD-2-Clause-Patent
// The live variable's folder for the tests: a plain folder in the scratch
// folder that stands in for an efivarfs mount.
#pragma once

#include <linux/fs.h>
#include <sys/ioctl.h>

#include "ToolHarness.h"

namespace tooltest {

// The file efivarfs shows the variable as: name, dash, GUID in lower case.
constexpr const char *kVariableFile = "UlxSetupRqw-3a997502-647a-4c82-998e-52ef9486a247";

inline Bytes WithAttributes(uint32_t Attributes, const Bytes &Record) {
  Bytes File(4);
  PutLe(File, 0, 4, Attributes);
  File.insert(File.end(), Record.begin(), Record.end());
  return File;
}

inline bool Has(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

class LiveVariableTest : public ToolTest {
 public:
  void SetUp() override {
    ToolTest::SetUp();
    Record = Defaults();
    std::filesystem::create_directory(Path("efivars"));
    Variable = Path("efivars/") + kVariableFile;
    Live = "--efivarfs=" + Path("efivars");
  }
  // A plain folder stands in for efivarfs, and says so: wherever Live is
  // given, --plain-folder goes with it.
  ToolResult Tool(std::vector<std::string> Args, const std::string &Stdin = "/dev/null") const {
    if (std::find(Args.begin(), Args.end(), Live) != Args.end()) {
      Args.push_back("--plain-folder");
    }
    return ToolSession::Tool(Args, Stdin);
  }
  void TearDown() override {
    // The scratch folder cannot go while a file in it is immutable.
    ClearImmutable();
  }
  void ClearImmutable() const {
    // Whatever a test left at the name: a FIFO must not make this wait.
    const int Fd = open(Variable.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (Fd >= 0) {
      int Flags = 0;
      if (ioctl(Fd, FS_IOC_GETFLAGS, &Flags) == 0 && (Flags & FS_IMMUTABLE_FL) != 0) {
        Flags &= ~FS_IMMUTABLE_FL;
        ioctl(Fd, FS_IOC_SETFLAGS, &Flags);
      }
      close(Fd);
    }
  }
  std::vector<std::string> VariableFolder() const {
    std::vector<std::string> Names;
    for (const auto &Entry : std::filesystem::directory_iterator(Path("efivars"))) {
      Names.push_back(Entry.path().filename().string());
    }
    return Names;
  }

  // The tool with the file size limit set, as a full disk or quota would
  // stop a write part way.
  ToolResult ToolWithFileLimit(const std::vector<std::string> &Args, rlim_t Limit) const {
    RunOptions Options;
    Options.FileLimit = Limit;
    std::vector<std::string> Plain = Args;
    Plain.push_back("--plain-folder");
    return ToolSession::Run(ToolPath(), Plain, Options);
  }

  Bytes Record;
  std::string Variable, Live;
};

}  // namespace tooltest

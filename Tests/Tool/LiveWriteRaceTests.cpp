// SPDX-License-Identifier: BSD-2-Clause-Patent
// A write held in its window: a second writer of the live variable, a file
// swapped in at the variable's name, a signal. The shim stops the tool just
// before the call named, the test acts, and the tool goes on.
#include <signal.h>
#include <sys/stat.h>

#include "LiveFixture.h"
#include "StopFixture.h"

namespace tooltest {
namespace {

constexpr size_t kOption7 = 40;  // 32 bits, default 1
constexpr size_t kOption8 = 44;  // 8 bits, default 0xFF

class LiveWriteRaceTest : public LiveVariableTest {
 protected:
  void SetUp() override {
    LiveVariableTest::SetUp();
    WriteBytes(Variable, WithAttributes(0x7, Record));
  }
  // The tool on the variable, stopped before the call named (see StopFixture.h).
  std::unique_ptr<BackgroundRun> Start(const std::vector<std::string> &Args, const std::string &StopAt,
                                       const std::string &Tag, bool IgnoreHangup = false) {
    std::vector<std::string> All = Args;
    if (std::find(All.begin(), All.end(), Live) != All.end()) {
      All.push_back("--plain-folder");
    }
    return std::make_unique<BackgroundRun>(*this, All, StopAt, Tag, IgnoreHangup);
  }
  std::string At(const std::string &Call, int Nth) const {
    return Call + ":" + kVariableFile + ":" + std::to_string(Nth);
  }
  // Sets the variable's immutable flag as efivarfs does; false where this
  // file system or user cannot.
  bool MakeImmutable() {
    const int Fd = open(Variable.c_str(), O_RDONLY);
    int Flags = 0;
    const bool Done = Fd >= 0 && ioctl(Fd, FS_IOC_GETFLAGS, &Flags) == 0 &&
                      (Flags |= FS_IMMUTABLE_FL, ioctl(Fd, FS_IOC_SETFLAGS, &Flags)) == 0;
    if (Fd >= 0) close(Fd);
    return Done;
  }
  bool IsImmutable() const {
    const int Fd = open(Variable.c_str(), O_RDONLY);
    int Flags = 0;
    const bool Got = Fd >= 0 && ioctl(Fd, FS_IOC_GETFLAGS, &Flags) == 0;
    if (Fd >= 0) close(Fd);
    return Got && (Flags & FS_IMMUTABLE_FL) != 0;
  }
  Bytes Stored() const {
    const Bytes File = ReadBytes(Variable);
    return Bytes(File.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(4, File.size())), File.end());
  }
};

TEST_F(LiveWriteRaceTest, AChangeMadeAfterTheReadIsNotWrittenOver) {
  // The first writer has read the variable and shown its change (or that
  // it holds the value already); before it writes, a second one writes its
  // own.
  for (const char *Change : {"7=2", "7=1"}) {
    SCOPED_TRACE(Change);
    WriteBytes(Variable, WithAttributes(0x7, Record));
    auto First = Start({"set", Live, Change}, At("open", 2), "first");
    ASSERT_TRUE(First->WaitStopped()) << First->Finish().Err;
    const ToolResult Second = Tool({"set", Live, "8=5"});
    EXPECT_EQ(Second.Status, 0) << Second.Err;
    const ToolResult R = First->Finish();
    EXPECT_EQ(R.Status, 1) << R.Out << R.Err;
    EXPECT_TRUE(Has(R.Err, "changed since it was read; nothing written")) << R.Err;
    EXPECT_FALSE(Has(R.Out, "already holds this record")) << R.Out;
    EXPECT_EQ(Le(Stored(), kOption8, 1), 5u) << "the second writer's change must stay";
    EXPECT_EQ(Le(Stored(), kOption7, 4), 1u);
  }
}

TEST_F(LiveWriteRaceTest, TwoWritersInOneWindowNeverBothSucceedWithOneChangeLost) {
  // The first writer is held just before its write(2), every check behind
  // it; the second runs until it ends or waits for the first.
  const bool Immutable = MakeImmutable();
  auto First = Start({"set", Live, "7=2"}, At("write", 1), "first");
  ASSERT_TRUE(First->WaitStopped()) << First->Finish().Err;
  auto Second = Start({"set", Live, "8=5"}, "", "second");
  Second->WaitEndedOrBlocked();
  const ToolResult A = First->Finish();
  const ToolResult B = Second->Finish();
  EXPECT_EQ(A.Status, 0) << A.Err;
  // The second either refuses, or has written after the first and kept its change.
  if (B.Status == 0) {
    EXPECT_EQ(Le(Stored(), kOption8, 1), 5u) << "the second said it wrote:\n" << B.Out;
  } else {
    EXPECT_EQ(B.Status, 1);
    EXPECT_TRUE(Has(B.Err, "changed since it was read; nothing written")) << B.Err;
    EXPECT_EQ(Le(Stored(), kOption8, 1), 0xFFu);
  }
  EXPECT_EQ(Le(Stored(), kOption7, 4), 2u) << "the first said it wrote:\n" << A.Out;
  if (Immutable) {
    EXPECT_TRUE(IsImmutable()) << "the flag must be back after both";
  }
}

TEST_F(LiveWriteRaceTest, AFileSwappedInBeforeTheWriteIsNotWritten) {
  // Between the checks and the write, another file takes the variable's
  // name (a hard link put there); it must not receive the record.
  const std::string Victim = Store("victim.txt", Bytes{'k', 'e', 'e', 'p'});
  auto Writer = Start({"set", Live, "7=2"}, At("open", 3), "writer");
  ASSERT_TRUE(Writer->WaitStopped()) << Writer->Finish().Err;
  const std::string Placed = Path("efivars/placed");
  ASSERT_EQ(link(Victim.c_str(), Placed.c_str()), 0);
  ASSERT_EQ(rename(Placed.c_str(), Variable.c_str()), 0);
  const ToolResult R = Writer->Finish();
  EXPECT_EQ(R.Status, 1) << R.Out << R.Err;
  EXPECT_TRUE(Has(R.Err, "nothing written")) << R.Err;
  EXPECT_EQ(ReadBytes(Victim), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(LiveWriteRaceTest, ASignalInTheWindowCleansUpAndEndsTheToolBySignal) {
  // A write held before its write(2) receives the signal: the temporary
  // file beside OUT goes, the immutable flag comes back, the old bytes
  // stay, and the tool dies by the signal, as its caller expects.
  const std::string Out = Store("out.bin", Bytes{'o', 'l', 'd'});
  const std::string In = Store("in.bin", Record);
  for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(Signal));
    {
      auto Writer = Start({"set", In, "7=2", "-o", Out}, "write:out.bin.:1", "file");
      ASSERT_TRUE(Writer->WaitStopped()) << Writer->Finish().Err;
      const ToolResult R = Writer->Finish(Signal);
      EXPECT_EQ(R.Status, 128 + Signal) << R.Err;
      EXPECT_EQ(ReadBytes(Out), (Bytes{'o', 'l', 'd'}));
      std::vector<std::string> Expected = {"efivars", "in.bin", "out.bin"};
      for (const std::string &Name : Listing()) {
        if (Name.rfind("defaults-", 0) == 0) Expected.push_back(Name);
      }
      std::sort(Expected.begin(), Expected.end());
      EXPECT_EQ(Listing(), Expected) << "no temporary file may stay beside OUT";
    }
    {
      // A variable created but not yet written leaves no empty name.
      ClearImmutable();
      std::filesystem::remove(Variable);
      auto Writer = Start({"defaults", Live}, At("write", 1), "create");
      ASSERT_TRUE(Writer->WaitStopped()) << Writer->Finish().Err;
      const ToolResult R = Writer->Finish(Signal);
      EXPECT_EQ(R.Status, 128 + Signal) << R.Err;
      EXPECT_TRUE(VariableFolder().empty());
      WriteBytes(Variable, WithAttributes(0x7, Record));
    }
    if (!MakeImmutable()) {
      continue;  // no flag to lose here
    }
    auto Writer = Start({"set", Live, "7=2"}, At("write", 1), "live");
    ASSERT_TRUE(Writer->WaitStopped()) << Writer->Finish().Err;
    const ToolResult R = Writer->Finish(Signal);
    EXPECT_EQ(R.Status, 128 + Signal) << R.Err;
    EXPECT_TRUE(IsImmutable()) << "the flag must be back";
    EXPECT_EQ(Stored(), Record);
  }
}

TEST_F(LiveWriteRaceTest, AHangupTheCallerIgnoresStaysIgnored) {
  // Started as nohup starts it, the tool lets SIGHUP pass and finishes.
  const std::string Out = Store("out.bin", Bytes{'o', 'l', 'd'});
  auto Writer = Start({"set", Store("in.bin", Record), "7=2", "-o", Out}, "write:out.bin.:1", "nohup", true);
  ASSERT_TRUE(Writer->WaitStopped()) << Writer->Finish().Err;
  const ToolResult R = Writer->Finish(SIGHUP);
  EXPECT_EQ(R.Status, 0) << R.Err;
  Bytes Edited = Record;
  PutLe(Edited, kOption7, 4, 2);
  EXPECT_EQ(ReadBytes(Out), Edited);
}

}  // namespace
}  // namespace tooltest

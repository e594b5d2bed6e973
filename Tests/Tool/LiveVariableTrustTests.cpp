// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the tool trusts in the live variable's folder: only a regular file
// with the attributes of a UEFI variable, written under the same rule as
// any output; and a saved record put back whole.
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "LiveFixture.h"

namespace tooltest {
namespace {

// Puts various objects at the live variable's name, runs the tool, and checks that a refusal
// prints its reason and changes nothing, then that a backup goes back complete. TrustTest plants
// an object, takes a Snapshot and compares it after each command. The cases on LiveVariableTest
// itself cover file mode, the warning about plain folders and the silence of a refused write.
// RestoreTest prepares a record that differs from the stored one in an option, in byte 32 and in
// the tail, so each kind of byte is followed through restore.
constexpr size_t kOption7 = 40;  // 32 bits

// What stands at the variable's name; each case checks that no command
// follows, waits on or writes it.
struct TrustCase {
  const char *Name;
  // Takes the fixture by reference so that the lambdas can reach its Path, Store, Variable and
  // Record.
  std::function<void(LiveVariableTest &)> Prepare;
  std::vector<std::string> Commands;  // "show", "defaults", "set"
  // A fragment that must occur in standard error for each of the commands, so they have to give
  // the same reason.
  std::string Message;
};

class TrustTest : public LiveVariableTest {
 protected:
  // The folder as SetUp left it: no variable, nothing elsewhere.
  void Clear() {
    ClearImmutable();
    std::filesystem::remove_all(Variable);
    std::filesystem::remove(Path("elsewhere.txt"));
  }
  ToolResult RunCommand(const std::string &Command) const {
    RunOptions Options;
    Options.Seconds = 20;  // a FIFO must not make a command wait for a writer
    std::vector<std::string> Args = {Command, Live, "--plain-folder"};
    if (Command == "set") {
      Args.push_back("7=2");
    }
    return ToolSession::Run(ToolPath(), Args, Options);
  }
  // What the folder and the file elsewhere hold, to see that nothing changed.
  std::string Snapshot() const {
    std::string Seen;
    for (const std::string &Name : {Variable, Path("elsewhere.txt")}) {
      struct stat Info {};
      if (lstat(Name.c_str(), &Info) != 0) {
        Seen += Name + " absent\n";
        continue;
      }
      Seen += Name + " mode " + std::to_string(Info.st_mode) + " size " + std::to_string(Info.st_size);
      if (S_ISLNK(Info.st_mode)) {
        Seen += " link " + std::filesystem::read_symlink(Name).string();
      } else if (S_ISREG(Info.st_mode)) {
        Seen += " bytes " + Slurp(Name);
      }
      Seen += "\n";
    }
    return Seen;
  }
};

TEST_F(TrustTest, OnlyARegularFileWithVariableAttributesIsTheVariable) {
  // Captured by reference in the first case, so it has to be declared before the table and outlive
  // it.
  const std::string Text(100001, 't');
  const TrustCase Cases[] = {
      {"a symbolic link to a file elsewhere",
       [&](LiveVariableTest &T) {
         T.Store("elsewhere.txt", Bytes(Text.begin(), Text.end()));
         symlink(T.Path("elsewhere.txt").c_str(), T.Variable.c_str());
       },
       {"show", "defaults", "set"},
       "is a symbolic link, not the file of a variable; not followed"},
      {"a dangling symbolic link",
       [](LiveVariableTest &T) { symlink("nowhere", T.Variable.c_str()); },
       {"show", "defaults", "set"},
       "is a symbolic link, not the file of a variable; not followed"},
      {"a FIFO",
       [](LiveVariableTest &T) { mkfifo(T.Variable.c_str(), 0600); },
       {"show", "defaults", "set"},
       "is a FIFO, not the file of a variable"},
      {"a folder",
       [](LiveVariableTest &T) { std::filesystem::create_directory(T.Variable); },
       {"show", "defaults", "set"},
       "is a folder, not the file of a variable"},
      {"an empty file",
       [](LiveVariableTest &T) { T.Store("efivars/" + std::string(kVariableFile), {}); },
       {"show", "defaults", "set"},
       "0 bytes: no variable reads empty; a create that did not finish may leave such a file (remove it"},
      {"a file of 3 bytes",
       [](LiveVariableTest &T) {
         T.Store("efivars/" + std::string(kVariableFile), {7, 0, 0});
       },
       {"show", "defaults", "set"},
       "3 bytes, too short for the 4 attribute bytes of a variable"},
      {"attributes with bits no variable has",
       [](LiveVariableTest &T) {
         T.Store("efivars/" + std::string(kVariableFile), WithAttributes(0x706D6907, T.Record));
       },
       {"show", "defaults", "set"},
       "attributes 0x706D6907 have bits that no UEFI variable has (0x706D6900); this is not a variable's file"},
  };
  for (const TrustCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Clear();
    Case.Prepare(*this);
    // Taken after Prepare and compared after each command. The commands run one after another on
    // the same object, so every one of them must leave it intact for the next to meet the same
    // situation. For the first case it also covers the link's target.
    const std::string Before = Snapshot();
    for (const std::string &Command : Case.Commands) {
      const ToolResult R = RunCommand(Command);
      EXPECT_EQ(R.Status, 1) << Command << "\n" << R.Err;
      EXPECT_TRUE(Has(R.Err, Case.Message)) << Command << "\n" << R.Err;
      EXPECT_TRUE(R.Out.empty()) << Command << "\n" << R.Out;
      EXPECT_EQ(Snapshot(), Before) << Command;
    }
  }
}

TEST_F(LiveVariableTest, AVariableItsModeForbidsIsNotWritten) {
  // The rule of -o: a file whose mode lets nobody write it is meant to stay
  // as it is, for root too.
  const Bytes Stored = WithAttributes(0x7, Record);
  WriteBytes(Variable, Stored);
  // Mode bits do not stop root from opening a file for writing, so the refusal has to come from
  // the tool looking at the mode, not from a failed open.
  chmod(Variable.c_str(), 0444);
  // Plain defaults would ask for the record that is already stored, which leaves nothing to write,
  // so the second command also passes a pin setting.
  for (const std::vector<std::string> &Args : {std::vector<std::string>{"set", Live, "7=2"},
                                               std::vector<std::string>{"defaults", Live, "--pin60", "input-high"}}) {
    const ToolResult R = Tool(Args);
    EXPECT_EQ(R.Status, 1) << Args[0];
    EXPECT_TRUE(Has(R.Err, "may not be written (mode 0444")) << R.Err;
    EXPECT_TRUE(Has(R.Err, "nothing written")) << R.Err;
    EXPECT_TRUE(R.Out.empty()) << R.Out;
    EXPECT_EQ(ReadBytes(Variable), Stored);
  }
  EXPECT_EQ(Tool({"show", Live}).Status, 0) << "reading it is another matter";
}

TEST_F(LiveVariableTest, AFolderThatIsNoEfivarfsMountIsNamedUnlessSaidSo) {
  WriteBytes(Variable, WithAttributes(0x7, Record));
  // Calls the base class directly, because the fixture's Tool would add --plain-folder and silence
  // the warning. It is only a warning: the command still succeeds.
  const ToolResult Warned = ToolSession::Tool({"show", Live});
  EXPECT_EQ(Warned.Status, 0) << Warned.Err;
  EXPECT_TRUE(Has(Warned.Err, "settings-tool: warning: " + Path("efivars") +
                                  " is not an efivarfs mount; it is read and written as a plain folder"))
      << Warned.Err;
  const ToolResult Quiet = Tool({"show", Live});
  EXPECT_EQ(Quiet.Status, 0) << Quiet.Err;
  EXPECT_EQ(Quiet.Err, "");
  // Without --efivarfs the option has nothing to describe. Status 2 shows that this is settled as
  // a command line error, although x.bin does not exist either.
  const ToolResult Alone = ToolSession::Tool({"show", Path("x.bin"), "--plain-folder"});
  EXPECT_EQ(Alone.Status, 2);
  EXPECT_TRUE(Has(Alone.Err, "--plain-folder describes the folder of --efivarfs")) << Alone.Err;
}

TEST_F(LiveVariableTest, ARefusedWriteShowsNoChanges) {
  // Option 7 would go from 1 to 2, a real change, so an empty standard output shows that the
  // refusal comes before any change is listed.
  WriteBytes(Variable, WithAttributes(0x3, Record));  // no runtime access
  const ToolResult R = Tool({"set", Live, "7=2"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_TRUE(Has(R.Err, "without runtime access")) << R.Err;
  EXPECT_EQ(R.Out, "") << "nothing changes, so no change may be listed";
}

TEST_F(LiveVariableTest, AReadOnlyMountRefusesBeforeAnyChangeIsShown) {
  // The folder is made read-only by a bind mount in a mount namespace of
  // the tool's own, as efivarfs is where the firmware takes no writes.
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "needs root and unshare(1) for a read-only mount";
  }
  const std::string Backup = Store("backup.bin", Record);
  const std::string Script =
      "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 99; shift; exec \"$@\"";
  const struct {
    const char *Name;
    bool Stored;
    std::vector<std::string> Args;
  } Cases[] = {
      {"set", true, {"set", Live, "7=2"}},
      {"restore", true, {"restore", Backup, Live}},
      {"restore of a variable not there", false, {"restore", Backup, Live}},
      {"defaults of a variable not there", false, {"defaults", Live}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::remove(Variable);
    Bytes Changed = Record;
    PutLe(Changed, kOption7, 4, 5);
    if (Case.Stored) {
      WriteBytes(Variable, WithAttributes(0x7, Changed));
    }
    std::vector<std::string> Args = {"-m", "/bin/sh", "-c", Script, "sh", Path("efivars"), SETTINGS_TOOL_PATH};
    Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
    Args.push_back("--plain-folder");
    const ToolResult R = ToolSession::Run("/usr/bin/unshare", Args, RunOptions{});
    if (R.Status == 99) {
      GTEST_SKIP() << "no read-only bind mount here: " << R.Err;
    }
    EXPECT_EQ(R.Status, 1) << R.Out << R.Err;
    EXPECT_TRUE(Has(R.Err, "mounted read-only; nothing written")) << R.Err;
    EXPECT_EQ(R.Out, "") << "nothing can change, so no change may be listed";
    EXPECT_EQ(VariableFolder().size(), Case.Stored ? 1u : 0u);
    if (Case.Stored) {
      EXPECT_EQ(ReadBytes(Variable), WithAttributes(0x7, Changed));
    }
  }
}

class RestoreTest : public LiveVariableTest {
 protected:
  // The base SetUp must run first, since it fills Record. Option 7 then differs with 9 against 1,
  // byte 32 with 0x44 against 0xFE, and byte 700 lies past byte 638, where the last option ends.
  void SetUp() override {
    LiveVariableTest::SetUp();
    Saved = Record;
    PutLe(Saved, kOption7, 4, 9);
    Saved[32] = 0x44;   // byte 32, which the driver keeps too
    Saved[700] = 0x55;  // the tail: a backup is put back whole
  }
  Bytes Saved;
};

TEST_F(RestoreTest, PutsASavedRecordBackWholeAndSaysWhatChanges) {
  // The raw form is 1663 bytes; the efivarfs form has four attribute bytes in front, 1667 in all,
  // and is accepted without --format. Its attributes are 0x27 while the live ones are 0x07, so the
  // comparison shows which of the two are kept.
  const struct {
    const char *Name;
    Bytes File;
    std::vector<std::string> Format;
  } Backups[] = {
      {"raw", Saved, {}},
      {"efivarfs", WithAttributes(0x27, Saved), {}},
      {"raw, said so", Saved, {"--format", "raw"}},
  };
  for (const auto &Backup : Backups) {
    SCOPED_TRACE(Backup.Name);
    // Puts the defaults back for each round; otherwise the second backup would find its record
    // already stored and write nothing.
    WriteBytes(Variable, WithAttributes(0x7, Record));
    std::vector<std::string> Args = {"restore", Store("backup.bin", Backup.File), Live};
    Args.insert(Args.end(), Backup.Format.begin(), Backup.Format.end());
    const ToolResult R = Tool(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    // The live attributes stay; the record is the backup's, every byte.
    EXPECT_EQ(ReadBytes(Variable), WithAttributes(0x7, Saved));
    EXPECT_TRUE(Has(R.Out, "Option7      offset  40, 32 bits: 0x00000001 -> 0x00000009")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "Byte32       offset  32,  8 bits: 0xFE -> 0x44")) << R.Out;
    // The two values are option 7 and byte 32. Byte 700 belongs to no option, so it is reported as
    // the tail and not counted.
    EXPECT_TRUE(Has(R.Out, "2 values change; the tail differs too, and is put back as saved.")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "written with attributes 0x00000007, 1663 bytes, read back and compared")) << R.Out;
  }

  // Again: the variable already holds it.
  const ToolResult Again = Tool({"restore", Path("backup.bin"), Live});
  // backup.bin is still the raw copy from the last round, and the variable was just written from
  // it.
  EXPECT_EQ(Again.Status, 0) << Again.Err;
  EXPECT_TRUE(Has(Again.Out, "already holds this record; nothing written")) << Again.Out;
}

TEST_F(RestoreTest, CreatesAMissingVariable) {
  const ToolResult R = Tool({"restore", Store("backup.bin", Saved), Live});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Has(R.Out, "no variable is stored; it is created")) << R.Out;
  // With no stored attributes to keep and none in a raw backup, the new variable gets 0x07, as one
  // created by defaults does.
  EXPECT_EQ(ReadBytes(Variable), WithAttributes(0x7, Saved));
}

TEST_F(RestoreTest, ChecksTheBackupAndTheVariableFirst) {
  const Bytes Stored = WithAttributes(0x7, Record);
  // The Store calls run while the table is built, so the backups exist before the loop starts.
  // 1662 is one byte short of a record. Status 1 marks a backup that cannot be used, status 2 a
  // wrong command line.
  const struct {
    const char *Name;
    std::vector<std::string> Args;
    int Status;
    std::string Message;
  } Cases[] = {
      {"a backup of the wrong size",
       {"restore", Store("short.bin", Bytes(1662, 0)), Live},
       1,
       "1662 bytes of variable data, not a settings record"},
      {"a backup that is no file", {"restore", Path("absent.bin"), Live}, 1, "No such file or directory"},
      {"no backup named", {"restore", Live}, 2, "FILE is required"},
      {"a second target", {"restore", Store("b.bin", Saved), Live, "-o", Path("out.bin")}, 2, ""},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Planted again before each case, so the comparison at the end of the round speaks for that
    // case alone.
    WriteBytes(Variable, Stored);
    const ToolResult R = Tool(Case.Args);
    EXPECT_EQ(R.Status, Case.Status) << R.Err;
    EXPECT_TRUE(Has(R.Err, Case.Message)) << R.Err;
    EXPECT_TRUE(R.Out.empty()) << R.Out;
    EXPECT_EQ(ReadBytes(Variable), Stored);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out.bin")));
}

TEST_F(RestoreTest, PutsASavedRecordIntoAFileWithTheSameChecks) {
  const std::string Out = Path("out.bin");
  const struct {
    const char *Name;
    Bytes Backup;
    std::optional<Bytes> OutBefore;  // none: OUT does not exist
    int Status;
    std::string Said;               // in standard output (0) or standard error
    std::optional<Bytes> OutAfter;  // none: OUT does not exist
  } Cases[] = {
      {"a new file", Saved, std::nullopt, 0, "", Saved},
      {"as efivarfs showed it", WithAttributes(0x27, Saved), std::nullopt, 0, "", WithAttributes(0x27, Saved)},
      {"over a record: the changes listed", Saved, Record, 0,
       "Option7      offset  40, 32 bits: 0x00000001 -> 0x00000009\n"
       "Byte32       offset  32,  8 bits: 0xFE -> 0x44\n"
       "2 values change; the tail differs too, and is put back as saved.\n",
       Saved},
      {"over a file that holds no record", Saved, Bytes{'o', 'l', 'd'}, 0,
       "holds 3 bytes, no record; it is replaced whole.", Saved},
      {"a backup of the wrong size", Bytes(1662, 0), std::nullopt, 1,
       "1662 bytes of variable data, not a settings record", std::nullopt},
      {"attributes no variable has", WithAttributes(0xFFFFFFFF, Saved), Record, 1,
       "attributes 0xFFFFFFFF have bits that no UEFI variable has (0xFFFFFF00)", Record},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::remove(Out);
    if (Case.OutBefore) {
      WriteBytes(Out, *Case.OutBefore);
    }
    const ToolResult R = Tool({"restore", Store("backup.bin", Case.Backup), "-o", Out});
    EXPECT_EQ(R.Status, Case.Status) << R.Err;
    EXPECT_TRUE(Has(Case.Status == 0 ? R.Out : R.Err, Case.Said)) << R.Out << R.Err;
    if (Case.Said.empty()) {
      EXPECT_EQ(R.Out, "");
    }
    EXPECT_EQ(std::filesystem::exists(Out), Case.OutAfter.has_value());
    if (Case.OutAfter) {
      EXPECT_TRUE(ReadBytes(Out) == *Case.OutAfter);
    }
  }
  // Never over the backup itself, whatever it is called.
  const std::string Backup = Store("backup.bin", Saved);
  const ToolResult Own = Tool({"restore", Backup, "-o", Backup});
  EXPECT_EQ(Own.Status, 1);
  EXPECT_TRUE(Has(Own.Err, "is the command's own input")) << Own.Err;
  // To standard output, the changes (none to compare) stay off it.
  const ToolResult Piped = Tool({"restore", Backup, "-o", "-"});
  EXPECT_EQ(Piped.Status, 0) << Piped.Err;
  EXPECT_TRUE(Bytes(Piped.Out.begin(), Piped.Out.end()) == Saved);
  EXPECT_TRUE(VariableFolder().empty()) << "restore -o never touches the live variable";
}

// A file as efivarfs showed it and the live variable are judged alike:
// attributes with bits no variable has make neither a variable.
TEST_F(LiveVariableTest, AFileAndTheLiveVariableFollowOneRuleForAttributes) {
  for (const uint32_t Attributes : {0xFFFFFFFFu, 0x80000007u, 0x00000107u, 0x000000A7u}) {
    SCOPED_TRACE(Attributes);
    const bool Valid = (Attributes & 0xFFFFFF00u) == 0;
    const Bytes File = WithAttributes(Attributes, Record);
    const std::string Saved = Store("saved.var", File);
    ClearImmutable();
    WriteBytes(Variable, File);
    const std::vector<std::vector<std::string>> Commands = {
        {"show", Saved},
        {"show", Live},
        {"set", Saved, "7=2", "-o", Path("out.var")},
        {"set", Live, "7=2"},
        {"restore", Saved, "-o", Path("out.var")},
        {"tokens", Saved},
    };
    for (const std::vector<std::string> &Args : Commands) {
      SCOPED_TRACE(Args[0] + " " + Args[1]);
      const ToolResult R = Tool(Args);
      if (Valid) {
        EXPECT_EQ(R.Status, 0) << R.Err;
      } else {
        EXPECT_EQ(R.Status, 1) << R.Out;
        EXPECT_TRUE(Has(R.Err, "have bits that no UEFI variable has")) << R.Err;
      }
      std::filesystem::remove(Path("out.var"));
    }
    const ToolResult Sim = ToolSession::Sim({"--variable", Saved});
    EXPECT_EQ(Sim.Status, Valid ? 0 : 1) << Sim.Err;
  }
}

}  // namespace
}  // namespace tooltest

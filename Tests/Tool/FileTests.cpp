// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the tool does to the files it is handed: every kind of OUT, the same
// file given as input and output, standard input and output. Each case runs
// in a scratch folder of its own and then looks at OUT as the file system
// has it: kind, mode, owner, link and bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "ToolHarness.h"

namespace tooltest {
namespace {

enum class Kind { Missing, Regular, Symlink, Fifo, CharDevice, Folder };

Kind KindOf(const std::string &Path) {
  struct stat Info;
  if (lstat(Path.c_str(), &Info) != 0) {
    return Kind::Missing;
  }
  if (S_ISLNK(Info.st_mode)) return Kind::Symlink;
  if (S_ISREG(Info.st_mode)) return Kind::Regular;
  if (S_ISFIFO(Info.st_mode)) return Kind::Fifo;
  if (S_ISCHR(Info.st_mode)) return Kind::CharDevice;
  if (S_ISDIR(Info.st_mode)) return Kind::Folder;
  return Kind::Missing;
}

// What OUT (through a link, its target) holds afterwards.
enum class Holds { New, Old, Input, Unchecked };

// Option 7 is the 32-bit field at record byte 40 (the README's worked example).
constexpr size_t kOption7 = 40;
const Bytes kOld = {'o', 'l', 'd'};

mode_t Umask() {
  const mode_t Mask = umask(0);
  umask(Mask);
  return Mask;
}

struct Scratch : ToolSession {
  Bytes Input;
  Bytes Edited;  // Input with option 7 = 2
  int FifoReader = -1;
  ~Scratch() {
    if (FifoReader >= 0) close(FifoReader);
  }
};

struct FileCase {
  const char *Name;
  // Makes what the case needs; returns the OUT argument.
  std::function<std::string(Scratch &)> Prepare;
  // The command; "IN" and "OUT" are put in place.
  std::vector<std::string> Command;
  int Status;
  const char *Message;  // in standard error; "" when nothing is said
  Kind OutKind;
  Holds Content;
  std::optional<mode_t> Mode = std::nullopt;  // of OUT's file (through a link)
  const char *LinkTo = nullptr;               // OUT's link text
  bool RootOnly = false;
  bool OwnedBy4242 = false;                        // OUT's file keeps owner 4242, group 4343
  std::optional<rlim_t> FileLimit = std::nullopt;  // as a quota or a full disk stops a write
};

const std::vector<std::string> kSet = {"set", "IN", "7=2", "-o", "OUT"};
const std::vector<std::string> kExport = {"export", "IN", "-o", "OUT"};

// A device node of the scratch folder where the test may make one (root),
// else a link to the system's: a tool that wrongly replaced its OUT must
// never take /dev/null or /dev/full with it.
std::string Device(Scratch &S, const std::string &Name, unsigned Minor) {
  std::string Node = S.Path(Name);
  if (geteuid() != 0 || mknod(Node.c_str(), S_IFCHR | 0666, makedev(1, Minor)) != 0) {
    EXPECT_EQ(symlink(("/dev/" + Name).c_str(), Node.c_str()), 0);
  }
  return Node;
}

std::string Old(Scratch &S, const std::string &Name, mode_t Mode) {
  std::string Out = S.Store(Name, kOld);
  chmod(Out.c_str(), Mode);
  return Out;
}

TEST(FileCases, EveryKindOfOutputEndsAsExpected) {
  const mode_t Fresh = 0666 & ~Umask();
  const FileCase Cases[] = {
      {"new file", [](Scratch &S) { return S.Path("out.bin"); }, kSet, 0, "", Kind::Regular, Holds::New, Fresh},
      {"private file keeps its mode", [](Scratch &S) { return Old(S, "out.bin", 0600); }, kSet, 0, "", Kind::Regular,
       Holds::New, 0600},
      {"group-writable file keeps its mode", [](Scratch &S) { return Old(S, "out.bin", 0664); }, kSet, 0, "",
       Kind::Regular, Holds::New, 0664},
      {"read-only file is refused", [](Scratch &S) { return Old(S, "out.bin", 0444); }, kSet, 1,
       "may not be written (mode 0444", Kind::Regular, Holds::Old, 0444},
      {"another user's file keeps its owner",
       [](Scratch &S) {
         std::string Out = Old(S, "out.bin", 0640);
         EXPECT_EQ(chown(Out.c_str(), 4242, 4343), 0);
         return Out;
       },
       kSet, 0, "", Kind::Regular, Holds::New, 0640, nullptr, true, true},
      {"symlink: its target is replaced",
       [](Scratch &S) {
         Old(S, "target.bin", 0600);
         symlink("target.bin", S.Path("out.bin").c_str());
         return S.Path("out.bin");
       },
       kSet, 0, "", Kind::Symlink, Holds::New, 0600, "target.bin"},
      {"another user's symlink in a shared sticky folder is not followed",
       [](Scratch &S) {
         std::filesystem::create_directory(S.Path("shared"));
         chmod(S.Path("shared").c_str(), 01777);
         Old(S, "target.bin", 0600);
         symlink("../target.bin", S.Path("shared/out.bin").c_str());
         EXPECT_EQ(lchown(S.Path("shared/out.bin").c_str(), 4242, 4242), 0);
         return S.Path("shared/out.bin");
       },
       kSet, 1, "symbolic link of another user in a shared sticky folder", Kind::Symlink, Holds::Old, 0600,
       "../target.bin", true},
      {"dangling symlink is refused",
       [](Scratch &S) {
         symlink("nowhere.bin", S.Path("out.bin").c_str());
         return S.Path("out.bin");
       },
       kSet, 1, "symbolic link to a file that does not exist", Kind::Symlink, Holds::Unchecked, std::nullopt,
       "nowhere.bin"},
      {"FIFO is written through",
       [](Scratch &S) {
         mkfifo(S.Path("out.fifo").c_str(), 0600);
         S.FifoReader = open(S.Path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
         return S.Path("out.fifo");
       },
       kSet, 0, "", Kind::Fifo, Holds::New, 0600},
      {"symlink to a character device is written through",
       [](Scratch &S) {
         Device(S, "null", 3);
         symlink("null", S.Path("out.bin").c_str());
         return S.Path("out.bin");
       },
       kSet, 0, "", Kind::Symlink, Holds::Unchecked, std::nullopt, "null"},
      {"full device reports the failed write", [](Scratch &S) { return Device(S, "full", 7); }, kSet, 1,
       "full: write failed: No space left on device", Kind::CharDevice, Holds::Unchecked},
      // The limit stops the temporary file at 1024 of its 1663 bytes.
      {"file size limit: no new file, nothing half written", [](Scratch &S) { return S.Path("out.bin"); }, kSet, 1,
       "out.bin: write failed: File too large", Kind::Missing, Holds::Unchecked, std::nullopt, nullptr, false, false,
       1024},
      {"file size limit: the old file stays", [](Scratch &S) { return Old(S, "out.bin", 0600); }, kSet, 1,
       "out.bin: write failed: File too large", Kind::Regular, Holds::Old, 0600, nullptr, false, false, 1024},
      {"folder is refused",
       [](Scratch &S) {
         std::filesystem::create_directory(S.Path("out"));
         return S.Path("out");
       },
       kSet, 1, "is a folder", Kind::Folder, Holds::Unchecked},
      {"set may write over its own input", [](Scratch &S) { return S.Path("in.bin"); }, kSet, 0, "", Kind::Regular,
       Holds::New, 0640},
      {"export never writes over its input", [](Scratch &S) { return S.Path("in.bin"); }, kExport, 1,
       "is the command's own input", Kind::Regular, Holds::Input, 0640},
      {"nor over it through a symlink",
       [](Scratch &S) {
         symlink("in.bin", S.Path("out.bin").c_str());
         return S.Path("out.bin");
       },
       kExport, 1, "is the command's own input", Kind::Symlink, Holds::Input, 0640, "in.bin"},
      {"nor over it through a hard link",
       [](Scratch &S) {
         link(S.Path("in.bin").c_str(), S.Path("out.bin").c_str());
         return S.Path("out.bin");
       },
       kExport, 1, "is the command's own input", Kind::Regular, Holds::Input, 0640},
  };
  for (const FileCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (Case.RootOnly && geteuid() != 0) {
      continue;  // only root can make files of another owner
    }
    Scratch S;
    const std::string In = S.Path("in.bin");
    ASSERT_EQ(S.Tool({"defaults", "-o", In}).Status, 0);
    chmod(In.c_str(), 0640);
    S.Input = ReadBytes(In);
    S.Edited = S.Input;
    PutLe(S.Edited, kOption7, 4, 2);

    const std::string Out = Case.Prepare(S);
    struct stat Before {};
    stat(Out.c_str(), &Before);
    std::vector<std::string> Args;
    for (const std::string &Arg : Case.Command) {
      Args.push_back(Arg == "IN" ? In : Arg == "OUT" ? Out : Arg);
    }
    RunOptions Options;
    Options.FileLimit = Case.FileLimit;
    const ToolResult R = S.Run(ToolPath(), Args, Options);
    EXPECT_EQ(R.Status, Case.Status) << R.Err;
    if (*Case.Message == '\0') {
      EXPECT_EQ(R.Err, "");
    } else {
      EXPECT_NE(R.Err.find(Case.Message), std::string::npos) << R.Err;
    }

    // Where the device is a link to the system's, it is the link that must stay.
    EXPECT_EQ(KindOf(Out),
              Case.OutKind == Kind::CharDevice && KindOf(Out) == Kind::Symlink ? Kind::Symlink : Case.OutKind);
    if (Case.OutKind == Kind::CharDevice) {
      struct stat Device {};
      EXPECT_EQ(stat(Out.c_str(), &Device), 0);
      EXPECT_TRUE(S_ISCHR(Device.st_mode));
    }
    if (Case.LinkTo != nullptr) {
      std::error_code Error;
      EXPECT_EQ(std::filesystem::read_symlink(Out, Error).string(), Case.LinkTo);
    }
    struct stat After {};
    const bool Exists = stat(Out.c_str(), &After) == 0;
    if (Case.Mode) {
      ASSERT_TRUE(Exists);
      EXPECT_EQ(After.st_mode & 07777, *Case.Mode) << std::oct << (After.st_mode & 07777);
    }
    if (Case.OwnedBy4242) {
      EXPECT_EQ(After.st_uid, 4242u);
      EXPECT_EQ(After.st_gid, 4343u);
    }
    const Bytes Expected = Case.Content == Holds::New ? S.Edited : Case.Content == Holds::Old ? kOld : S.Input;
    if (Case.OutKind == Kind::Fifo) {
      Bytes Got(S.Edited.size() + 1);
      const ssize_t N = read(S.FifoReader, Got.data(), Got.size());
      Got.resize(N < 0 ? 0 : static_cast<size_t>(N));
      EXPECT_EQ(Got, Expected);
    } else if (Case.Content != Holds::Unchecked) {
      EXPECT_EQ(ReadBytes(Out), Expected);
    }
    if (Case.Content == Holds::Input || Case.Command == kExport) {
      EXPECT_EQ(ReadBytes(In), S.Input) << "the input itself";
    }
    // Nothing half-written is left beside OUT.
    for (const std::string &Name : S.Listing()) {
      EXPECT_EQ(Name.find(".bin."), std::string::npos) << Name;
    }
  }
}

// "-" is standard input and standard output, for pipes.
TEST_F(ToolTest, DashReadsStandardInputAndWritesStandardOutput) {
  const Bytes Record = Defaults();
  const std::string In = Store("in.bin", Record);
  const ToolResult Piped = Tool({"set", "-", "7=2", "-o", "-"}, In);
  ASSERT_EQ(Piped.Status, 0) << Piped.Err;
  Bytes Expected = Record;
  PutLe(Expected, kOption7, 4, 2);
  EXPECT_EQ(Bytes(Piped.Out.begin(), Piped.Out.end()), Expected);
  EXPECT_EQ(ReadBytes(In), Record);

  const ToolResult Shown = Tool({"show", "-"}, In);
  EXPECT_EQ(Shown.Status, 0) << Shown.Err;
  EXPECT_EQ(Shown.Out.rfind("standard input: settings record, 1663 bytes", 0), 0u) << Shown.Out;

  const ToolResult Table = Tool({"export", In, "-o", "-"});
  ASSERT_EQ(Table.Status, 0) << Table.Err;
  const std::string TableFile = Store("table.bin", Bytes(Table.Out.begin(), Table.Out.end()));
  EXPECT_EQ(Tool({"table", "-"}, TableFile).Status, 0);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"defaults-none.bin", "in.bin", "table.bin"}));
}

// /dev/stdout, /dev/fd/N and /proc/self/fd/N name a descriptor the shell
// opened: the tool writes to it where it stands, appending where it was
// opened to append, and never replaces the file behind it.
TEST_F(ToolTest, NamesOfOpenDescriptorsAreWrittenToNotReplaced) {
  const Bytes Record = Defaults();
  const std::string In = Store("in.bin", Record);
  Bytes Edited = Record;
  PutLe(Edited, kOption7, 4, 2);
  const std::string BodyText = R"({"Attributes": {"Option7": 2}})";
  const std::string Body = Store("body.json", Bytes(BodyText.begin(), BodyText.end()));
  const auto Text = [](const Bytes &B) { return std::string(B.begin(), B.end()); };
  const struct {
    const char *Script;    // TOOL, IN and BODY put in place; runs in the scratch folder
    std::string Expected;  // what f holds afterwards
  } Cases[] = {
      {"echo line1 > f; TOOL defaults -o /dev/stdout >> f", "line1\n" + Text(Record)},
      {"(TOOL defaults -o /dev/stdout; echo after) > f", Text(Record) + "after\n"},
      {"TOOL defaults -o /dev/stdout | wc -c > f", "1663\n"},
      {"echo line1 > f; TOOL defaults -o /dev/fd/3 3>> f", "line1\n" + Text(Record)},
      {"(echo line1; TOOL set IN 7=2 -o /proc/self/fd/4 4>&1; echo after) > f", "line1\n" + Text(Edited) + "after\n"},
      {"TOOL set IN --redfish BODY -o /dev/stdout > f 2> /dev/null", Text(Edited)},
      {"echo line1 > f; TOOL export IN -o /dev/stdout >> f; wc -c < f > n; read n < n; echo $n > f", "2104\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Script);
    std::string Script = Case.Script;
    for (const auto &[Word, Value] :
         {std::pair<std::string, std::string>{"TOOL", SETTINGS_TOOL_PATH}, {"IN", In}, {"BODY", Body}}) {
      for (size_t At = Script.find(Word); At != std::string::npos; At = Script.find(Word, At + Value.size())) {
        Script.replace(At, Word.size(), Value);
      }
    }
    const ToolResult R = ToolSession::Run("/bin/sh", {"-c", "cd '" + Dir.string() + "' && " + Script}, RunOptions{});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    const std::string Got = Slurp(Path("f"));
    EXPECT_TRUE(Got == Case.Expected) << Got.size() << " bytes, not the " << Case.Expected.size() << " expected";
    std::filesystem::remove(Path("f"));
  }
  // A name of a descriptor that is not open says so, and nothing is made.
  const ToolResult Closed = Tool({"defaults", "-o", "/dev/fd/987"});
  EXPECT_EQ(Closed.Status, 1);
  EXPECT_NE(Closed.Err.find("/dev/fd/987: write failed: Bad file descriptor"), std::string::npos) << Closed.Err;
  EXPECT_EQ(ReadBytes(In), Record);
}

}  // namespace
}  // namespace tooltest

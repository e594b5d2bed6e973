// SPDX-License-Identifier: BSD-2-Clause-Patent
// A record edited with the tool, stored as the setup variable and loaded by
// the driver on the simulated platform, exports through the hook protocol
// exactly the values that the tool shows for it.
#include "DriverFixture.h"
#include "ToolHarness.h"

namespace tooltest {
namespace {

class EndToEndTest : public DriverTest, public ToolSession {
 protected:
  // The "$INV" table through InvokeHook, entries decoded as the table's
  // layout documents them: id, type (width code in bits 0-1), value.
  std::map<int, uint64_t> ExportedValues() {
    SETTINGS_HOOK_PROTOCOL *Hook = HookProtocol();
    EXPECT_NE(Hook, nullptr);
    if (Hook == nullptr) {
      return {};
    }
    Bytes Table(2107, 0);
    UINT32 Capacity = static_cast<UINT32>(Table.size());
    OPTION_TABLE_REQUEST Request{Table.data(), &Capacity};
    HOOK_DATA Data{};
    Data.Params = &Request;
    EXPECT_EQ(Hook->InvokeHook(Hook, &Data, HOOK_ID_OPTION_TABLE), EFI_SUCCESS);
    EXPECT_EQ(Le(Table, 0, 4), 0x564E4924u);
    std::map<int, uint64_t> Values;
    size_t Position = 32;
    while (Position + 2 <= Table.size() && Le(Table, Position, 2) != 0xFFFF) {
      const size_t Size = size_t{1} << (Table.at(Position + 2) & 3);
      Values[static_cast<int>(Le(Table, Position, 2))] = Le(Table, Position + 3, Size);
      Position += 3 + Size;
    }
    EXPECT_EQ(Position, 2096u) << "end marker";
    return Values;
  }
};

TEST_F(EndToEndTest, EditedRecordExportsWhatShowPrinted) {
  const std::string Defaults = Path("defaults.bin"), Edited = Path("edited.bin");
  ASSERT_EQ(Tool({"defaults", "-o", Defaults}).Status, 0);
  // One field of each width, the first and the last option, and option 238,
  // which the load keeps as stored on a board without a controller.
  const ToolResult Set = Tool({"set", Defaults, "0=0x5A", "7=0xCAFEF00D", "12=0xBEEF", "238=1", "309=0x12345678",
                               "397=1", "485=0", "-o", Edited});
  ASSERT_EQ(Set.Status, 0) << Set.Err;

  const Json Shown = ToolJson({"show", "--json", Edited});
  std::map<int, uint64_t> ShownValues;
  for (const Json &Option : Shown["options"]) {
    ShownValues[Option["id"]] = Option["value"];
  }
  ASSERT_EQ(ShownValues.size(), 486u);
  EXPECT_EQ(ShownValues[7], 0xCAFEF00Du);
  EXPECT_EQ(ShownValues[12], 0xBEEFu);
  EXPECT_EQ(ShownValues[238], 1u);
  EXPECT_EQ(ShownValues[309], 0x12345678u);

  StoreSettings(ReadBytes(Edited));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  EXPECT_EQ(ExportedValues(), ShownValues);
}

TEST_F(EndToEndTest, ExportCommandWritesTheTableTheDriverExports) {
  const std::string Record = Path("rec.bin");
  ASSERT_EQ(Tool({"defaults", "-o", Record}).Status, 0);
  ASSERT_EQ(Tool({"set", Record, "12=0x1234", "-o", Record}).Status, 0);
  const ToolResult Export = Tool({"export", Record, "-o", Path("table.bin")});
  ASSERT_EQ(Export.Status, 0) << Export.Err;

  StoreSettings(ReadBytes(Record));
  ASSERT_EQ(Load(), EFI_SUCCESS);
  SETTINGS_HOOK_PROTOCOL *Hook = HookProtocol();
  ASSERT_NE(Hook, nullptr);
  Bytes Table(2107, 0);
  UINT32 Capacity = static_cast<UINT32>(Table.size());
  OPTION_TABLE_REQUEST Request{Table.data(), &Capacity};
  HOOK_DATA Data{};
  Data.Params = &Request;
  Hook->InvokeHook(Hook, &Data, HOOK_ID_OPTION_TABLE);
  Table.resize(2098);
  EXPECT_EQ(ReadBytes(Path("table.bin")), Table);
}

}  // namespace
}  // namespace tooltest

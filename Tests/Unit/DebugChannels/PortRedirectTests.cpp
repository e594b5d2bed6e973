// SPDX-License-Identifier: BSD-2-Clause-Patent
// The POST-port redirect channel.
// Both builds: this suite also runs on the shipped image (Tests/Image).
#include "DebugChannelsFixture.h"

namespace {

// ---------------------------------------------------------------------------
// Port redirect

struct RedirectCase {
  const char *Name;
  uint16_t Port;
  std::vector<uint8_t> Text;
};

// The shared fixture takes no parameter, so WithParamInterface adds GetParam() without bringing in
// a second ::testing::Test base.
class PortRedirectTest : public DebugChannelsTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(PortRedirectTest, TextGoesBetweenTheMarkers) {
  const DEBUG_CHANNEL_SETTINGS Settings = WithPortRedirect(GetParam().Port);
  const std::vector<uint8_t> &Text = GetParam().Text;
  PortRedirectPrintWith(&Settings, Text.data(), Text.size());
  // Markers are single 4-byte writes and text goes one byte per write, so "ok\n" expects five
  // accesses, all to the same port.
  std::vector<Access> Expected = {PortWrite(GetParam().Port, 4, 0x5F535452)};
  for (uint8_t Byte : Text) {
    Expected.push_back(PortWrite(GetParam().Port, 1, Byte));
  }
  Expected.push_back(PortWrite(GetParam().Port, 4, 0x5F454E44));
  // Compares the unfiltered trace, so an extra read or an access elsewhere fails too.
  EXPECT_EQ(Machine.Trace, Expected);
}

// Empty text still sends both markers; '\n' gains no carriage return, and 0x00 neither ends the
// text nor is dropped.
INSTANTIATE_TEST_SUITE_P(Texts, PortRedirectTest,
                         ::testing::Values(RedirectCase{"Empty", 0x80, {}},
                                           RedirectCase{"Text", 0x80, {'o', 'k', '\n'}},
                                           RedirectCase{"OtherPort", 0x1234, {0x00, 0xFF}}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace

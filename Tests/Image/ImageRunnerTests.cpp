// The runner itself: it runs the file's bytes, at its own address, and stops
// with a usable report on what it cannot serve.
#include <gtest/gtest.h>

#include "DriverFixture.h"

namespace {

class ImageRunnerTest : public DriverTest {};

TEST_F(ImageRunnerTest, LoadsAwayFromThePreferredBaseAndCountsInstructions) {
  ASSERT_EQ(Load(), EFI_SUCCESS);
  image::ImageRunner *Runner = Build.Runner();
  ASSERT_NE(Runner, nullptr);
  EXPECT_GT(Runner->Instructions(), 100u);
  EXPECT_GT(Runner->HostCalls(), 0u);
  // The installed interface lies in the loaded image, and its function
  // pointer was relocated with it.
  SETTINGS_HOOK_PROTOCOL *Hook = HookProtocol();
  ASSERT_NE(Hook, nullptr);
  EXPECT_TRUE(Runner->Contains(reinterpret_cast<uint64_t>(Hook->InvokeHook)));
}

}  // namespace

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which build a driver test drives: the host build's entry point, or the
// shipped image under the image runner (the image-tests binary defines
// SETTINGS_IMAGE_RUN). Tests that go through the entry point and the
// protocols the driver installs serve both with one body.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "Simulator/Firmware.h"
#include "Tests/Common/ProgramPath.h"

extern "C" {
#include "Kit/Uefi.h"
}

#if defined(SETTINGS_IMAGE_RUN)
#include "Tests/Common/ImageRunner/ImageRunner.h"
#else
extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
#endif

class BuildUnderTest {
 public:
#if defined(SETTINGS_IMAGE_RUN)
  static constexpr bool kImage = true;
  // SETTINGS_IMAGE names another image file to run.
  static std::string ImagePath() {
    const char *Path = std::getenv("SETTINGS_IMAGE");
    return Path != nullptr && *Path != '\0' ? Path : test_paths::FromProgram(SETTINGS_EFI_IMAGE_PATH);
  }
  // One image per test: a load finds its data as the file has it; a second
  // entry in the same test sees what the first left, as in firmware.
  EFI_STATUS Entry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
    if (!Runner_) {
      Runner_ = std::make_unique<image::ImageRunner>(image::ReadImageFile(ImagePath()));
    }
    return Runner_->Call(Runner_->EntryPoint(),
                         {reinterpret_cast<uint64_t>(ImageHandle), reinterpret_cast<uint64_t>(SystemTable)});
  }
  // Started as the dispatcher starts it: when the entry fails the firmware
  // unloads the image, so an interface left inside it is caught, and the
  // next entry is a new image.
  EFI_STATUS Start(sim::Firmware &F) {
    return F.StartImage([&] { return Entry(F.ImageHandle(), F.SystemTable()); },
                        [this](const void *Address) { return Runner_->Contains(reinterpret_cast<uint64_t>(Address)); },
                        [this] { Runner_.reset(); });
  }
  image::ImageRunner *Runner() { return Runner_.get(); }

 private:
  std::unique_ptr<image::ImageRunner> Runner_;
#else
  static constexpr bool kImage = false;
  EFI_STATUS Entry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
    return ImageEntryPoint(ImageHandle, SystemTable);
  }
  EFI_STATUS Start(sim::Firmware &F) { return F.StartImage(ImageEntryPoint); }
#endif
};

// Marks a test that calls the driver's internal functions or reads its
// globals: it runs on the host build only.
#define HOST_BUILD_ONLY()                                                    \
  do {                                                                       \
    if (BuildUnderTest::kImage) {                                            \
      GTEST_SKIP() << "calls driver internals: runs on the host build only"; \
    }                                                                        \
  } while (0)

# Front door: make run, make test, make efi. Installs what the machine lacks
# (Debian packages, only when missing) and drives CMake.
BUILD     ?= build
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
PLATFORM  ?= sim
ARGS      ?=
ENSURE    := scripts/ensure-packages

BASE_PACKAGES := cmake ninja-build make g++ clang lld libgtest-dev python3
CMAKE_GEN     := -G Ninja

.PHONY: all deps efi host test unit run dist clean

all: efi host

deps:
	@$(ENSURE) $(BASE_PACKAGES)

efi: deps
	@cmake -S . -B $(BUILD)/efi $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/EfiToolchain.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD)/efi -j $(JOBS)

host: deps
	@cmake -S . -B $(BUILD)/host $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DSETTINGS_EFI_IMAGE_FILE=$(abspath $(BUILD))/efi/SettingsDxe.efi >/dev/null
	@cmake --build $(BUILD)/host -j $(JOBS)

unit: host
	@ctest --test-dir $(BUILD)/host -j $(JOBS) --output-on-failure --progress

test: efi unit

run: efi host
	@$(BUILD)/host/settings-sim $(ARGS)

dist: efi
	@scripts/make-dist $(BUILD)/efi/SettingsDxe.efi $(BUILD)/dist

clean:
	rm -rf $(BUILD)

# Front door: make run, make test, make efi. Installs what the machine lacks
# (Debian packages, only when missing) and drives CMake.
BUILD     ?= build
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
PLATFORM  ?= firmware
ARGS      ?=
ENSURE    := scripts/ensure-packages

BASE_PACKAGES     := cmake ninja-build make g++ clang lld libgtest-dev python3 nlohmann-json3-dev libcli11-dev
FIRMWARE_PACKAGES := qemu-system-x86 ovmf
BENCH_PACKAGES    := valgrind xz-utils
FUZZ_PACKAGES     := libclang-rt-14-dev
FUZZ_SECONDS      ?= 60
FUZZ_JOBS         ?= 1
CMAKE_GEN     := -G Ninja

.PHONY: all deps efi host test unit sanitize fuzz-build fuzz fuzz-smoke firmware-test run dist bench clean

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

# Boots the image in OVMF under QEMU under three processor signatures.
firmware-test: efi
	@$(ENSURE) $(FIRMWARE_PACKAGES)
	@Tests/Firmware/run-firmware-tests $(BUILD)/efi

# The host tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: efi
	@cmake -S . -B $(BUILD)/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DSETTINGS_SANITIZE=ON -DSETTINGS_EFI_IMAGE_FILE=$(abspath $(BUILD))/efi/SettingsDxe.efi >/dev/null
	@cmake --build $(BUILD)/asan -j $(JOBS)
	@ctest --test-dir $(BUILD)/asan -j $(JOBS) --output-on-failure --progress

# libFuzzer targets over every untrusted input: FUZZ_SECONDS each with make
# fuzz, a few seconds each in make test.
fuzz-build: deps
	@$(ENSURE) $(FUZZ_PACKAGES)
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETTINGS_FUZZ=ON -DSETTINGS_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	@FUZZ_JOBS=$(FUZZ_JOBS) Tests/Fuzz/run-fuzzers $(BUILD)/fuzz $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	@Tests/Fuzz/run-fuzzers $(BUILD)/fuzz 3

test: efi unit sanitize fuzz-smoke firmware-test

# PLATFORM=firmware (the default) boots the image in real firmware and prints
# what it did there; PLATFORM=sim runs the same load on the simulator.
run: efi host
ifeq ($(PLATFORM),sim)
	@$(BUILD)/host/settings-sim $(ARGS)
else
	@$(ENSURE) $(FIRMWARE_PACKAGES)
	@Tests/Firmware/run-report $(BUILD)/efi $(ARGS)
endif

# Image size, instructions, port accesses, pool and stack: one table.
bench: efi
	@$(ENSURE) $(BENCH_PACKAGES)
	@Tests/Bench/run-bench --build $(BUILD) --jobs $(JOBS)

dist: efi
	@scripts/make-dist $(BUILD)/efi/SettingsDxe.efi $(BUILD)/dist

clean:
	rm -rf $(BUILD)

# SPDX-License-Identifier: BSD-2-Clause-Patent
# Front door: make run, make test, make efi. Installs what the machine lacks
# (Debian packages, only when missing) and drives CMake.
BUILD     ?= build
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
PLATFORM  ?= firmware
ARGS      ?=
ENSURE    := scripts/ensure-packages
# The boot runners and the hand-over scripts import the test side's Python
# package (Tests/Common/boots) by name; no bytecode is left in the tree.
export PYTHONPATH := $(CURDIR)/Tests/Common$(if $(PYTHONPATH),:$(PYTHONPATH))
export PYTHONDONTWRITEBYTECODE := 1
# What a developer's machine keeps between clones, in one folder outside
# the clone, each part keyed by content so that any clone may use it: the
# compiler cache of the host and sanitizer builds (never the image's, which
# is built afresh), the lint's remembered passes and EDK II's source,
# BaseTools and build. A machine without it starts cold.
export SETTINGS_CACHE_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/settings-driver
# The compiler cache, as the builds' compiler launcher: paths under the
# clone hashed as relative ones, and the build folder left out of the hash,
# so that a fresh clone compiles nothing another has compiled; the includes
# taken from the compiler's dependency file, not from a second run of its
# preprocessor, so that a miss costs no more than the compile.
COMPILER_CACHE := env;CCACHE_DIR=$(SETTINGS_CACHE_DIR)/ccache;CCACHE_BASEDIR=$(CURDIR);CCACHE_NOHASHDIR=true;CCACHE_DEPEND=true;ccache
# The launcher as the environment variables cmake reads when a script of
# ours configures the build, and as the definitions make passes itself.
CACHE_LAUNCHER_ENV := CMAKE_C_COMPILER_LAUNCHER="$(COMPILER_CACHE)" CMAKE_CXX_COMPILER_LAUNCHER="$(COMPILER_CACHE)"
CACHE_LAUNCHERS := $(addprefix -D,$(CACHE_LAUNCHER_ENV))

# The image-format tests sign a copy of the image, so signing is a base need.
SIGN_PACKAGES     := sbsigntool openssl
# gdb reads the image's symbol file in the hand-over tests.
BASE_PACKAGES     := cmake ninja-build make g++ clang lld libgtest-dev python3 nlohmann-json3-dev libcli11-dev gdb ccache $(SIGN_PACKAGES)
FIRMWARE_PACKAGES := qemu-system-x86 ovmf
SECUREBOOT_PACKAGES := $(FIRMWARE_PACKAGES) $(SIGN_PACKAGES) efitools
BENCH_PACKAGES    := valgrind xz-utils
FUZZ_PACKAGES     := libclang-rt-14-dev
# What only the OS round trip's guest runs: fetched and unpacked under
# $(GUEST), never installed (no kernel lands in the machine's own /boot).
GUEST_PACKAGES    := linux-image-amd64 busybox-static
# EDK II's source (dpkg-source), its build (nasm, iasl, libuuid) and gdb for
# the symbol check.
PLATFORM_PACKAGES := $(FIRMWARE_PACKAGES) dpkg-dev nasm acpica-tools uuid-dev gdb
GUEST             := $(BUILD)/guest
# Debian's two Redfish clients and the schema checker of make redfish-test;
# the OS round trip's fleet case runs the clients too.
REDFISH_PACKAGES  := python3-sushy redfishtool python3-jsonschema
IMAGE_PACKAGES    := libunicorn-dev
FORMAT_PACKAGES   := clang-format
# No Debian package carries ruff; flake8 runs the same pyflakes and
# pycodestyle rules.
LINT_PACKAGES     := clang-tidy shellcheck flake8
# The fuzzing service's build and the corpus coverage.
FUZZ_SERVICE_PACKAGES := zip unzip
COVERAGE_PACKAGES := llvm-14
FUZZ_SECONDS      ?= 60
# Where make install puts the tools, their manual pages and completions.
PREFIX            ?= /usr/local
# What the tools alone need to build (make install, the release builds).
TOOL_PACKAGES     := cmake ninja-build make g++ nlohmann-json3-dev libcli11-dev
# The Debian packages' build (debian/control's Build-Depends), its tools and
# its checks (lintian, hardening-check from devscripts).
DEB_PACKAGES      := $(TOOL_PACKAGES) clang lld python3 dpkg-dev debhelper lintian devscripts
DEB_BUILD         := $(BUILD)/deb
# The hand-over folder make platform-test boots: make dist's (dist), or the
# one the package installs, unpacked by make deb (deb; make test boots that).
PLATFORM_HANDOVER ?= dist
HANDOVER_dist     := $(BUILD)/dist
HANDOVER_deb      := $(DEB_BUILD)/root/usr/share/settings-dxe
FUZZ_JOBS         ?= 1
CMAKE_GEN     := -G Ninja
# make's own builds fail on a warning (SETTINGS_WERROR); what make install
# and make deb build, as a user's or a distribution's compiler meets it,
# does not.
WERROR        := -DSETTINGS_WERROR=ON
# Both builds write compile_commands.json, which make lint (and an editor's
# language server) reads; make lint only configures them.
EFI_CONFIGURE  := cmake -S . -B $(BUILD)/efi $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/EfiToolchain.cmake \
                  -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON $(WERROR)
# The host build carries no debug information (-g0): none of its checks
# reads it (the symbol checks read the image's), and it costs a quarter of
# the build.
HOST_CONFIGURE := cmake -S . -B $(BUILD)/host $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
                  -DCMAKE_C_FLAGS_DEBUG=-g0 -DCMAKE_CXX_FLAGS_DEBUG=-g0 $(CACHE_LAUNCHERS) \
                  -DSETTINGS_EFI_IMAGE_FILE=$(abspath $(BUILD))/efi/SettingsDxe.efi -DCMAKE_EXPORT_COMPILE_COMMANDS=ON $(WERROR)

# Each stage of make test is timed under its own name (scripts/stage-time).
TIMED          = scripts/stage-time $@

.PHONY: all deps efi efi-configurations host test test-stages unit image-test sanitize sanitize-build fuzz-build fuzz fuzz-plain-build firmware-test fv-test secureboot-test os-test redfish-test platform-prepare platform-test fuzz-merge fuzz-keep fuzz-service fuzz-coverage fuzz-coverage-check fuzz-coverage-build run dist bench clean
.PHONY: help format format-check lint check generate generate-check install hooks deb deb-test release-warnings

## the image and the host build (default)
all: efi host

## install the Debian packages the build needs, when missing
deps:
	@$(ENSURE) $(BASE_PACKAGES)

## the driver image, build/efi/SettingsDxe.efi
efi: deps
	@$(EFI_CONFIGURE) >/dev/null
	@$(TIMED) cmake --build $(BUILD)/efi -j $(JOBS)

# The image of every other build configuration a platform may ship
# (cmake/PlatformConfigurations.cmake), for the differential fuzz target.
## the image of every other build configuration a platform may ship
efi-configurations: efi
	@cmake --build $(BUILD)/efi -j $(JOBS) --target configuration-images

## host build: unit tests, fuzz replays, settings-tool, settings-sim
host: deps
	@$(ENSURE) $(IMAGE_PACKAGES)
	@$(HOST_CONFIGURE) >/dev/null
	@$(TIMED) cmake --build $(BUILD)/host -j $(JOBS)

## the host tests (ctest)
unit: efi host
	@$(TIMED) ctest --test-dir $(BUILD)/host -j $(JOBS) --output-on-failure --progress

# The loop to run after each change: well under a minute once built.
# ctest --test-dir build/host -R NAME runs the suites whose names match (one
# ctest entry per googletest suite); a program's --gtest_filter runs single
# tests.
## the fast loop: the image, the host build and its tests
check: efi unit

# The driver tests of entry point and protocols on the shipped image, run
# under the CPU emulator; IMAGE=FILE runs them on another image file.
IMAGE ?=
## the entry point and protocols of the shipped image under a CPU emulator (IMAGE=FILE)
image-test: efi host
	@SETTINGS_IMAGE=$(abspath $(IMAGE)) ctest --test-dir $(BUILD)/host -j $(JOBS) --output-on-failure --progress -R '^Image[.]'

# Boots the image in OVMF under QEMU under three processor signatures.
## boot the image in OVMF under QEMU on three processor signatures
firmware-test: efi
	@$(ENSURE) $(FIRMWARE_PACKAGES)
	@$(TIMED) Tests/Firmware/run-firmware-tests $(BUILD)/efi

# The driver's firmware file in a copy of OVMF's DXE volume, dispatched by the
# DXE core; a second copy whose dependency can never hold.
## boot the driver as a firmware file in a copy of OVMF's DXE volume
fv-test: efi
	@$(ENSURE) $(FIRMWARE_PACKAGES)
	@$(TIMED) Tests/FirmwareVolume/run-fv-test $(BUILD)/efi $(BUILD)/fv-test

# The one sanitizer build (build/asan): clang with AddressSanitizer,
# UndefinedBehaviorSanitizer and the fuzzer's coverage, configured by the
# fuzzing service's own build.sh (.clusterfuzzlite/), which builds the fuzz
# targets of every configuration and the service's files (build/fuzz-service/out);
# the unit suites and tools are then built in the same tree. make sanitize
# runs its tests, make fuzz-service what build.sh put out and every target
# for a few seconds, make fuzz its fuzz targets for longer.
SANITIZE_BUILD := $(BUILD)/asan
## the host tests under AddressSanitizer and UndefinedBehaviorSanitizer, in the one sanitizer build
sanitize: sanitize-build
	@$(TIMED) ctest --test-dir $(SANITIZE_BUILD) -j $(JOBS) --output-on-failure --progress

## the one sanitizer build in build/asan (by the fuzzing service's build.sh), without running its tests
sanitize-build: efi
	@$(ENSURE) $(FUZZ_PACKAGES) $(FUZZ_SERVICE_PACKAGES) $(IMAGE_PACKAGES)
	@SETTINGS_FUZZ_BUILD=$(abspath $(SANITIZE_BUILD)) SETTINGS_BUILD_JOBS=$(JOBS) SETTINGS_WERROR=ON \
	  $(CACHE_LAUNCHER_ENV) \
	  $(TIMED) Tests/Fuzz/check-service-build --build-only $(BUILD)/fuzz-service

# libFuzzer targets over every untrusted input, in every build configuration:
# FUZZ_SECONDS each with make fuzz (then the merged coverage of what the
# working corpora reach), a few seconds each in make test.
## the libFuzzer targets of every configuration, in the sanitizer build
fuzz-build: sanitize-build

## every fuzz target in every configuration for FUZZ_SECONDS (default 60), then the merged coverage
fuzz: fuzz-build fuzz-plain-build fuzz-coverage-build
	@FUZZ_JOBS=$(FUZZ_JOBS) Tests/Fuzz/run-fuzzers --coverage $(BUILD)/fuzz-coverage --plain $(PLAIN_FUZZ_BUILD) \
	  $(SANITIZE_BUILD) $(FUZZ_SECONDS)

# The differential targets once more with the engine's coverage and no
# sanitizer, for make fuzz: the emulator allocates on every guest store,
# and through the address sanitizer's allocator that costs the target
# five inputs in six. make test and the service keep running
# them under both sanitizers, over the corpora these grow.
PLAIN_FUZZ_BUILD := $(BUILD)/fuzz-plain
## the differential fuzz targets without sanitizers, in build/fuzz-plain (for make fuzz)
fuzz-plain-build: efi-configurations
	@$(ENSURE) $(FUZZ_PACKAGES) $(IMAGE_PACKAGES)
	@CC=clang CXX=clang++ cmake -S . -B $(PLAIN_FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DSETTINGS_FUZZ=ON -DSETTINGS_FUZZ_PLAIN=ON -DSETTINGS_EFI_IMAGE_FILE=$(abspath $(BUILD))/efi/SettingsDxe.efi $(WERROR) >/dev/null
	@cmake --build $(PLAIN_FUZZ_BUILD) -j $(JOBS) --target differential-fuzzers

# Minimises the working corpora that make fuzz grew: each keeps the inputs
# that reach something no other input reaches.
## minimise the working corpora of make fuzz (-merge=1)
fuzz-merge: fuzz-build
	@Tests/Fuzz/run-fuzzers --merge $(SANITIZE_BUILD)

# What a campaign reached, made part of the tree: each driver target's seed
# corpus gains the fewest working-corpus inputs that reach what its seeds do
# not, so make fuzz-coverage and the replays reach it on a fresh clone.
## add to the seed corpora the fewest working-corpus inputs that reach what the seeds do not
fuzz-keep: fuzz-build
	@Tests/Fuzz/run-fuzzers --keep $(SANITIZE_BUILD)

# What the continuous-fuzzing service's build files put out, checked as the
# service runs it (each target from there once over its seeds, with its
# dictionary); then each target fuzzed for a few seconds, once, from the
# sanitizer build that build.sh configured, over the working corpora that
# make fuzz grows.
FUZZ_SMOKE_SECONDS ?= 3
## check what the fuzzing service's build files (.clusterfuzzlite) put out, and fuzz every target for a few seconds
fuzz-service: sanitize-build
	@FUZZ_JOBS=$(JOBS) $(TIMED) sh -c 'Tests/Fuzz/check-service-build --check-only $(BUILD)/fuzz-service 0 && \
	  Tests/Fuzz/run-fuzzers $(SANITIZE_BUILD) $(FUZZ_SMOKE_SECONDS)'

# Line and branch coverage of the driver code reached by each target's seed
# and working corpus, in every build configuration, merged.
## the replays with source coverage, in build/fuzz-coverage
fuzz-coverage-build: efi-configurations
	@$(ENSURE) $(FUZZ_PACKAGES) $(COVERAGE_PACKAGES) $(IMAGE_PACKAGES)
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz-coverage $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DSETTINGS_EFI_IMAGE_FILE=$(abspath $(BUILD))/efi/SettingsDxe.efi -DSETTINGS_FUZZ_CONFIGURATIONS=ON $(WERROR) \
	  -DCMAKE_C_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
	  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null
	@cmake --build $(BUILD)/fuzz-coverage -j $(JOBS) --target fuzz-replayers

## line and branch coverage of the driver code that the fuzz corpora reach, every configuration merged
fuzz-coverage: fuzz-coverage-build
	@Tests/Fuzz/fuzz-coverage $(BUILD)/fuzz-coverage --work $(SANITIZE_BUILD)

# The tree's own corpora, without a campaign's: they alone must reach every
# driver line that can run, with every reason checked, so the figure holds
# on a fresh clone.
## the seed corpora alone reach every driver line that can run, each reason checked (part of make test)
fuzz-coverage-check: fuzz-coverage-build
	@$(TIMED) Tests/Fuzz/fuzz-coverage $(BUILD)/fuzz-coverage --summary

# Enrolls a throw-away key set in Secure Boot OVMF, then boots it enforcing:
# the signed image runs, altered and foreign-signed copies are refused.
## boot the signed image, and altered copies, in enforcing Secure Boot OVMF
secureboot-test: efi
	@$(ENSURE) $(SECUREBOOT_PACKAGES)
	@$(TIMED) Tests/SecureBoot/run-secureboot-tests $(BUILD)/efi

# EDK II's source and BaseTools need nothing of the tree: make test fetches
# and builds them beside its quick checks.
## EDK II's source and BaseTools in the machine's cache folder (for make platform-test)
platform-prepare:
	@$(ENSURE) $(PLATFORM_PACKAGES)
	@mkdir -p $(SETTINGS_CACHE_DIR)/edk2
	@$(TIMED) flock $(SETTINGS_CACHE_DIR)/edk2/.lock \
	  Tests/Platform/run-platform-test --prepare $(SETTINGS_CACHE_DIR)/edk2 --jobs $(JOBS)

# OVMF built from EDK II's source with the module from make dist, as a DEBUG
# build and with every memory protection on; EDK II's source, BaseTools and
# the builds are kept in the machine's cache folder, which one run at a time
# uses. PLATFORM_HANDOVER=deb takes the hand-over folder from the package
# instead.
## OVMF built from EDK II's source with the hand-over module: DEBUG, hardened, tokens, symbols
platform-test: efi $(PLATFORM_HANDOVER) platform-prepare
	@$(TIMED) flock $(SETTINGS_CACHE_DIR)/edk2/.lock \
	  Tests/Platform/run-platform-test $(BUILD)/efi $(HANDOVER_$(PLATFORM_HANDOVER)) $(SETTINGS_CACHE_DIR)/edk2 \
	  --jobs $(JOBS)

# Linux changes the settings through efivarfs; the next boot's driver loads
# them. One case takes its change from Debian's Redfish clients.
## Linux changes the settings through efivarfs; the next boot's driver loads them
os-test: efi host
	@$(ENSURE) $(FIRMWARE_PACKAGES)
	@$(ENSURE) --unpack $(GUEST) $(GUEST_PACKAGES)
	@$(ENSURE) $(REDFISH_PACKAGES)
	@cmake --build $(BUILD)/host -j $(JOBS) --target settings-tool-static
	@$(TIMED) Tests/OS/run-os-tests $(BUILD)/efi $(BUILD)/host/settings-tool-static --guest $(GUEST)

# A loopback Redfish service serves what settings-tool prints; Debian's
# Redfish clients (sushy, redfishtool) read the settings and change them
# through settings-tool set --redfish, and every document is checked
# against the DMTF's schema of its declared version.
## Redfish clients (sushy, redfishtool) read and change the settings through a loopback service
redfish-test: host
	@$(ENSURE) $(REDFISH_PACKAGES)
	@$(TIMED) Tests/Redfish/run-redfish-tests $(BUILD)/host/settings-tool

# The generated files of the tree: the option layout of the hand-over folder
# and the fuzz dictionaries. generate writes them again, generate-check
# fails when a committed copy differs from what its generator writes now.
## write the generated files again: the option layout (Include/, Dist/), the fuzz dictionaries, the Python checks' platform values
generate: host
	@scripts/generate $(BUILD)/host

## fail when a committed generated file differs from what its generator writes now
generate-check: host
	@$(TIMED) scripts/generate --check $(BUILD)/host

# The checks that take seconds come first, so that a slip of layout or lint
# fails before the builds start (EDK II's source and BaseTools, which need
# nothing of the tree, are fetched and built meanwhile); then the stages
# run side by side, as many
# at a time as the machine has cores (TEST_STAGES=N), each printing its
# output when it ends, and a table of when each ran closes the run.
TEST_STAGES ?= $(JOBS)
## every check, the quick ones first, the rest side by side; what CI runs
test:
	@rm -rf $(BUILD)/stage-times
	@STAGE_TIMES=$(abspath $(BUILD))/stage-times $(MAKE) --no-print-directory -j $(TEST_STAGES) --output-sync=target \
	  format-check lint platform-prepare
	@STAGE_TIMES=$(abspath $(BUILD))/stage-times $(MAKE) --no-print-directory -j $(TEST_STAGES) --output-sync=target \
	  test-stages PLATFORM_HANDOVER=deb; status=$$?; scripts/stage-table $(BUILD)/stage-times; exit $$status

## the stages of make test after the quick ones, side by side, without its table
test-stages: efi unit generate-check sanitize fuzz-service fuzz-coverage-check firmware-test fv-test secureboot-test \
  os-test redfish-test platform-test release-warnings deb deb-test

## rewrite the C and C++ sources as .clang-format lays them out
format:
	@$(ENSURE) $(FORMAT_PACKAGES)
	@scripts/format

## list the sources that differ from .clang-format, fail if any
format-check:
	@$(ENSURE) $(FORMAT_PACKAGES)
	@$(TIMED) scripts/format --check

# clang-tidy (.clang-tidy) on the driver, the kit, the libraries, the tools,
# the simulator and the tests, flake8 (.flake8) on the Python, shellcheck on
# the shell scripts. Only the builds' configuration is needed, not the
# builds, and the one header the test side includes from the host build.
## clang-tidy, flake8 and shellcheck over the tree, fail on any finding
lint: deps
	@$(ENSURE) $(LINT_PACKAGES) $(IMAGE_PACKAGES)
	@$(EFI_CONFIGURE) >/dev/null
	@$(HOST_CONFIGURE) >/dev/null
	@cmake --build $(BUILD)/host --target settings_catalogue_header >/dev/null
	@$(TIMED) scripts/lint.py --efi $(BUILD)/efi --host $(BUILD)/host --jobs $(JOBS)

# The hook runs scripts/pre-commit from the tree, so that it follows the
# branch checked out.
## install the commit hook: format-check and lint of what a commit changes
hooks:
	@scripts/pre-commit --install

# PLATFORM=firmware (the default) boots the image in real firmware and prints
# what it did there; PLATFORM=sim runs the same load on the simulator.
## the load in real firmware, or PLATFORM=sim on the simulator (ARGS for settings-sim)
run: efi host
ifeq ($(PLATFORM),sim)
	@$(BUILD)/host/settings-sim $(ARGS)
else
	@$(ENSURE) $(FIRMWARE_PACKAGES)
	@Tests/Firmware/run-report $(BUILD)/efi $(ARGS)
endif

## image size, instructions, port accesses, pool and stack in one table
bench: efi
	@$(ENSURE) $(BENCH_PACKAGES)
	@Tests/Bench/run_bench.py --build $(BUILD) --jobs $(JOBS)

# settings-tool and settings-sim in PREFIX/bin, their manual pages in
# PREFIX/share/man/man1 and their bash completions in
# PREFIX/share/bash-completion/completions (DESTDIR=... stages it all),
# from an optimised build of the tools alone in build/release; the host
# build is the tests' Debug build.
RELEASE_BUILD := $(BUILD)/release
## settings-tool and settings-sim, optimised, with manual pages and bash completions under PREFIX (/usr/local)
install:
	@$(ENSURE) $(TOOL_PACKAGES)
	@cmake -S . -B $(RELEASE_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DSETTINGS_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)
	@cmake --install $(RELEASE_BUILD) --prefix $(PREFIX)

# The Debian packages (debian/): settings-tools (the two programs, their
# manual pages and completions) and settings-dxe (the hand-over folder under
# /usr/share/settings-dxe), built by dpkg-buildpackage from a copy of the
# tree in build/deb/src, checked by lintian and hardening-check, and
# unpacked into build/deb/root for the tests below. See debian/README.source.
## the Debian packages in build/deb, built from a copy of the tree; lintian and hardening-check on them
deb:
	@$(ENSURE) $(DEB_PACKAGES)
	@$(TIMED) scripts/make-deb $(DEB_BUILD) --jobs $(JOBS)

## the tool tests against the programs the packages install; their hand-over folder against make efi's image
deb-test: deb efi host
	@$(TIMED) Tests/Package/run-package-test $(DEB_BUILD) $(BUILD)/host $(BUILD)/efi --jobs $(JOBS)

# The tools as a distribution builds them, each build from scratch and
# without -Werror, so that every warning shows; any warning fails.
# The compiler cache serves these builds as well: it gives back each
# compile's warnings with its object, so a build from cached objects shows
# every warning a fresh compile would.
## the tools in Release and RelWithDebInfo, with g++ and clang, under dpkg-buildflags hardening=+all: no warning
release-warnings:
	@$(ENSURE) $(TOOL_PACKAGES) clang dpkg-dev
	@$(CACHE_LAUNCHER_ENV) \
	  $(TIMED) Tests/Package/check-release-warnings $(BUILD)/release-warnings --jobs $(JOBS)

## the hand-over folder build/dist (SIGN_KEY=FILE SIGN_CERT=FILE, in PEM, add a signed image)
dist: efi
	@$(if $(SIGN_KEY)$(SIGN_CERT),$(ENSURE) $(SIGN_PACKAGES))
	@scripts/make-dist $(BUILD)/efi/SettingsDxe.efi $(BUILD)/dist $(if $(SIGN_KEY),--sign-key "$(SIGN_KEY)") $(if $(SIGN_CERT),--sign-cert "$(SIGN_CERT)")

## remove the build folder
clean:
	rm -rf $(BUILD)

# The "## " line above each target, in the Makefile's order; Tests/Layout
# checks that every declared target has one.
## this list
help:
	@awk '/^## / { text = substr($$0, 4); next } \
	      text != "" && /^[a-z][a-z0-9-]*:/ { name[++n] = substr($$0, 1, index($$0, ":") - 1); line[n] = text; \
	                                          if (length(name[n]) > width) width = length(name[n]) } \
	      { text = "" } \
	      END { for (i = 1; i <= n; i++) printf "make %-*s  %s\n", width, name[i], line[i] }' $(firstword $(MAKEFILE_LIST))

#!/bin/bash -eu
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds every fuzz target with the service's compiler ($CC, $CXX), flags
# ($CFLAGS, $CXXFLAGS: sanitizers and coverage) and engine
# ($LIB_FUZZING_ENGINE), and puts in $OUT what the service runs: each
# binary, its seed corpus as <target>_seed_corpus.zip, its dictionary and
# its options file.
#
# The service runs this with $SRC, $WORK and $OUT set; run by hand (or by
# the tree's own check) they may be set to any folders. What the targets
# need at run time is all in $OUT: the differential target finds the image
# of its configuration (SettingsDxe.efi, SettingsDxe_<configuration>.efi)
# beside itself.
src=${SETTINGS_SOURCE:-$SRC/settings-driver}
# The tree's own check builds its one sanitizer build here, elsewhere.
build=${SETTINGS_FUZZ_BUILD:-$WORK/settings-fuzz}
efi=$WORK/settings-efi
jobs=()
[ -z "${SETTINGS_BUILD_JOBS:-}" ] || jobs=(-j "$SETTINGS_BUILD_JOBS")
# The tree's own check fails on a warning; the service's build does not.
werror=-DSETTINGS_WERROR=${SETTINGS_WERROR:-OFF}

# The shipped image, which the differential target runs beside the host
# build: a cross build of its own, so none of the service's sanitizer or
# coverage flags reach it. It goes to $OUT beside the targets, where the
# differential target looks for it; its symbol file beside it, since the
# hand-over checks among the host tests take the two together.
env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS \
  cmake -S "$src" -B "$efi" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/EfiToolchain.cmake" "$werror"
env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS cmake --build "$efi" "${jobs[@]}" --target SettingsDxe \
  SettingsDxe_symbols configuration-images
cp "$efi"/SettingsDxe*.efi "$efi"/SettingsDxe.debug "$OUT/"

# The sanitizers come from the service's flags, not from the tree's own
# sanitizer switch; the engine's instrumentation too. The image the tests
# read is the one in $OUT.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSETTINGS_FUZZ=ON -DSETTINGS_SANITIZE=OFF -DSETTINGS_EFI_IMAGE_FILE="$OUT/SettingsDxe.efi" \
  -DSETTINGS_FUZZ_ENGINE="$LIB_FUZZING_ENGINE" -DSETTINGS_FUZZ_INSTRUMENT= "$werror"
cmake --build "$build" "${jobs[@]}" --target fuzzers

fuzz_dir=$build/Tests/Fuzz
shopt -s nullglob
targets=0
for binary in "$fuzz_dir"/fuzz-*; do
  [[ -f $binary && -x $binary ]] || continue
  name=$(basename "$binary")
  # fuzz-<target>_<configuration> fuzzes <target> in another build
  # configuration a platform may ship, from the same seeds.
  target=${name#fuzz-}
  target=${target%%_*}
  cp "$binary" "$OUT/$name"
  seeds=$src/Tests/Fuzz/corpus/$target
  if [ -d "$seeds" ]; then
    rm -f "$OUT/${name}_seed_corpus.zip"
    (cd "$seeds" && zip -q -r "$OUT/${name}_seed_corpus.zip" .)
  fi
  options=(-timeout=10 -rss_limit_mb=2048)
  if [ -f "$src/Tests/Fuzz/dictionaries/$target.dict" ]; then
    cp "$src/Tests/Fuzz/dictionaries/$target.dict" "$OUT/$name.dict"
    options+=("-dict=$name.dict")
  fi
  {
    echo "[libfuzzer]"
    for option in "${options[@]}"; do
      option=${option#-}
      echo "${option%%=*} = ${option#*=}"
    done
  } >"$OUT/$name.options"
  targets=$((targets + 1))
done
if [ "$targets" -eq 0 ]; then
  echo "build.sh: no fuzz target was built in $fuzz_dir" >&2
  exit 1
fi
echo "build.sh: $targets fuzz targets in $OUT"

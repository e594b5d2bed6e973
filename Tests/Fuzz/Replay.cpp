// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs a fuzz target once over each input it is given (files, or folders of
// files), for builds without the fuzzing engine: the seed corpus and every
// regression case then run in the ordinary test suite, under whatever
// sanitizers that build uses. A broken invariant aborts, as under the fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

namespace {

int RunFile(const std::filesystem::path &Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    std::fprintf(stderr, "cannot read %s\n", Path.c_str());
    return 1;
  }
  const std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "running %s (%zu bytes)\n", Path.c_str(), Bytes.size());
  LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
  return 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  std::vector<std::filesystem::path> Inputs;
  for (int Arg = 1; Arg < Argc; ++Arg) {
    const std::filesystem::path Path(Argv[Arg]);
    if (std::filesystem::is_directory(Path)) {
      for (const auto &Entry : std::filesystem::directory_iterator(Path)) {
        if (Entry.is_regular_file()) {
          Inputs.push_back(Entry.path());
        }
      }
    } else {
      Inputs.push_back(Path);
    }
  }
  std::sort(Inputs.begin(), Inputs.end());
  if (Inputs.empty()) {
    std::fprintf(stderr, "usage: %s INPUT-FILE-OR-FOLDER...\n", Argv[0]);
    return 2;
  }
  int Failed = 0;
  for (const auto &Path : Inputs) {
    Failed += RunFile(Path);
  }
  std::printf("%zu inputs replayed\n", Inputs.size() - static_cast<size_t>(Failed));
  return Failed == 0 ? 0 : 1;
}

// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs the driver's own code on the simulated platform: the whole image load
// with a chosen stored variable and board, then hook calls on the result.
// One run at a time; each begins with the module globals of a first load.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Record.h"

namespace sim {
class Firmware;
class Machine;
}  // namespace sim

namespace tool {

// What answers on the board controller's ports, and how pin 60 reads.
enum class Board { NoController, InputLow, InputHigh, OutputLow, OutputHigh };
const char *BoardName(Board B);
// "none", "input-low", "input-high", "output-low", "output-high", as both
// tools spell pin 60's state.
std::optional<Board> BoardFromPin60(const std::string &Text);
inline constexpr const char *kPin60Names = "none, input-low, input-high, output-low or output-high";
inline constexpr Board kAllBoards[] = {Board::NoController, Board::InputLow, Board::InputHigh, Board::OutputLow,
                                       Board::OutputHigh};

// The processor the runs play unless told otherwise: the first supported
// signature.
constexpr uint32_t kRunSignature = 0x00830F00;

class DriverRun {
 public:
  // Stored: the variable's data, or none for a store without it.
  DriverRun(const std::optional<Bytes> &Stored, Board B, uint32_t Signature = kRunSignature);
  ~DriverRun();
  DriverRun(const DriverRun &) = delete;
  DriverRun &operator=(const DriverRun &) = delete;

  // The record the driver holds after its load.
  const Bytes &Record() const { return Record_; }
  // Debug messages printed during the load, as firmware would show them.
  const std::vector<std::string> &Messages() const { return Messages_; }
  // The "$INV" table through the hook protocol, as a caller with a zeroed
  // buffer of the demanded capacity gets it (the capacity bytes in full).
  Bytes OptionTable();

  struct PcdAccess {
    std::string Op;
    uint64_t Token;
    uint64_t Value;
  };
  // Calls the family-token hook with the configuration database holding
  // Tokens; returns every PCD call it made, in order.
  std::vector<PcdAccess> FamilyTokens(const std::map<uint64_t, uint64_t> &Tokens);

 private:
  std::unique_ptr<sim::Machine> Machine_;
  std::unique_ptr<sim::Firmware> Firmware_;
  Bytes Record_;
  std::vector<std::string> Messages_;
  void *Hook_ = nullptr;
  void InvokeHook(uint64_t HookId, void *Params);
};

// The record the driver builds with no stored variable.
Bytes DriverDefaults(Board B = Board::NoController);

}  // namespace tool

#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orv::test {

// What one flood of the real program showed.
struct FloodFigures {
  std::string failure;           // empty when the run went as far as the answer
  std::size_t frames_sent = 0;   // frames the hub queued onto the program's connections
  int policy_closes = 0;         // connections the program closed with 1008
  int connections = 0;           // WebSocket upgrades the hub accepted
  std::size_t rss_before_kb = 0; // resident memory once connected, before the flood
  std::size_t rss_peak_kb = 0;   // the most seen while the flood ran
  std::optional<double> answer_ms;  // from the flood's end to the ack of the op sent then
  std::vector<std::string> lines;   // what the program printed
  int exit_status = -1;
};

// Starts the program headless against a test hub of its own (a fresh user
// folder, the hub answering every hello with a welcome), floods it with
// empty op batches at `per_second` frames a second for `duration`, then
// sends one op and waits (real time, capped) for its ack: sent at once to
// an open connection, and again after the welcome of each reconnection,
// as a hub resends what a dropped link lost. Stops the program with
// SIGTERM.
FloodFigures flood_program(const std::string& program, int per_second, std::chrono::milliseconds duration);

}  // namespace orv::test

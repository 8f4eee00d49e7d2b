// A progress bar on stderr for renders that take more than about a second,
// drawn only when stderr is a terminal. Nothing is drawn during the first
// quarter second; then the bar appears if the render looks like lasting
// longer than a second in all, and is redrawn at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>

namespace sondrel::render {

class ProgressBar {
 public:
  // total: frames expected (an upper bound for an automatic tail).
  ProgressBar(bool enabled, std::int64_t total, int sampleRate);
  ~ProgressBar();

  void Update(std::int64_t done);
  void Finish();  // clears the bar's line

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  std::int64_t total_;
  int sampleRate_;
  Clock::time_point start_;
  Clock::time_point lastDrawn_;
  std::int64_t nextCheck_ = 0;  // frames: the clock is read only now and then
};

}  // namespace sondrel::render

// A progress bar on stderr for renders that take more than about a second,
// drawn only when stderr is a terminal. Nothing is drawn during the first
// quarter second; then the bar appears if the render looks like lasting
// longer than a second in all, and is redrawn at most ten times a second,
// always within one line of the terminal's width, so that it never wraps.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sondrel::render {

struct ProgressState {
  double fraction;      // 0..1
  double doneSeconds;   // of audio
  double totalSeconds;  // of audio
  double speed;         // seconds of audio per second of wall time
  double secondsLeft;   // of wall time, estimated
};

// One line of at most width columns: the bar shrinks first, then the figures
// go, least needed first (the rate, the times of audio, the time left).
std::string FormatProgress(const ProgressState& state, int width);

class ProgressBar {
 public:
  // total: frames expected (an upper bound for an automatic tail); 0 when
  // unknown, which shows no bar.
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

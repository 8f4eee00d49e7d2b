// A progress bar on stderr for renders that take more than about a second,
// drawn only when stderr is a terminal. Nothing is drawn during the first
// quarter second; then the bar appears if the render looks like lasting
// longer than a second in all, and is redrawn at most ten times a second,
// always within one line of the terminal's width, so that it never wraps.
#pragma once

#include <chrono>
#include <cstddef>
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

// The one line of a batch: a bar of the files done of all, and the time left
// while some are, estimated from the time so far.
std::string FormatBatchProgress(std::size_t done, std::size_t total, double secondsLeft, int width);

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

// The line of FormatBatchProgress on stderr, when it is a terminal: first
// drawn a quarter second into the batch, then at each file done. Whatever
// else is printed goes between Clear and Draw, so that it never lands in the
// middle of the line.
class BatchProgress {
 public:
  BatchProgress(bool enabled, std::size_t total);
  ~BatchProgress();

  void Draw(std::size_t done);
  void Clear();
  // How long until a batch still running is worth a line; none once drawn or when disabled.
  double SecondsUntilShown() const;

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool drawn_ = false;  // on the terminal now
  bool shown_ = false;  // ever
  std::size_t total_;
  Clock::time_point start_;
};

}  // namespace sondrel::render

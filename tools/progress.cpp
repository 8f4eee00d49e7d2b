#include "tools/progress.h"

#include <unistd.h>

#include <cstdio>

namespace sondrel::render {

namespace {

constexpr double kFirstLookSeconds = 0.25;
constexpr double kWorthShowingSeconds = 1.0;
constexpr double kRedrawSeconds = 0.1;
constexpr int kBarWidth = 36;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

ProgressBar::ProgressBar(bool enabled, std::int64_t total, int sampleRate)
    : enabled_(enabled && isatty(STDERR_FILENO) == 1 && total > 0),
      total_(total),
      sampleRate_(sampleRate),
      start_(Clock::now()),
      lastDrawn_(start_) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(std::int64_t done) {
  if (!enabled_ || done < nextCheck_) return;
  nextCheck_ = done + sampleRate_ / 20;  // every 50 ms of audio
  const Clock::time_point now = Clock::now();
  const double elapsed = Seconds(now - start_);
  if (!shown_) {
    if (elapsed < kFirstLookSeconds) return;
    const double fraction = static_cast<double>(done) / static_cast<double>(total_);
    // Estimated length of the whole render; past a second of it, any estimate exceeds a second.
    if (fraction <= 0.0 || elapsed / fraction < kWorthShowingSeconds) return;
    shown_ = true;
  } else if (Seconds(now - lastDrawn_) < kRedrawSeconds) {
    return;
  }
  lastDrawn_ = now;
  const double fraction = done >= total_ ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
  const int filled = static_cast<int>(fraction * kBarWidth);
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '-';
  bar[kBarWidth] = '\0';
  std::fprintf(stderr, "\r[%s] %3d%%  %.1f of %.1f s", bar, static_cast<int>(fraction * 100.0),
               static_cast<double>(done) / sampleRate_, static_cast<double>(total_) / sampleRate_);
  std::fflush(stderr);
}

void ProgressBar::Finish() {
  if (shown_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }
  shown_ = false;
  enabled_ = false;
}

}  // namespace sondrel::render

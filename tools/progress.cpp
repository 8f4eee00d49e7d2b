#include "tools/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/text.h"

namespace sondrel::render {

namespace {

constexpr double kFirstLookSeconds = 0.25;
constexpr double kWorthShowingSeconds = 1.0;
constexpr double kRedrawSeconds = 0.1;
constexpr int kWidestBar = 40;
constexpr int kNarrowestBar = 10;
constexpr int kUnknownWidth = 80;  // when the terminal does not say
constexpr int kChecksPerAudioSecond = 20;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The terminal's columns; one is left free, since a line that fills the last
// column wraps in some terminals.
int TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col - 1;
  return kUnknownWidth - 1;
}

std::string ClockText(double seconds) {
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

// A bar of fraction followed by as many of the figures, most needed first, as
// fit in width; alone when not even the first fits beside a bar, if that fits.
std::string Fitted(double fraction, const std::vector<std::string>& figures, const std::string& alone, int width) {
  std::string tail;
  for (const std::string& f : figures) {
    if (static_cast<int>(tail.size() + f.size()) + kNarrowestBar + 2 > width) break;
    tail += f;
  }
  if (tail.empty()) return alone.size() <= static_cast<std::size_t>(std::max(width, 0)) ? alone : "";
  const int bar = std::min(kWidestBar, width - 2 - static_cast<int>(tail.size()));
  const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * bar);
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(bar - filled), '-') + "]" + tail;
}

}  // namespace

std::string FormatProgress(const ProgressState& state, int width) {
  const double fraction = std::clamp(state.fraction, 0.0, 1.0);
  const std::string percent = std::to_string(static_cast<int>(fraction * 100.0)) + "%";
  return Fitted(fraction,
                {" " + percent, " " + ClockText(state.secondsLeft) + " left",
                 " " + Fixed(state.doneSeconds, 1) + "/" + Fixed(state.totalSeconds, 1) + " s",
                 " " + Fixed(state.speed, 1) + "x"},
                percent, width);
}

std::string FormatBatchProgress(std::size_t done, std::size_t total, double secondsLeft, int width) {
  const std::string count = std::to_string(done) + "/" + std::to_string(total);
  const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  std::vector<std::string> figures = {" " + count + " files"};
  if (done > 0 && done < total) figures.push_back(" " + ClockText(secondsLeft) + " left");
  return Fitted(fraction, figures, count, width);
}

ProgressBar::ProgressBar(bool enabled, std::int64_t total, int sampleRate)
    : enabled_(enabled && isatty(STDERR_FILENO) == 1 && total > 0),
      total_(total),
      sampleRate_(sampleRate),
      start_(Clock::now()),
      lastDrawn_(start_) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(std::int64_t done) {
  if (!enabled_ || done < nextCheck_) return;
  nextCheck_ = done + sampleRate_ / kChecksPerAudioSecond;
  const Clock::time_point now = Clock::now();
  const double elapsed = Seconds(now - start_);
  const double fraction = done >= total_ ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
  if (!shown_) {
    if (elapsed < kFirstLookSeconds) return;
    // Estimated length of the whole render; past a second of it, any estimate exceeds a second.
    if (fraction <= 0.0 || elapsed / fraction < kWorthShowingSeconds) return;
    shown_ = true;
  } else if (Seconds(now - lastDrawn_) < kRedrawSeconds) {
    return;
  }
  lastDrawn_ = now;
  ProgressState state{};
  state.fraction = fraction;
  state.doneSeconds = static_cast<double>(done) / sampleRate_;
  state.totalSeconds = static_cast<double>(total_) / sampleRate_;
  state.speed = elapsed > 0.0 ? state.doneSeconds / elapsed : 0.0;
  state.secondsLeft = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : 0.0;
  std::fprintf(stderr, "\r%s\033[K", FormatProgress(state, TerminalWidth()).c_str());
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

BatchProgress::BatchProgress(bool enabled, std::size_t total)
    : enabled_(enabled && isatty(STDERR_FILENO) == 1 && total > 0), total_(total), start_(Clock::now()) {}

BatchProgress::~BatchProgress() { Clear(); }

double BatchProgress::SecondsUntilShown() const {
  if (!enabled_ || shown_) return -1.0;
  return std::max(0.0, kFirstLookSeconds - Seconds(Clock::now() - start_));
}

void BatchProgress::Draw(std::size_t done) {
  if (!enabled_) return;
  const double elapsed = Seconds(Clock::now() - start_);
  if (!shown_ && (elapsed < kFirstLookSeconds || done >= total_)) return;
  shown_ = true;
  const double left = done > 0 ? elapsed * static_cast<double>(total_ - done) / static_cast<double>(done) : 0.0;
  std::fprintf(stderr, "\r%s\033[K", FormatBatchProgress(done, total_, left, TerminalWidth()).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void BatchProgress::Clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace sondrel::render

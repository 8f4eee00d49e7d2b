#include "tools/echo_report.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>

#include "laws/laws.h"
#include "tools/audio_file.h"

namespace sondrel::render {

namespace {

constexpr std::size_t kNeighbourSteps = 5;  // the envelope's steps on either side that an echo tops
constexpr std::size_t kRiseSteps = 20;      // the steps before an echo within which it rises ...
constexpr float kRise = 10.0f;              // ... by 20 dB
constexpr std::size_t kRiseSpread = 2;      // the steps either side of where the rise starts that are compared

// An expected echo's window: from this long before its earliest time (a
// quarter of the way from the echo before at the most) to this long after
// its latest, never into the next one's. Its largest sample is an echo's
// from a little before the earliest time on (the interpolation, the glide's
// reckoning); before, it is what the echo before left.
constexpr double kWindowLeadSeconds = 0.001;
constexpr double kArrivalSlackSeconds = 0.00025;
constexpr double kWindowTrailSeconds = 0.025;
// Wider than this, an oscillator sweeps the delay too far for a window to
// hold one echo: the envelope finds them instead.
constexpr double kWidestWindowSeconds = 0.05;
// The lags over which an echo is compared with its shape: a few periods of
// a resonant filter's ringing, so that a neighbouring lobe cannot pass for
// the one that matches.
constexpr double kPolarityLagSeconds = 0.002;
constexpr double kPolarityCorrelation = 0.5;

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max() / 4;

}  // namespace

EchoFinder::EchoFinder(int sampleRate, double floorDb, std::size_t perChannel)
    : rate_(sampleRate),
      floor_(kHostFullScale * std::pow(10.0, floorDb / 20.0)),
      floorDb_(floorDb),
      perChannel_(perChannel),
      stepFrames_(std::max<std::int64_t>(1, std::llround(kEnvelopeSeconds * sampleRate))),
      levelFrames_(std::max<std::int64_t>(1, std::llround(kLevelSeconds * sampleRate))),
      leadFrames_(std::llround(kLevelLeadSeconds * sampleRate)),
      ring_(static_cast<std::size_t>(
                2 * (4 * levelFrames_ + 4 * stepFrames_ +
                     std::llround((kWidestWindowSeconds + kWindowTrailSeconds + kPolarityLagSeconds) * sampleRate))),
            0.0f) {}

void EchoFinder::Expect(int channel, const std::vector<ExpectedEcho>& expected, EchoShape shape) {
  Channel& c = channels_[channel];
  c.windows.clear();
  c.shape = std::move(shape);
  const std::int64_t lead = std::max<std::int64_t>(1, std::llround(kWindowLeadSeconds * rate_));
  const std::int64_t trail = std::llround(kWindowTrailSeconds * rate_);
  const auto widest = static_cast<std::int64_t>(std::llround(kWidestWindowSeconds * rate_));
  // Echoes whose times overlap are one; their polarity, where they went
  // round a different number of times, is not told.
  std::vector<ExpectedEcho> apart;
  for (const ExpectedEcho& e : expected) {
    if (e.latest - e.earliest > widest) return;  // the envelope's alone
    if (!apart.empty() && e.earliest <= apart.back().latest) {
      ExpectedEcho& last = apart.back();
      last.latest = std::max(last.latest, e.latest);
      if (last.passes != e.passes) last.passes = -1;
      continue;
    }
    apart.push_back(e);
  }
  for (std::size_t i = 0; i < apart.size(); ++i) {
    const ExpectedEcho& e = apart[i];
    const std::int64_t gap = i == 0 ? e.earliest : e.earliest - apart[i - 1].latest;
    const std::int64_t from = e.earliest - std::min(lead, std::max<std::int64_t>(2, gap / 4));
    c.windows.push_back({std::max<std::int64_t>(0, from), e.latest + trail, kNever, e.earliest, e.passes});
  }
  for (std::size_t i = 0; i + 1 < c.windows.size(); ++i) {
    c.windows[i].to = std::min(c.windows[i].to, c.windows[i + 1].from);
    c.windows[i].cutTo = c.windows[i + 1].from;
  }
}

float EchoFinder::Sample(int channel, std::int64_t frame) const {
  const auto ringFrames = static_cast<std::int64_t>(ring_.size() / 2);
  if (frame < 0 || frame >= frame_ || frame < frame_ - ringFrames) return 0.0f;
  return ring_[static_cast<std::size_t>(2 * (frame % ringFrames) + channel)];
}

// The mean power of the spectrum over the band, on its grid of kLevelLowHz:
// the transform of the window at each step, summed directly. The window
// starts kLevelLeadSeconds before frame, and holds nothing before from or
// from to on.
double EchoFinder::LevelAt(int channel, std::int64_t frame, std::int64_t from, std::int64_t to) const {
  const std::int64_t start = std::max(frame - leadFrames_, from);
  const std::int64_t end = std::min(frame - leadFrames_ + levelFrames_, to);
  double power = 0.0;
  int bins = 0;
  for (double hz = kLevelLowHz; hz <= kLevelHighHz + 1e-9; hz += kLevelLowHz, ++bins) {
    const std::complex<double> turn = std::polar(1.0, -2.0 * kPi * hz / rate_);
    std::complex<double> phase = 1.0;
    std::complex<double> sum = 0.0;
    for (std::int64_t n = start; n < end; ++n) {
      sum += static_cast<double>(Sample(channel, n)) * phase;
      phase *= turn;
    }
    power += std::norm(sum);
  }
  return 10.0 * std::log10(power / bins) - 20.0 * std::log10(kHostFullScale);
}

void EchoFinder::Add(const float* stereo, std::int64_t frames) {
  const auto ringFrames = static_cast<std::int64_t>(ring_.size() / 2);
  for (std::int64_t i = 0; i < frames; ++i, ++frame_) {
    for (int ch = 0; ch < 2; ++ch) {
      const float value = stereo[2 * i + ch];
      const bool finite = std::isfinite(value);
      ring_[static_cast<std::size_t>(2 * (frame_ % ringFrames) + ch)] = finite ? value : 0.0f;
      const float magnitude = std::fabs(value);
      if (magnitude > open_[ch].peak) open_[ch] = {magnitude, frame_, value};  // NaN is left out
      Channel& c = channels_[ch];
      for (std::size_t w = c.windowsDone; w < c.windows.size() && c.windows[w].from <= frame_; ++w) {
        Window& window = c.windows[w];
        if (frame_ < window.to && magnitude > window.best) {
          window.best = magnitude;
          window.bestFrame = frame_;
          window.bestValue = value;
        }
      }
    }
    if ((frame_ + 1) % stepFrames_ != 0) continue;
    for (int ch = 0; ch < 2; ++ch) {
      channels_[ch].steps.push_back(open_[ch]);
      open_[ch] = {};
      Judge(ch, false);
      CloseWindows(ch, false);
    }
  }
}

void EchoFinder::Finish() {
  for (int ch = 0; ch < 2; ++ch) {
    if (frame_ % stepFrames_ != 0) channels_[ch].steps.push_back(open_[ch]);
    open_[ch] = {};
    Judge(ch, true);
    CloseWindows(ch, true);
  }
}

void EchoFinder::Keep(Channel& c, const Arrival& a) {
  if (c.found.size() < perChannel_) {
    c.found.push_back(a);
  } else {
    ++c.unlisted;
  }
}

// A window is decided once it has passed and the samples of its level's
// window, and of the lags its polarity is told at, have come.
void EchoFinder::CloseWindows(int channel, bool all) {
  Channel& c = channels_[channel];
  const std::int64_t lag = std::llround(kPolarityLagSeconds * rate_);
  while (c.windowsDone < c.windows.size()) {
    Window& w = c.windows[c.windowsDone];
    const std::int64_t needed = std::max(w.to, std::min(w.bestFrame - leadFrames_ + levelFrames_, w.cutTo) + lag);
    if (!all && frame_ < needed) return;
    ++c.windowsDone;
    if (w.bestFrame < w.earliest - std::llround(kArrivalSlackSeconds * rate_)) continue;
    const double level = LevelAt(channel, w.bestFrame, w.from, w.cutTo);
    if (!(level >= floorDb_)) continue;
    Keep(c, {w.bestFrame, channel, w.bestValue, level, PolarityAt(channel, w)});
  }
}

// The sign of the correlation of the echo, over its level's window, with
// its shape aligned on their largest samples, at the lag where the
// correlation is largest; untold where that is weak or the shape unknown.
Polarity EchoFinder::PolarityAt(int channel, const Window& w) {
  Channel& c = channels_[channel];
  if (w.passes <= 0 || !c.shape) return Polarity::Untold;
  const std::int64_t lag = std::llround(kPolarityLagSeconds * rate_);
  const std::int64_t from = std::max(w.bestFrame - leadFrames_, w.from);
  const std::int64_t to = std::min(w.bestFrame - leadFrames_ + levelFrames_, w.cutTo);
  const std::vector<float> shape =
      c.shape(w.passes, static_cast<std::size_t>(levelFrames_ + leadFrames_ + 2 * lag + 1));
  std::size_t top = 0;
  for (std::size_t i = 1; i < shape.size(); ++i) {
    if (std::fabs(shape[i]) > std::fabs(shape[top])) top = i;
  }
  double echoPower = 0.0;
  for (std::int64_t n = from; n < to; ++n) echoPower += static_cast<double>(Sample(channel, n)) * Sample(channel, n);
  double strongest = 0.0;
  for (std::int64_t shift = -lag; shift <= lag; ++shift) {
    double sum = 0.0;
    double shapePower = 0.0;
    for (std::int64_t n = from; n < to; ++n) {
      const std::int64_t k = n - w.bestFrame + static_cast<std::int64_t>(top) + shift;
      if (k < 0 || k >= static_cast<std::int64_t>(shape.size())) continue;
      const double h = shape[static_cast<std::size_t>(k)];
      sum += static_cast<double>(Sample(channel, n)) * h;
      shapePower += h * h;
    }
    const double correlation = echoPower > 0.0 && shapePower > 0.0 ? sum / std::sqrt(echoPower * shapePower) : 0.0;
    if (std::fabs(correlation) > std::fabs(strongest)) strongest = correlation;
  }
  if (std::fabs(strongest) < kPolarityCorrelation) return Polarity::Untold;
  return strongest > 0.0 ? Polarity::Plain : Polarity::Inverted;
}

bool EchoFinder::NearAWindow(const Channel& c, std::int64_t frame) const {
  const std::int64_t margin = static_cast<std::int64_t>(kNeighbourSteps) * stepFrames_;
  const auto after = std::upper_bound(c.windows.begin(), c.windows.end(), frame,
                                      [](std::int64_t f, const Window& w) { return f < w.from; });
  if (after != c.windows.end() && after->from - margin <= frame) return true;
  return after != c.windows.begin() && frame < std::prev(after)->to + margin;
}

// Each step is judged once the steps it is compared with, and the samples of
// its level's window, have come (or, at the end, with what there is).
void EchoFinder::Judge(int channel, bool all) {
  Channel& c = channels_[channel];
  const std::size_t lookahead =
      kNeighbourSteps + static_cast<std::size_t>((levelFrames_ - leadFrames_) / stepFrames_ + 1);
  while (c.decided < c.steps.size() && (all || c.decided + lookahead < c.steps.size())) {
    const std::size_t m = c.decided++;
    const Step& s = c.steps[m];
    // Where an echo is expected, its window speaks for it.
    if (NearAWindow(c, s.frame)) continue;
    const auto peakAt = [&](std::size_t j) { return j < c.steps.size() ? c.steps[j].peak : 0.0f; };
    bool top = true;
    for (std::size_t j = m - std::min(m, kNeighbourSteps); j < m; ++j) top = top && s.peak > c.steps[j].peak;
    for (std::size_t j = m + 1; j <= m + kNeighbourSteps; ++j) top = top && s.peak >= peakAt(j);
    // The envelope about kRiseSteps before, its largest over a few steps, so
    // that a slow wave's zero crossing there does not pass for silence.
    float low = 0.0f;
    for (std::size_t j = m - std::min(m, kRiseSteps + kRiseSpread); j + kRiseSteps <= m + kRiseSpread && j < m; ++j) {
      low = std::max(low, c.steps[j].peak);
    }
    // The envelope of a sample's peak may lie a little below the level of a
    // filtered echo; the level decides.
    if (!top || !(s.peak >= kRise * low) || !(s.peak >= floor_ / kRise)) continue;
    // Closer than the rise's time behind a louder echo: part of that one.
    if (c.lastEcho && m - *c.lastEcho <= kRiseSteps && s.peak <= c.steps[*c.lastEcho].peak) continue;
    c.lastEcho = m;
    const double level = LevelAt(channel, s.frame, 0, kNever);
    if (!(level >= floorDb_)) continue;
    Keep(c, {s.frame, channel, s.value, level, Polarity::Untold});
  }
}

std::vector<Arrival> EchoFinder::Arrivals() const {
  std::vector<Arrival> all = channels_[0].found;
  all.insert(all.end(), channels_[1].found.begin(), channels_[1].found.end());
  std::stable_sort(all.begin(), all.end(), [](const Arrival& a, const Arrival& b) {
    return a.frame != b.frame ? a.frame < b.frame : a.channel < b.channel;
  });
  return all;
}

std::string FormatEchoTable(const std::vector<Arrival>& arrivals, int sampleRate) {
  std::string out = "   time ms      frame  channel   level dB  repeat dB  polarity\n";
  double last[2] = {0.0, 0.0};
  bool seen[2] = {false, false};
  char line[112];
  for (const Arrival& a : arrivals) {
    const double ms = 1000.0 * static_cast<double>(a.frame) / sampleRate;
    char repeat[24] = "";
    if (seen[a.channel]) std::snprintf(repeat, sizeof repeat, "%+10.2f", a.levelDb - last[a.channel]);
    const char* polarity = a.polarity == Polarity::Plain      ? "  plain"
                           : a.polarity == Polarity::Inverted ? "  inverted"
                                                              : "";
    std::snprintf(line, sizeof line, "%10.2f %10lld  %-7s  %+9.2f %10s%s", ms, static_cast<long long>(a.frame),
                  a.channel == 0 ? "left" : "right", a.levelDb, repeat, polarity);
    std::string row = line;
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out += row + "\n";
    last[a.channel] = a.levelDb;
    seen[a.channel] = true;
  }
  return out;
}

}  // namespace sondrel::render

#include "tools/echo_report.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "laws/laws.h"
#include "tools/audio_file.h"

namespace sondrel::render {

namespace {

constexpr std::size_t kNeighbourSteps = 5;  // the envelope's steps on either side that an echo tops
constexpr std::size_t kRiseSteps = 20;      // the steps before an echo within which it rises ...
constexpr float kRise = 10.0f;              // ... by 20 dB
constexpr std::size_t kRiseSpread = 2;      // the steps either side of where the rise starts that are compared

}  // namespace

EchoFinder::EchoFinder(int sampleRate, double floorDb, std::size_t perChannel)
    : rate_(sampleRate),
      floor_(kHostFullScale * std::pow(10.0, floorDb / 20.0)),
      floorDb_(floorDb),
      perChannel_(perChannel),
      stepFrames_(std::max<std::int64_t>(1, std::llround(kEnvelopeSeconds * sampleRate))),
      levelFrames_(std::max<std::int64_t>(1, std::llround(kLevelSeconds * sampleRate))),
      leadFrames_(std::llround(kLevelLeadSeconds * sampleRate)),
      ring_(static_cast<std::size_t>(2 * (4 * levelFrames_ + 4 * stepFrames_)), 0.0f) {}

float EchoFinder::Sample(int channel, std::int64_t frame) const {
  const auto ringFrames = static_cast<std::int64_t>(ring_.size() / 2);
  if (frame < 0 || frame >= frame_ || frame < frame_ - ringFrames) return 0.0f;
  return ring_[static_cast<std::size_t>(2 * (frame % ringFrames) + channel)];
}

// The mean power of the spectrum over the band, on its grid of kLevelLowHz:
// the transform of the window at each step, summed directly.
double EchoFinder::LevelAt(int channel, std::int64_t frame) const {
  const std::int64_t start = frame - leadFrames_;
  double power = 0.0;
  int bins = 0;
  for (double hz = kLevelLowHz; hz <= kLevelHighHz + 1e-9; hz += kLevelLowHz, ++bins) {
    const std::complex<double> turn = std::polar(1.0, -2.0 * kPi * hz / rate_);
    std::complex<double> phase = 1.0;
    std::complex<double> sum = 0.0;
    for (std::int64_t n = 0; n < levelFrames_; ++n) {
      sum += static_cast<double>(Sample(channel, start + n)) * phase;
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
      ring_[static_cast<std::size_t>(2 * (frame_ % ringFrames) + ch)] = std::isfinite(value) ? value : 0.0f;
      const float magnitude = std::fabs(value);
      if (magnitude > open_[ch].peak) open_[ch] = {magnitude, frame_, value};  // NaN is left out
    }
    if ((frame_ + 1) % stepFrames_ != 0) continue;
    for (int ch = 0; ch < 2; ++ch) {
      channels_[ch].steps.push_back(open_[ch]);
      open_[ch] = {};
      Judge(ch, false);
    }
  }
}

void EchoFinder::Finish() {
  for (int ch = 0; ch < 2; ++ch) {
    if (frame_ % stepFrames_ != 0) channels_[ch].steps.push_back(open_[ch]);
    open_[ch] = {};
    Judge(ch, true);
  }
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
    const double level = LevelAt(channel, s.frame);
    if (!(level >= floorDb_)) continue;
    if (c.found.size() < perChannel_) {
      c.found.push_back({s.frame, channel, s.value, level});
    } else {
      ++c.unlisted;
    }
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
  std::string out = "   time ms      frame  channel   level dB  repeat dB\n";
  double last[2] = {0.0, 0.0};
  bool seen[2] = {false, false};
  char line[112];
  for (const Arrival& a : arrivals) {
    const double ms = 1000.0 * static_cast<double>(a.frame) / sampleRate;
    char repeat[24] = "";
    if (seen[a.channel]) std::snprintf(repeat, sizeof repeat, "%+10.2f", a.levelDb - last[a.channel]);
    std::snprintf(line, sizeof line, "%10.2f %10lld  %-7s  %+9.2f %10s%s\n", ms, static_cast<long long>(a.frame),
                  a.channel == 0 ? "left" : "right", a.levelDb, repeat, a.value < 0 ? "  (inverted)" : "");
    out += line;
    last[a.channel] = a.levelDb;
    seen[a.channel] = true;
  }
  return out;
}

}  // namespace sondrel::render

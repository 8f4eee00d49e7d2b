#include "tools/echo_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/audio_file.h"

namespace sondrel::render {

EchoFinder::EchoFinder(int sampleRate, double thresholdDb, double windowSeconds, std::size_t keep)
    : threshold(kHostFullScale * std::pow(10.0, thresholdDb / 20.0)),
      window(std::max<std::int64_t>(1, std::llround(windowSeconds * sampleRate))),
      perChannel(keep) {
  for (Channel& c : channels) {
    c.history.assign(static_cast<std::size_t>(window), 0.0f);
    c.rises.assign(static_cast<std::size_t>(window), 0.0f);
  }
}

void EchoFinder::Add(const float* stereo, std::int64_t frames) {
  for (std::int64_t i = 0; i < frames; ++i, ++frame) {
    for (int ch = 0; ch < 2; ++ch) {
      Channel& c = channels[ch];
      const float value = stereo[2 * i + ch];
      const float magnitude = std::fabs(value);
      const float rise = std::fabs(value - c.previous);
      c.previous = value;
      if (c.pending) {
        if (magnitude > std::fabs(c.candidate.value)) {
          c.pending = false;  // a larger sample within the window after it
        } else if (frame - c.candidate.frame >= window) {
          if (c.found.size() < perChannel) c.found.push_back(c.candidate);
          c.pending = false;
        }
      }
      if (magnitude >= threshold && c.found.size() < perChannel &&
          magnitude > *std::max_element(c.history.begin(), c.history.end()) &&
          std::max(rise, *std::max_element(c.rises.begin(), c.rises.end())) >= threshold) {
        c.pending = true;
        c.candidate = {frame, ch, value};
      }
      c.history[c.next] = std::isnan(magnitude) ? 0.0f : magnitude;
      c.rises[c.next] = std::isnan(rise) ? 0.0f : rise;
      c.next = (c.next + 1) % c.history.size();
    }
  }
}

void EchoFinder::Finish() {
  for (Channel& c : channels) {
    if (c.pending && c.found.size() < perChannel) c.found.push_back(c.candidate);
    c.pending = false;
  }
}

std::vector<Arrival> EchoFinder::Arrivals() const {
  std::vector<Arrival> all = channels[0].found;
  all.insert(all.end(), channels[1].found.begin(), channels[1].found.end());
  std::stable_sort(all.begin(), all.end(), [](const Arrival& a, const Arrival& b) {
    return a.frame != b.frame ? a.frame < b.frame : a.channel < b.channel;
  });
  return all;
}

std::string FormatEchoTable(const std::vector<Arrival>& arrivals, int sampleRate) {
  std::string out = "   time ms      frame  channel  level dBFS\n";
  char line[96];
  for (const Arrival& a : arrivals) {
    const double ms = 1000.0 * static_cast<double>(a.frame) / sampleRate;
    const double db = 20.0 * std::log10(std::fabs(a.value) / kHostFullScale);
    std::snprintf(line, sizeof line, "%10.2f %10lld  %-7s  %+10.2f%s\n", ms, static_cast<long long>(a.frame),
                  a.channel == 0 ? "left" : "right", db, a.value < 0 ? "  (inverted)" : "");
    out += line;
  }
  return out;
}

}  // namespace sondrel::render

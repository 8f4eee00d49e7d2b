#include "tools/echo_times.h"

#include <algorithm>
#include <cmath>

#include "laws/laws.h"

namespace sondrel::render {

namespace {

// The smoother's step a frame (params/parameters.h).
constexpr double kGlide = 0.0003;
// A read lands at the first time t' at which t' - d(t') reaches the time t
// of the write: searched forward in steps of a hundredth of the delay (a
// quarter of a millisecond at the least), then halved down to the frame.
constexpr double kShortestStep = 0.00025;
constexpr int kMostSteps = 100000;
constexpr int kHalvings = 40;

std::size_t SpanAt(const std::vector<DelaySpan>& course, double t) {
  const auto after = std::upper_bound(course.begin() + 1, course.end(), t,
                                      [](double time, const DelaySpan& span) { return time < span.from; });
  return static_cast<std::size_t>(after - course.begin()) - 1;
}

// Where the Delay smoother is at t in the span.
double GlideAt(const DelaySpan& span, double t, int sampleRate) {
  const double frames = std::max(0.0, (t - span.from) * sampleRate);
  return span.delay + (span.delayStart - span.delay) * std::pow(1.0 - kGlide, frames);
}

double DelayAtTime(const std::vector<DelaySpan>& course, double t, int line, bool shortest, int sampleRate) {
  return DelayAt(course[SpanAt(course, t)], t, line, shortest, sampleRate);
}

// When what went into a line at t is read. While the delay glides shorter
// faster than time goes on, the read runs back over what was written, and
// the first time it reaches the write is the echo's.
double ReadAt(const std::vector<DelaySpan>& course, double t, int line, bool shortest, int sampleRate) {
  const auto behind = [&](double u) { return u - DelayAtTime(course, u, line, shortest, sampleRate) < t; };
  const double step = std::max(kShortestStep, 0.01 * DelayAtTime(course, t, line, shortest, sampleRate));
  double low = t;
  double high = t + step;
  for (int i = 0; behind(high); ++i) {
    if (i == kMostSteps) return high;
    low = high;
    high += step;
  }
  for (int i = 0; i < kHalvings; ++i) {
    const double middle = 0.5 * (low + high);
    (behind(middle) ? low : high) = middle;
  }
  return high;
}

}  // namespace

double DelayAt(const DelaySpan& span, double t, int line, bool shortest, int sampleRate) {
  const double x = GlideAt(span, t, sampleRate);
  const double plain = DelayCurve(x);
  double d = plain;
  if (shortest && !(line == 0 && span.held)) {
    d = span.waveformB ? DelayCurve((1.0 - span.depth) * x) : (1.0 - span.depth) * plain;
  }
  const double held = static_cast<double>(kDelayLineFrames) / sampleRate;
  return std::min(d * (line == 0 ? 1.0 : span.ratio), held);
}

void JoinGlides(std::vector<DelaySpan>& course, int sampleRate) {
  for (std::size_t i = 1; i < course.size(); ++i) {
    course[i].delayStart = GlideAt(course[i - 1], course[i].from, sampleRate);
  }
}

std::vector<EchoArrival> EchoArrivals(const std::vector<DelaySpan>& course, int sampleRate, const double onset[2],
                                      int channel, double end, std::size_t most) {
  std::vector<EchoArrival> arrivals;
  if (course.empty()) return arrivals;
  // Each sound is a chain of trips; a trip lands on one channel, and with
  // ping-pong every other one on each, so a chain needs twice the steps.
  const std::size_t steps = 2 * most + 2;
  for (int source = 0; source < 2; ++source) {
    if (onset[source] < 0.0) continue;
    double earliest = onset[source];
    double latest = onset[source];
    int line = source;
    std::size_t found = 0;
    for (std::size_t step = 0; step < steps && found < most; ++step) {
      const double nextEarliest = ReadAt(course, earliest, line, true, sampleRate);
      const double nextLatest = ReadAt(course, latest, line, false, sampleRate);
      if (!(nextEarliest < end) || !(nextLatest > latest)) break;
      earliest = nextEarliest;
      latest = nextLatest;
      if (line == channel) {
        arrivals.push_back({earliest, latest, static_cast<int>(step) + 1, source});
        ++found;
      }
      if (course[SpanAt(course, latest)].pingpong) line = 1 - line;
    }
  }
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const EchoArrival& a, const EchoArrival& b) { return a.latest < b.latest; });
  if (arrivals.size() > most) arrivals.resize(most);
  return arrivals;
}

}  // namespace sondrel::render

// The echo train of an impulse response, found while it streams past: an
// arrival is a sample whose magnitude reaches the threshold, is the largest
// within a window on either side (earlier samples strictly smaller, later
// ones not larger), and is reached by a rise: somewhere in the window up to
// it the signal moves from one sample to the next by at least the threshold.
// The window keeps one smeared or filtered echo from counting twice (arrivals
// closer together merge into the larger one); the rise keeps out the slow
// swells that the highpass leaves after each echo, which climb by far less
// per sample. Only the first arrivals of each channel are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sondrel::render {

inline constexpr double kEchoThresholdDb = -80.0;     // dBFS: far above the machine's noise, near -126 dBFS
inline constexpr double kEchoWindowSeconds = 0.0005;  // shorter than any delay worth a table row
inline constexpr std::size_t kEchoesPerChannel = 12;

struct Arrival {
  std::int64_t frame;
  int channel;  // 0 left, 1 right
  float value;  // the sample, with its sign
};

struct EchoFinder {
  EchoFinder(int sampleRate, double thresholdDb = kEchoThresholdDb, double windowSeconds = kEchoWindowSeconds,
             std::size_t perChannel = kEchoesPerChannel);

  // The next frames of the response, interleaved stereo at the host's scale.
  void Add(const float* stereo, std::int64_t frames);
  // Flushes the arrivals still waiting for their window; call once at the end.
  void Finish();
  // Every arrival kept, by time, left before right at the same frame.
  std::vector<Arrival> Arrivals() const;

  struct Channel {
    std::vector<float> history;  // magnitudes of the last `window` samples, a ring
    std::vector<float> rises;    // |x[n] - x[n-1]| of the last `window` samples, a ring
    std::size_t next = 0;        // where the newest of each goes
    float previous = 0.0f;       // the last sample
    bool pending = false;        // a candidate waits for the window after it
    Arrival candidate{};
    std::vector<Arrival> found;
  };

  double threshold;     // magnitude at the host's scale
  std::int64_t window;  // frames on either side
  std::size_t perChannel;
  std::int64_t frame = 0;
  Channel channels[2];
};

// The table that --impulse prints: time in ms, frame, channel, level in dBFS.
std::string FormatEchoTable(const std::vector<Arrival>& arrivals, int sampleRate);

}  // namespace sondrel::render

// The echo train of an impulse response, found while it streams past, from
// the output's envelope: the largest magnitude of each millisecond of each
// channel. An echo is a millisecond whose envelope is the largest within five
// milliseconds on either side and has risen by 20 dB within twenty
// milliseconds: the envelope from 18 to 22 ms before it lies that far below
// it. The first keeps one smeared or filtered echo from counting twice, the
// second keeps out the slow swells that a highpass leaves after each echo
// (whose zero crossings the five milliseconds compared never all fall on) and
// the ripples of an echo's own decay. Echoes closer than 20 ms apart are
// heard as one sound, and counted as one: the first, unless a later one is
// louder. Every time involved is in seconds,
// so that the rule finds the same echoes at every sample rate.
//
// An echo's level is measured in the same way at every rate too: the mean
// power of its spectrum over 50 Hz to 5 kHz (well below every rate's Nyquist
// frequency), taken over 20 ms from 5 ms before its largest sample, in dB
// under full scale, so that the full-scale impulse itself reads 0 dB. A
// sample's peak would depend on the rate: an impulse holds the whole band up
// to half the rate, and the loop's filters take more of it at high rates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sondrel::render {

inline constexpr double kEchoFloorDb = -80.0;  // dB: far above the machine's noise, near -126 dBFS
inline constexpr std::size_t kEchoesPerChannel = 64;
inline constexpr double kEnvelopeSeconds = 0.001;   // the envelope's step
inline constexpr double kLevelLowHz = 50.0;         // the band of an echo's level, and its step
inline constexpr double kLevelHighHz = 5000.0;      // well below half of every rate the machine runs at
inline constexpr double kLevelSeconds = 0.02;       // the window of an echo's level: 1/50 Hz
inline constexpr double kLevelLeadSeconds = 0.005;  // ... which starts this long before its largest sample

struct Arrival {
  std::int64_t frame;  // of its largest sample
  int channel;         // 0 left, 1 right
  float value;         // that sample, with its sign
  double levelDb;      // its level, as above
};

class EchoFinder {
 public:
  explicit EchoFinder(int sampleRate, double floorDb = kEchoFloorDb, std::size_t perChannel = kEchoesPerChannel);

  // The next frames of the response, interleaved stereo at the host's scale.
  void Add(const float* stereo, std::int64_t frames);
  // Decides on the milliseconds still waiting for those after them; call once at the end.
  void Finish();
  // Every echo kept, by time, left before right at the same frame.
  std::vector<Arrival> Arrivals() const;
  // Echoes above the floor beyond the ones kept, on both channels.
  std::int64_t Unlisted() const { return channels_[0].unlisted + channels_[1].unlisted; }

 private:
  struct Step {
    float peak;          // the largest magnitude of the millisecond
    std::int64_t frame;  // where it is
    float value;         // that sample
  };
  struct Channel {
    std::vector<Step> steps;              // the envelope, every millisecond so far
    std::size_t decided = 0;              // the steps judged so far
    std::optional<std::size_t> lastEcho;  // the step of the echo found last
    std::vector<Arrival> found;
    std::int64_t unlisted = 0;
  };
  void Judge(int channel, bool all);
  double LevelAt(int channel, std::int64_t frame) const;
  float Sample(int channel, std::int64_t frame) const;

  int rate_;
  double floor_;  // at the host's scale
  double floorDb_;
  std::size_t perChannel_;
  std::int64_t stepFrames_;
  std::int64_t levelFrames_, leadFrames_;
  std::int64_t frame_ = 0;
  Step open_[2] = {};
  Channel channels_[2];
  std::vector<float> ring_;  // the last samples, interleaved, for the levels
};

// The table that --impulse prints: time in ms, frame, channel, level in dB,
// and the change from the echo before on the same channel.
std::string FormatEchoTable(const std::vector<Arrival>& arrivals, int sampleRate);

}  // namespace sondrel::render

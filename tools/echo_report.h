// The echo train of an impulse response, found while it streams past.
//
// Where the settings place the echoes (echo_times.h), each is looked for
// there: in a window from just before its earliest time (the oscillator
// shortens a delay) to its latest and a little more, but never into the
// next one's, so that echoes a millisecond apart, and the dry impulse before
// them, are told apart; an echo is the window's largest sample, unless that
// comes before the echo can (the tail of the one before it). Elsewhere,
// and for all of a render whose echoes cannot be placed (delays shorter than
// a millisecond, an oscillator that sweeps the delay wide), the output's
// envelope (the largest magnitude of each millisecond of each channel) finds
// them: an echo is a millisecond whose envelope is the largest within five
// milliseconds on either side and has risen by 20 dB within twenty
// milliseconds (the envelope from 18 to 22 ms before it lies that far below
// it). The first keeps one smeared or filtered echo from counting twice, the
// second keeps out the slow swells that a highpass leaves after each echo
// and the ripples of an echo's own decay; echoes closer than 20 ms apart are
// heard as one sound there, and counted as one. Every time involved is in
// seconds, so that the rule finds the same echoes at every sample rate.
//
// An echo's level is measured in the same way at every rate too: the mean
// power of its spectrum over 50 Hz to 5 kHz (well below every rate's Nyquist
// frequency), taken over 20 ms from 5 ms before its largest sample, in dB
// under full scale, so that the full-scale impulse itself reads 0 dB; the
// window stops where the next echo's begins, and starts no earlier than its
// own. A sample's peak would depend on the rate: an impulse holds the whole
// band up to half the rate, and the loop's filters take more of it at high
// rates.
//
// An echo's polarity is the sign of its correlation with the impulse sent
// through the loop's filters as often as the echo went round (given by the
// caller), at the lag where it is largest; where that correlation is weak
// (below 0.5 of the two's norms) the polarity is not told.
#pragma once

#include <cstdint>
#include <functional>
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

// An echo expected on a channel: the dry impulse first (at frame 0, passes
// 0), then each the settings place, by time.
struct ExpectedEcho {
  std::int64_t earliest, latest;  // frames
  int passes;                     // through the loop's filters; -1 where echoes of several counts meet
};

// The impulse through the loop's filters this many times, from its frame 0,
// as many frames as asked; for the polarity.
using EchoShape = std::function<std::vector<float>(int passes, std::size_t frames)>;

enum class Polarity { Untold, Plain, Inverted };

struct Arrival {
  std::int64_t frame;  // of its largest sample
  int channel;         // 0 left, 1 right
  float value;         // that sample, with its sign
  double levelDb;      // its level, as above
  Polarity polarity;
};

class EchoFinder {
 public:
  explicit EchoFinder(int sampleRate, double floorDb = kEchoFloorDb, std::size_t perChannel = kEchoesPerChannel);

  // Where to look on a channel, by time, and the shapes the polarity is told
  // against; before the first Add. Without it, the envelope alone finds the
  // echoes.
  void Expect(int channel, const std::vector<ExpectedEcho>& expected, EchoShape shape);

  // The next frames of the response, interleaved stereo at the host's scale.
  void Add(const float* stereo, std::int64_t frames);
  // Decides on what still waits for the frames after it; call once at the end.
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
  // Where an expected echo is looked for, and what was found there so far.
  struct Window {
    std::int64_t from, to;  // frames: from inclusive, to exclusive
    std::int64_t cutTo;     // where its level's window must end: the next window's start
    std::int64_t earliest;  // its echo's earliest time
    int passes;
    float best = 0.0f;  // the largest magnitude so far
    std::int64_t bestFrame = -1;
    float bestValue = 0.0f;
  };
  struct Channel {
    std::vector<Step> steps;              // the envelope, every millisecond so far
    std::size_t decided = 0;              // the steps judged so far
    std::optional<std::size_t> lastEcho;  // the step of the echo found last
    std::vector<Arrival> found;
    std::int64_t unlisted = 0;
    std::vector<Window> windows;
    std::size_t windowsDone = 0;  // those decided
    EchoShape shape;
  };
  void Judge(int channel, bool all);
  void CloseWindows(int channel, bool all);
  bool NearAWindow(const Channel& c, std::int64_t frame) const;
  void Keep(Channel& c, const Arrival& a);
  double LevelAt(int channel, std::int64_t frame, std::int64_t from, std::int64_t to) const;
  Polarity PolarityAt(int channel, const Window& w);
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
// the change from the echo before on the same channel, and the polarity.
std::string FormatEchoTable(const std::vector<Arrival>& arrivals, int sampleRate);

}  // namespace sondrel::render

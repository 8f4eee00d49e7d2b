#include "tools/sources.h"

#include <algorithm>
#include <cmath>

#include "elementary/elementary.h"
#include "tools/errors.h"
#include "tools/text.h"

namespace sondrel::render {

namespace {

constexpr double kDemoSeconds = 3.0;
constexpr double kPluckLevel = 0.30 * kHostFullScale;  // a few plucks together stay below full scale
constexpr double kClickLevel = 0.45 * kHostFullScale;
constexpr double kClickSeconds = 0.0015;
constexpr double kStringDecaySeconds = 0.6;  // to -60 dB: short, so that the echoes stand apart
constexpr std::uint32_t kDemoSeed = 0x5EED2A11;

// A short figure in A minor, then two clicks, then room for the echoes.
struct Note {
  double seconds;
  int midi;
  double pan;  // 0 left, 1 right
};
constexpr Note kNotes[] = {
    {0.00, 57, 0.30}, {0.20, 64, 0.70}, {0.40, 69, 0.35}, {0.60, 72, 0.65}, {1.00, 67, 0.50},
};
struct ClickAt {
  double seconds;
  double pan;
};
constexpr ClickAt kClicks[] = {{1.40, 0.0}, {1.65, 1.0}};

// Numerical Recipes' 32-bit linear congruential step.
std::uint32_t NextNoise(std::uint32_t& state) {
  // Relies on unsigned arithmetic wrapping modulo 2^32; a signed or wider type would change the
  // sequence.
  state = state * 1664525u + 1013904223u;
  return state;
}
// Maps the 32-bit state to -1 up to just below 1: state 0 gives -1, and 2^31 gives 0.
double NoiseSample(std::uint32_t& state) { return static_cast<double>(NextNoise(state)) / 2147483648.0 - 1.0; }

// Equal-power pan.
void PanGains(double pan, double& left, double& right) {
  // The squares of the gains add up to 1 at every position; the centre, 0.5, gives about 0.707 on
  // each side.
  left = std::cos(pan * kPi / 2);
  right = std::sin(pan * kPi / 2);
}

}  // namespace

FileSource::FileSource(const std::string& path, bool allowShort) : path_(path), allowShort_(allowShort) {
  reader_.Open(path);
  frames = reader_.frames;
  sampleRate = reader_.sampleRate;
  format = reader_.format;
  description = (path == kStandardStream ? std::string("standard input") : path) + ", " + reader_.formatName + ", " +
                (reader_.channels == 1 ? "mono" : "stereo") + ", " + std::to_string(reader_.sampleRate) + " Hz";
  if (reader_.promisedFrames > reader_.frames) {
    // Throws unless short files are allowed, so the next line runs only for an accepted one. It
    // reads frames and sampleRate, which must be set by now.
    CutShort(reader_.frames);
    promisedFrames = reader_.promisedFrames;
  }
}

// Refuses the file, unless a short one is allowed.
void FileSource::CutShort(std::int64_t held) const {
  // A shortfall met in Read is measured against frames, which can be larger than what the reader
  // reports as promised.
  const std::int64_t promised = std::max(reader_.promisedFrames, frames);
  const auto seconds = [&](std::int64_t n) {
    return Fixed(static_cast<double>(n) / sampleRate, 2) + " s (" + std::to_string(n) + " frames)";
  };
  if (!allowShort_) {
    throw InputError("'" + path_ + "' is cut short: its header promises " + seconds(promised) + ", the file holds " +
                     seconds(held) + " (--allow-short renders what there is)");
  }
}

std::int64_t FileSource::Read(float* stereo, std::int64_t count) {
  const std::int64_t got = reader_.ReadStereo(stereo, count);
  nonFinite = reader_.nonFinite;
  at_ += got;
  if (got < count && frames >= 0 && at_ < frames) {
    CutShort(at_);
    promisedFrames = std::max(promisedFrames, frames);
    frames = at_;
  }
  return got;
}

ImpulseSource::ImpulseSource(int rate, int channelMask) : channelMask_(channelMask) {
  frames = 1;
  sampleRate = rate;
  const char* where = channelMask == 1 ? "the left channel" : channelMask == 2 ? "the right channel" : "both channels";
  description = std::string("one impulse at full scale on ") + where + ", " + std::to_string(rate) + " Hz";
}

std::int64_t ImpulseSource::Read(float* stereo, std::int64_t count) {
  if (at_ >= frames || count <= 0) return 0;
  stereo[0] = (channelMask_ & 1) != 0 ? static_cast<float>(kHostFullScale) : 0.0f;
  stereo[1] = (channelMask_ & 2) != 0 ? static_cast<float>(kHostFullScale) : 0.0f;
  at_ = frames;
  return 1;
}

DemoSource::DemoSource(int rate) : noise_(kDemoSeed) {
  sampleRate = rate;
  frames = static_cast<std::int64_t>(std::llround(kDemoSeconds * rate));
  description = "built-in demo: plucks and clicks, " + std::to_string(static_cast<int>(kDemoSeconds)) + " s stereo, " +
                std::to_string(rate) + " Hz";
  for (const Note& n : kNotes) {
    Pluck p;
    p.start = static_cast<std::int64_t>(std::llround(n.seconds * rate));
    PanGains(n.pan, p.leftGain, p.rightGain);
    // Note 57 gives 220 Hz. The string makes that many passes a second, so 132 in the 0.6 s decay;
    // a loss of about 0.949 each multiplies to 0.001, which is -60 dB.
    const double hertz = 440.0 * std::pow(2.0, (n.midi - 69) / 12.0);
    // One period in whole samples, 218 for 220 Hz at 48000 Hz. At least 2, so that a sample has a
    // neighbour other than itself.
    const auto period = static_cast<std::size_t>(std::max(2L, std::lround(rate / hertz)));
    // Loss per pass through the string for a decay of 60 dB in kStringDecaySeconds.
    p.loss = std::pow(10.0, -3.0 / (kStringDecaySeconds * hertz));
    p.string.resize(period);
    // A burst of noise is the pluck itself. The strings are filled in the order of kNotes, so
    // reordering the notes changes their noise.
    for (double& s : p.string) s = NoiseSample(noise_);
    plucks_.push_back(std::move(p));
  }
  for (const ClickAt& c : kClicks) {
    Click k;
    k.start = static_cast<std::int64_t>(std::llround(c.seconds * rate));
    PanGains(c.pan, k.leftGain, k.rightGain);
    // 72 frames at 48000 Hz, and never less than one at low rates.
    k.length = std::max<std::int64_t>(1, std::llround(kClickSeconds * rate));
    clicks_.push_back(k);
  }
}

std::int64_t DemoSource::Read(float* stereo, std::int64_t count) {
  const std::int64_t n = std::min(count, frames - at_);
  // i counts within the caller's buffer and at_ within the phrase. The strings and the noise move
  // on frame by frame, so the block size does not alter the output.
  for (std::int64_t i = 0; i < n; ++i, ++at_) {
    double left = 0.0;
    double right = 0.0;
    for (Pluck& p : plucks_) {
      // A string that has not started is left untouched, so its decay begins with the note.
      if (at_ < p.start) continue;
      // Karplus-Strong: the string's loop, averaged with its neighbour on every pass.
      const std::size_t next = (p.position + 1) % p.string.size();
      // Taken before the slot is overwritten with the damped average, which sounds one period
      // later.
      const double out = p.string[p.position];
      p.string[p.position] = p.loss * 0.5 * (out + p.string[next]);
      p.position = next;
      left += out * p.leftGain * kPluckLevel;
      right += out * p.rightGain * kPluckLevel;
    }
    for (const Click& c : clicks_) {
      const std::int64_t k = at_ - c.start;
      if (k < 0 || k >= c.length) continue;
      // Falls from 1 towards exp(-5), about 0.007, so the click ends almost silent instead of with
      // a step.
      const double envelope = std::exp(-5.0 * static_cast<double>(k) / static_cast<double>(c.length));
      const double s = NoiseSample(noise_) * envelope * kClickLevel;
      left += s * c.leftGain;
      right += s * c.rightGain;
    }
    stereo[2 * i] = static_cast<float>(left);
    stereo[2 * i + 1] = static_cast<float>(right);
  }
  return n;
}

}  // namespace sondrel::render

#include "tools/loop_report.h"

#include <cmath>

#include "filters/biquad.h"
#include "filters/cascade_filter.h"
#include "params/loop_gain.h"
#include "params/parameters.h"
#include "tools/audio_file.h"
#include "tools/text.h"
#include "tools/units.h"

namespace sondrel::render {

namespace {

// A decay slower than this a repeat is told as the very long ring it is.
constexpr double kLongRingDb = 0.05;
constexpr double kRingDownDb = 60.0;

std::string FrequencyText(double hz) { return hz < 1000.0 ? Fixed(hz, 1) + " Hz" : Fixed(hz / 1000.0, 2) + " kHz"; }

// A long time as a person reads it.
std::string DurationText(double seconds) {
  if (seconds < 120.0) return Fixed(seconds, 1) + " s";
  if (seconds < 2.0 * 3600.0) return Fixed(seconds / 60.0, 1) + " minutes";
  if (seconds < 2.0 * 86400.0) return Fixed(seconds / 3600.0, 1) + " hours";
  return Fixed(seconds / 86400.0, 1) + " days";
}

std::string CountText(double n) { return n >= 1e6 ? Fixed(n / 1e6, 1) + " million" : std::to_string(std::llround(n)); }

// The loop of these values: working values as the tick takes them from the
// raw values, a parameter the description lacks at its row's default.
LoopGain LoopOf(const LoopParameters& p, const RawOf& raw, int sampleRate) {
  const auto working = [&](int index, ParamIndex which) {
    const std::int32_t r = index >= 0 ? raw(index) : RowOf(which).descriptor.defaultValue;
    return WorkingOf(which, static_cast<std::uint32_t>(r)).value;
  };
  return LoopGain::Of(working(p.feedback, ParamIndex::Feedback), working(p.lowpass, ParamIndex::Lowpass),
                      working(p.lowQ, ParamIndex::LowQ), working(p.highpass, ParamIndex::Highpass),
                      working(p.highQ, ParamIndex::HighQ), working(p.fbToFx, ParamIndex::FbToFx),
                      static_cast<double>(sampleRate));
}

}  // namespace

LoopParameters LoopParameters::Of(const ParameterCatalogue& catalogue) {
  const auto at = [&](ParamIndex p) { return catalogue.IndexOf(p).value_or(-1); };
  LoopParameters l;
  l.feedback = at(ParamIndex::Feedback);
  l.lowpass = at(ParamIndex::Lowpass);
  l.lowQ = at(ParamIndex::LowQ);
  l.highpass = at(ParamIndex::Highpass);
  l.highQ = at(ParamIndex::HighQ);
  l.fbToFx = at(ParamIndex::FbToFx);
  l.infinite = at(ParamIndex::Infinite);
  l.silence = at(ParamIndex::Silence);
  l.delay = at(ParamIndex::Delay);
  return l;
}

bool LoopParameters::Moves(int index) const {
  for (int i : {feedback, lowpass, lowQ, highpass, highQ, fbToFx, infinite, silence, delay}) {
    if (i >= 0 && i == index) return true;
  }
  return false;
}

std::vector<float> LoopShape(const LoopParameters& p, const RawOf& raw, int sampleRate, int passes,
                             std::size_t frames) {
  const LoopGain loop = LoopOf(p, raw, sampleRate);
  std::vector<float> shape(frames, 0.0f);
  if (frames == 0) return shape;
  shape[0] = static_cast<float>(kHostFullScale);  // the machine's scale, where its filters tell signal from none
  for (int pass = 0; pass < passes; ++pass) {
    BiquadState lowpass = {};
    CascadeState highpass = {};
    for (float& x : shape) {
      x = static_cast<float>(BiquadStep(&x, &x + 1, lowpass, loop.lowpass.coefficients) * loop.lowpass.gain);
      loop.highpass.Run(highpass, x);
      x = static_cast<float>(x * loop.highpassGain);
    }
  }
  return shape;
}

std::string LoopDecibels(double db) {
  if (std::isinf(db)) return db < 0 ? "-inf dB" : "+inf dB";
  const double magnitude = std::fabs(db);
  int decimals = 2;
  if (magnitude > 0.0 && magnitude < 0.005) decimals = 1 - static_cast<int>(std::floor(std::log10(magnitude)));
  return (db >= 0.0 ? "+" : "") + Fixed(db, decimals) + " dB";
}

std::string LoopText(const ParameterCatalogue& catalogue, const LoopParameters& p, const RawOf& raw, int sampleRate) {
  if (p.feedback < 0) return "";
  const auto on = [&](int index) { return index >= 0 && raw(index) != 0; };
  if (on(p.silence)) return "silent: Silence is on, no echo sounds or goes round";
  if (on(p.infinite))
    return "frozen by Infinite: the lines hold what they held, unchanged, and nothing more enters them";
  const std::int32_t feedbackRaw = raw(p.feedback);
  const std::string feedbackText = "Feedback " + catalogue.Text(p.feedback, feedbackRaw);
  if (feedbackRaw == 0) return "no repeats at " + feedbackText;
  const LoopGain loop = LoopOf(p, raw, sampleRate);
  const LoopPeak peak = PeakOf(loop);
  const double db = 20.0 * std::log10(peak.gain);
  const double law = 20.0 * std::log10(loop.feedback);
  std::string text = LoopDecibels(db) + " a repeat";
  if (loop.filtered) {
    text += " at its loudest (at " + FrequencyText(peak.hz) + "), from " + feedbackText +
            " (its law: " + LoopDecibels(law) + ") and the filters (" + LoopDecibels(db - law) + " there)";
  } else {
    text += " at every frequency: with Fb->fx off the echoes pass beside the filters (" + feedbackText +
            ", its law: " + LoopDecibels(law) + ")";
  }
  if (peak.gain >= 1.0) {
    return text + ": the loop grows there from any sound, its own noise included, until the saturator holds it";
  }
  if (db > -kLongRingDb) {
    const double repeats = kRingDownDb / -db;
    std::string ring = ": the echoes hold for a very long time: 60 dB take " + CountText(repeats) + " repeats";
    if (p.delay >= 0) ring += ", " + DurationText(repeats * DelaySeconds(raw(p.delay))) + " at this delay";
    text += ring;
  }
  return text;
}

}  // namespace sondrel::render

#include "ui/loop_picture.h"

#include "params/parameters.h"

namespace sondrel::ui {

LoopPicture LoopPictureOf(const Face& face, double sampleRate) {
  WorkingValues working;
  for (int i = 0; i < kParameterCount; ++i) {
    working.of[i] = WorkingOf(static_cast<ParamIndex>(i), static_cast<std::uint32_t>(face.widgets[i].Raw()));
  }
  using enum ParamIndex;
  const LoopGain gain = LoopGain::Of(working.Value(Feedback), working.Value(Lowpass), working.Value(LowQ),
                                     working.Value(Highpass), working.Value(HighQ), working.Value(FbToFx), sampleRate);
  return {gain, PeakOf(gain), working.On(Infinite), working.On(Silence)};
}

}  // namespace sondrel::ui

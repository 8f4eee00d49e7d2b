#include "ui/loop_picture.h"

#include "params/parameter_table.h"
#include "params/parameters.h"

namespace sondrel::ui {

LoopPicture LoopPictureOf(const Face& face, double sampleRate) {
  ParameterSet set;
  set.Construct();
  for (int i = 0; i < kParameterCount; ++i) PutRaw(set.values, i, face.widgets[i].Raw());
  set.ReadParameters();
  using enum ParamIndex;
  const LoopGain gain = LoopGain::Of(set.Value(Feedback), set.Value(Lowpass), set.Value(LowQ), set.Value(Highpass),
                                     set.Value(HighQ), set.Value(FbToFx), sampleRate);
  return {gain, PeakOf(gain), set.On(Infinite), set.On(Silence)};
}

}  // namespace sondrel::ui

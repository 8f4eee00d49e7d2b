#include "engine/filter_stage.h"

namespace sondrel {

// The stale design's frame: each channel's lowpass step and gain, then both
// channels through ProcessStale, from and back into the paired states.
void FiltersAlone::Run(const float* z, float* l, std::int32_t count) const {
  for (std::int32_t i = 0; i < count; ++i) {
    float sample[2] = {z[2 * i], z[2 * i + 1]};
    CascadeState histories[2];
    for (int c = 0; c < 2; ++c) {
      BiquadState state = f->states->Lowpass(c);
      sample[c] = static_cast<float>(BiquadStep(&sample[c], &sample[c] + 1, state, *f->lowpass) * f->lowpassGain);
      f->states->SetLowpass(c, state);
      histories[c] = f->states->Highpass(c);
    }
    f->highpass->ProcessStale(histories, sample, 2);
    for (int c = 0; c < 2; ++c) f->states->SetHighpass(c, histories[c]);
    l[2 * i] = sample[0];
    l[2 * i + 1] = sample[1];
  }
}

}  // namespace sondrel

// Round-trip latency of the aux loop, measured by the machine itself.
#pragma once

#include <cmath>
#include <cstdint>

namespace sondrel {

// Measures how many frames the outside loop takes to hand the sends back: 512
// frames of silence on both sends, then a constant full-scale step, counting
// frames until either return reaches 1/16 of full scale. The result, the
// detection frame minus the 512 silent ones, is the latency that the delay
// times subtract; while a measurement runs the running count is subtracted
// instead. A loop that returns nothing gives up after 4097 frames with the
// no-loop latency of 1; a return that arrives before the step yields a
// negative latency, which lengthens the delay. A return that is not a finite
// number counts as 0, as the loop takes it.
struct LatencyProbe {
  static constexpr std::int32_t kSilentFrames = 512;  // silence before the step
  static constexpr float kStep = 32768.0f;            // the host's full scale
  static constexpr float kThreshold = 2048.0f;        // 1/16 of the step
  static constexpr std::int32_t kGiveUpCount = 4096;  // largest count that still measures: 3584 frames after the step
  static constexpr std::int32_t kNoLoopLatency = 1;   // the line is read one frame before it is written

  std::int32_t latency = kNoLoopLatency;  // frames counted while measuring, otherwise the loop latency
  std::uint8_t measuring = 0;             // a measurement runs
  std::uint8_t loopActive = 0;            // the loop is closed; set by the aux routing

  // A new measurement from a count of 0, also over a running one.
  void Start() {
    latency = 0;
    measuring = 1;
  }

  void Stop() {
    latency = kNoLoopLatency;
    measuring = 0;
  }

  // What a frame of the measurement does to that frame's sends.
  enum Send : std::uint8_t { kKeepSends, kSilentSends, kStepSends };

  // One frame's step of the measurement, watching the frame's returns: the
  // count goes on, the step is found, or the measurement gives up. Returns
  // what the frame's sends carry.
  Send Advance(float returnLeft, float returnRight) {
    if (!measuring) return kKeepSends;
    if (latency > kGiveUpCount) {
      Stop();
      return kKeepSends;
    }
    const Send send = latency < kSilentFrames ? kSilentSends : kStepSends;
    if (Heard(returnLeft) < kThreshold && Heard(returnRight) < kThreshold) {
      ++latency;
    } else {
      measuring = 0;
      latency -= kSilentFrames;
    }
    return send;
  }

  // A return's magnitude as the measurement hears it.
  static float Heard(float r) { return std::isfinite(r) ? std::fabs(r) : 0.0f; }

  // The test signal over a frame's sends, as Advance gave it.
  static void Apply(Send send, float* sendLeft, float* sendRight) {
    if (send == kKeepSends) return;
    const float test = send == kSilentSends ? 0.0f : kStep;
    *sendLeft = test;
    *sendRight = test;
  }

  // One frame, after the flow has written this frame's sends: while
  // measuring, replaces them with the test signal and watches the returns.
  void ProbeFrame(float returnLeft, float returnRight, float* sendLeft, float* sendRight) {
    Apply(Advance(returnLeft, returnRight), sendLeft, sendRight);
  }
};

}  // namespace sondrel

// When the echoes of a sound come back on each channel, as the settings
// place them: each line gives back what went in after its delay (the right
// one's scaled by the ratio); without ping-pong an echo goes into its own
// line again, with ping-pong into the other one, so that a sound on one side
// comes back there at odd repeats and on the other side at even ones. The
// delay may change over time (--at): an echo is read at the delay of the
// moment it is read, and the machine's Delay glides to a new value as its
// smoother takes it (0.0003 of the way a frame). The oscillator only
// shortens a delay, so each time spans from its most shortened to its plain
// value.
#pragma once

#include <cstddef>
#include <vector>

namespace sondrel::render {

// The settings that place the echoes, from a time on.
struct DelaySpan {
  double from;        // seconds; the first span's is the first tick's, before the input when it settles
  double delay;       // Delay's working value, where its smoother goes
  double delayStart;  // ... and where the smoother is at from (0 at the first tick)
  double depth;       // the oscillator's deepest shortening, 0 to 1 (ModDepth's cube)
  bool waveformB;     // B shortens the place on the delay curve, A the time
  bool held;          // ModDisable: the left time is not shortened
  double ratio;       // the right channel's time over the left one's
  bool pingpong;
};

struct EchoArrival {
  double earliest, latest;  // seconds
  int reads;                // the trips through a line that brought it
  int source;               // the channel whose sound it is
};

// The delay of a line (0 left, 1 right) at t seconds in the span, at rest or
// at the oscillator's deepest, as far as the line holds.
double DelayAt(const DelaySpan& span, double t, int line, bool shortest, int sampleRate);

// The span in force from each change on: delayStart of every span but the
// first set where the glide of the one before it has come to at its from.
void JoinGlides(std::vector<DelaySpan>& course, int sampleRate);

// The echoes on channel of a sound that entered the left and the right line
// at onset[0] and onset[1] seconds (negative: no sound there), by time, up
// to end seconds and at most most of them. course: by time, joined.
std::vector<EchoArrival> EchoArrivals(const std::vector<DelaySpan>& course, int sampleRate, const double onset[2],
                                      int channel, double end, std::size_t most);

}  // namespace sondrel::render

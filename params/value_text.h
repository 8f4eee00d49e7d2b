// Value texts: the short description of a raw parameter value that the host
// shows while the user edits it, in the units the engine works in (dB,
// percent, Hz, ms, s, tempo, degrees, ratios). The numbers come from the same
// gain laws and ratio table that the engine uses. Any 32-bit index and value
// is accepted: an unknown index reads "--", and a value outside a parameter's
// range is put through the same law, its text cut to fit the buffer.
#pragma once

#include <cstdint>

#include "params/ratio_table.h"

namespace sondrel {

// Far more than the longest text of an in-range value (about 30 bytes).
inline constexpr int kValueTextSize = 64;

// One buffer for every machine of the program: a formatted text stays valid
// until the next formatted text, on any machine. Fixed texts are constants and
// leave it alone.
extern char valueTextBuffer[kValueTextSize];

// A rate or a time, written into valueTextBuffer in the reading that suits
// it: Hz alone for periods under 10 ms, seconds alone over 1 s; in between
// tempo, ms and Hz when the tempo lies between 55 and 205 per minute, else ms
// and Hz over 50 ms and Hz and ms below. The readings of two or three numbers
// end in a line break. The arguments are taken as given, not checked against
// each other.
void FormatTiming(double frequency, double periodMs, double beatsPerMinute);

// The text for raw value `value` of parameter `index`; reads `ratios` and
// changes nothing but valueTextBuffer.
const char* ValueText(const RatioTable& ratios, std::int32_t index, std::int32_t value);

}  // namespace sondrel

// The factory presets: a few musical starting points, written once for both
// of the machine's front ends that offer them. The LV2 bundle's Turtle holds
// each as a pset:Preset (every control port's value), and the renderer takes
// each by its name (--preset slapback). A setting names a parameter by the
// machine's short name and gives its value in a unit of laws/unit_laws.h,
// which each front end turns into the nearest raw value by that one rule; a
// switch or a choice gives its raw value. Parameters a preset does not name
// stand at their defaults. A preset may follow the host's tempo in the LV2
// plug-in (its tempo sync's note value); its Delay is then that note's time at
// 120 bpm, which is what the renderer, which knows no tempo, takes.
#pragma once

#include <string_view>

namespace sondrel::presets {

struct PresetSetting {
  std::string_view parameter;  // the machine's short name; empty past the last setting
  double value;
  std::string_view unit;  // of laws/unit_laws.h; empty for a raw value
};

inline constexpr int kMostSettings = 12;

struct FactoryPreset {
  std::string_view name;     // what --preset takes, and the end of the preset's LV2 URI
  std::string_view label;    // what a host's menu shows
  std::string_view comment;  // one line on the sound
  double syncWholeNotes;     // the LV2 tempo sync's note value in whole notes; 0 for none
  PresetSetting settings[kMostSettings];
};

inline constexpr FactoryPreset kFactoryPresets[] = {
    {"slapback",
     "Slapback",
     "One short echo, a little darker than the dry sound, as on early rock'n'roll records.",
     0.0,
     {{"Delay", 110.0, "ms"},
      {"Feedback", 0.0, ""},
      {"Mix", 40.0, "%"},
      {"Lowpass", 5000.0, "hz"},
      {"Highpass", 120.0, "hz"}}},
    {"dotted-eighth-pingpong",
     "Dotted-eighth ping-pong",
     "Echoes a dotted eighth apart, bouncing between the sides; the input is panned left so that there is "
     "something to bounce.",
     0.1875,
     {{"Delay", 375.0, "ms"},
      {"Pingpong", 1.0, ""},
      {"In Pan", -70.0, "%"},
      {"Feedback", -0.25, "db"},
      {"Mix", 35.0, "%"},
      {"Lowpass", 6000.0, "hz"},
      {"Highpass", 150.0, "hz"}}},
    {"dark-dub",
     "Dark dub tail",
     "Quarter-note echoes that fall away slowly through a resonant, dark lowpass, with a slight drift.",
     0.25,
     {{"Delay", 500.0, "ms"},
      {"Feedback", -0.06, "db"},
      {"Lowpass", 900.0, "hz"},
      {"LowQ", 1.0, ""},
      {"Highpass", 180.0, "hz"},
      {"ModDepth", 0.2, "%"},
      {"ModSpeed", 0.3, "hz"},
      {"Mix", 45.0, "%"}}},
    {"tape-wobble",
     "Tape wobble",
     "A worn tape echo: the time wavers slowly, a little differently on each side, and the repeats lose their top.",
     0.0,
     {{"Delay", 320.0, "ms"},
      {"ModDepth", 0.5, "%"},
      {"ModSpeed", 0.8, "hz"},
      {"ModStereo", 45.0, "deg"},
      {"Feedback", -0.4, "db"},
      {"Lowpass", 3500.0, "hz"},
      {"Highpass", 90.0, "hz"},
      {"Mix", 40.0, "%"}}},
    {"endless-pad",
     "Endless pad",
     "Long, slowly moving repeats that hardly fade, a wash to play over; Infinite then freezes what it holds.",
     0.0,
     {{"Delay", 1200.0, "ms"},
      {"Feedback", -0.001, "db"},
      {"Lowpass", 2500.0, "hz"},
      {"Highpass", 250.0, "hz"},
      {"ModDepth", 0.45, "%"},
      {"ModSpeed", 0.12, "hz"},
      {"ModStereo", 180.0, "deg"},
      {"Mix", 55.0, "%"}}},
    {"doubler",
     "Short doubler",
     "A single copy a few tens of milliseconds late whose time wavers in opposite ways on the two sides, like a "
     "chorus.",
     0.0,
     {{"Delay", 22.0, "ms"},
      {"ModDepth", 8.0, "%"},
      {"ModSpeed", 0.7, "hz"},
      {"ModStereo", 180.0, "deg"},
      {"Feedback", 0.0, ""},
      {"Mix", 40.0, "%"},
      {"Lowpass", 12000.0, "hz"}}},
    {"quarter-echo",
     "Quarter-note echo",
     "Plain rhythmic echoes a beat apart, a few repeats, kept out of the lows.",
     0.25,
     {{"Delay", 500.0, "ms"},
      {"Feedback", -1.5, "db"},
      {"Mix", 30.0, "%"},
      {"Lowpass", 7000.0, "hz"},
      {"Highpass", 100.0, "hz"}}},
    {"triplet-bounce",
     "Triplet bounce",
     "Eighth-note triplets bouncing from side to side, inverted on every repeat for a hollow, wide sound.",
     1.0 / 12.0,
     {{"Delay", 1000.0 / 6.0, "ms"},
      {"Pingpong", 1.0, ""},
      {"Invert", 1.0, ""},
      {"In Pan", 60.0, "%"},
      {"Feedback", -0.5, "db"},
      {"Mix", 35.0, "%"},
      {"Lowpass", 8000.0, "hz"},
      {"Highpass", 200.0, "hz"}}},
};

}  // namespace sondrel::presets

// sondrel-render end to end: the built program on small generated files.
#include <limits>
#include <regex>

#include "presets/factory_presets.h"
#include "tests/render/render_program_fixture.h"

namespace sondrel_render_test {
namespace {

constexpr std::int64_t kImpulseFrame = 1000;
constexpr double kEchoFloorDbForTests = -80.0;  // the floor the impulse report names

Sound ImpulseFile(double seconds, float level = 0.5f) {
  Sound s = Silence(seconds);
  s.samples[2 * kImpulseFrame] = s.samples[2 * kImpulseFrame + 1] = level;
  return s;
}

// A row of the left channel in an impulse report: time, frame, level.
struct EchoRow {
  double ms;
  long long frame;
  double db;
};
std::vector<EchoRow> LeftEchoes(const std::string& report) {
  std::vector<EchoRow> rows;
  for (const std::string& line : Lines(report)) {
    EchoRow row{};
    char channel[8] = {};
    if (std::sscanf(line.c_str(), "%lf %lld %7s %lf", &row.ms, &row.frame, channel, &row.db) == 4 &&
        std::string(channel) == "left") {
      rows.push_back(row);
    }
  }
  return rows;
}

// Frames from the impulse to its first echo: the Delay sent, through the
// curve. After the settling the smoothed Delay has come to rest exactly on it.
double EchoFrames(std::int32_t raw, double ratio = 1.0) { return DelayCurve(raw / 32768.0) * kRate * ratio; }

// A beat at 120 per minute is 0.5 s at every rate: the echo of the nearest
// raw Delay value comes 0.5 s after the impulse, to the frame.
TEST_F(RenderProgram, DelayOfOneBeatEchoesHalfASecondLaterAtEveryRate) {
  for (const int rate : {44100, 48000, 96000}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    Sound in = Silence(0.01, 2, rate);
    in.samples[0] = in.samples[1] = 1.0f;
    WriteSound(File("in.wav"), in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Outcome r = Render({File("in.wav"), File("out.wav"), "--set", "Delay=120bpm", "--set", "Mix=Wet", "--set",
                              "Feedback=-inf dB", "--tail", "0.6", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound out = ReadSound(File("out.wav"));
    ASSERT_EQ(out.rate, rate);
    for (int ch = 0; ch < 2; ++ch) {
      std::vector<double> v(static_cast<std::size_t>(out.Frames()));
      for (std::int64_t i = 0; i < out.Frames(); ++i) v[static_cast<std::size_t>(i)] = out.At(i, ch);
      EXPECT_NEAR(static_cast<double>(PeakFrame(v, 1, out.Frames())), 0.5 * rate, 1.0) << "channel " << ch;
    }
  }
}

TEST_F(RenderProgram, ImpulseEchoLandsWhereDelayCurveSays) {
  struct Case {
    const char* delay;
    std::int32_t raw;   // what the delay asks for
    const char* ratio;  // DelayRatio, and what it makes of the right channel
    double rightFactor;
  };
  const Case cases[] = {
      {"Delay=raw:20000", 20000, "DelayRatio=21", 1.0},  // 57.47 ms, 1:1
      // (1 + ln(0.25/5)/ln(95000))·32768 = 24203.41: the nearest raw value is 24203.
      {"Delay=250ms", 24203, "DelayRatio=28", 1.5},         // 3:2
      {"Delay=240bpm", 24203, "DelayRatio=14", 2.0 / 3.0},  // 250 ms a beat, 2:3
  };
  WriteSound(File("in.wav"), ImpulseFile(1.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    const Outcome r = Render(
        {File("in.wav"), File("out.wav"), "--set", c.delay, "--set", c.ratio, "--set", "Mix=raw:128", "--tail", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Read back twice: by libsndfile and by sox.
    const Sound out = ReadSound(File("out.wav"));
    for (int ch = 0; ch < 2; ++ch) {
      const double expected = kImpulseFrame + EchoFrames(c.raw, ch == 0 ? 1.0 : c.rightFactor);
      std::vector<double> ours(static_cast<std::size_t>(out.Frames()));
      for (std::int64_t i = 0; i < out.Frames(); ++i) ours[i] = out.At(i, ch);
      const std::vector<double> theirs = SoxChannel(File("out.wav"), ch);
      ASSERT_EQ(theirs.size(), ours.size());
      const std::int64_t found = PeakFrame(ours, kImpulseFrame + 1, out.Frames());
      EXPECT_NEAR(static_cast<double>(found), expected, 1.0) << "channel " << ch;
      EXPECT_EQ(PeakFrame(theirs, kImpulseFrame + 1, out.Frames()), found) << "channel " << ch;
    }
  }
}

TEST_F(RenderProgram, ImpulseReportPrintsTheEchoTrain) {
  const Outcome r = Render({"--impulse", "--set", "Delay=raw:20000", "--tail", "0.2", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Delay raw:20000 (57.47ms 17.40Hz)"), std::string::npos) << r.out;
  // Rows: time ms, frame, channel, level; the dry impulse first, then the echoes.
  std::vector<long long> leftFrames;
  for (const EchoRow& row : LeftEchoes(r.out)) leftFrames.push_back(row.frame);
  ASSERT_GE(leftFrames.size(), 3u) << r.out;
  EXPECT_EQ(leftFrames[0], 0);
  const double echo = EchoFrames(20000);
  EXPECT_NEAR(static_cast<double>(leftFrames[1]), echo, 1.0);
  EXPECT_NEAR(static_cast<double>(leftFrames[2]), 2 * echo, 2.0);
  EXPECT_EQ(r.err,
            "sondrel-render: warning: the tail ends 0.20 s after the input with the echoes still at -14.8 dBFS, "
            "above -60 dBFS: give a longer --tail, or --tail auto\n");
}

// A float file with one NaN, one infinity and a pair of the largest floats
// (infinite at the machine's scale) after an impulse: frames, each a
// while after the impulse and before its first echo.
constexpr std::int64_t kNaNFrame = 3000, kInfinityFrame = 3500, kPairFrame = 4000;
constexpr double kShortEchoSeconds = 0.1;  // 4410 frames: the first echo comes after every bad frame

Sound WithNonFiniteSamples() {
  Sound s = ImpulseFile(0.5);
  s.samples[2 * kNaNFrame] = std::numeric_limits<float>::quiet_NaN();
  s.samples[2 * kInfinityFrame + 1] = std::numeric_limits<float>::infinity();
  s.samples[2 * kPairFrame] = 3.4e38f;
  s.samples[2 * kPairFrame + 1] = -3.4e38f;
  return s;
}

TEST_F(RenderProgram, NonFiniteInputIsSaidInOneLine) {
  WriteSound(File("bad.wav"), WithNonFiniteSamples(), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const Outcome r = Render({File("bad.wav"), File("out.wav"), "--set", "Delay=100ms", "--tail", "0.3", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_GE(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0],
            "sondrel-render: warning: 4 input samples are not a finite number (NaN or infinite at the machine's "
            "scale), the first at 0.0680 s (frame 3000): the machine takes each into its loop as 0");
}

// What came before a bad sample still echoes, and from the frame after it
// on every output sample is finite; the dry part of its own frame may carry it.
TEST_F(RenderProgram, NonFiniteInputLeavesTheEchoesAndFiniteOutput) {
  WriteSound(File("bad.wav"), WithNonFiniteSamples(), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const Outcome r = Render(
      {File("bad.wav"), File("out.wav"), "--set", "Delay=100ms", "--set", "Feedback=0dB", "--tail", "0.3", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Sound out = ReadSound(File("out.wav"));
  ASSERT_EQ(out.Frames(), std::llround((0.5 + 0.3) * kRate));
  for (std::int64_t i = 0; i < out.Frames(); ++i) {
    if (i == kNaNFrame || i == kInfinityFrame || i == kPairFrame) continue;
    ASSERT_TRUE(std::isfinite(out.At(i, 0)) && std::isfinite(out.At(i, 1))) << "frame " << i;
  }
  // The impulse's echoes, one and two delays on, still stand above the silence around them.
  for (int echo = 1; echo <= 2; ++echo) {
    const double at = kImpulseFrame + echo * kShortEchoSeconds * kRate;
    for (int ch = 0; ch < 2; ++ch) {
      std::vector<double> v(static_cast<std::size_t>(out.Frames()));
      for (std::int64_t i = 0; i < out.Frames(); ++i) v[static_cast<std::size_t>(i)] = out.At(i, ch);
      const std::int64_t peak = PeakFrame(v, static_cast<std::int64_t>(at) - 100, static_cast<std::int64_t>(at) + 100);
      EXPECT_NEAR(static_cast<double>(peak), at, 2.0) << "echo " << echo << ", channel " << ch;
      EXPECT_GT(std::fabs(v[static_cast<std::size_t>(peak)]), 0.01) << "echo " << echo << ", channel " << ch;
    }
  }
}

// Behind a lowpass the echoes smear, and a sample's peak falls with the
// rate; the report finds every one of them at both rates, each at the same
// level, and names the loop's gain beside Feedback's setting.
TEST_F(RenderProgram, ImpulseReportFindsEveryEchoAtTheSameLevelAtEveryRate) {
  std::vector<EchoRow> echoes[2];
  const char* rates[2] = {"44100", "96000"};
  for (int k = 0; k < 2; ++k) {
    const Outcome r = Render({"--impulse", "--rate", rates[k], "--set", "Delay=375ms", "--set", "Feedback=0dB", "--set",
                              "Lowpass=800Hz", "--tail", "4", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Loop -0.02 dB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" dB a repeat at its loudest (at "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("), from Feedback 0.00 dB (its law: -0.000035 dB)"), std::string::npos) << r.out;
    echoes[k] = LeftEchoes(r.out);
  }
  // The dry impulse, then one echo every 375.05 ms up to the tail's end.
  ASSERT_EQ(echoes[0].size(), 11u);
  ASSERT_EQ(echoes[1].size(), echoes[0].size());
  for (std::size_t i = 0; i < echoes[0].size(); ++i) {
    EXPECT_NEAR(echoes[0][i].ms, 375.05 * static_cast<double>(i), 10.0) << "echo " << i;
    EXPECT_NEAR(echoes[1][i].ms, echoes[0][i].ms, 0.2) << "echo " << i;
    EXPECT_NEAR(echoes[1][i].db, echoes[0][i].db, 0.1) << "echo " << i;
    EXPECT_GT(echoes[0][i].db, kEchoFloorDbForTests) << "echo " << i;
  }
  // With the default filters the first echo reads the same from 22.05 to 192 kHz.
  std::vector<double> first;
  for (const char* rate : {"22050", "44100", "48000", "96000", "192000"}) {
    const Outcome r = Render({"--impulse", "--rate", rate, "--set", "Delay=300ms", "--tail", "0.4", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Loop -12.30 dB a repeat at its loudest"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("from Feedback -2.40 dB (its law: -12.30 dB)"), std::string::npos) << r.out;
    const std::vector<EchoRow> rows = LeftEchoes(r.out);
    ASSERT_GE(rows.size(), 2u) << rate << ":\n" << r.out;
    first.push_back(rows[1].db);
  }
  EXPECT_LT(*std::max_element(first.begin(), first.end()) - *std::min_element(first.begin(), first.end()), 0.5);
}

// A row of an impulse report: time, frame, channel, level, and the polarity
// after the change from the echo before ("inverted", "plain", or "").
struct ReportRow {
  double ms;
  long long frame;
  std::string channel;
  double db;
  std::string polarity;
};
std::vector<ReportRow> ReportRows(const std::string& report) {
  std::vector<ReportRow> rows;
  for (const std::string& line : Lines(report)) {
    ReportRow row{};
    char channel[8] = {};
    if (std::sscanf(line.c_str(), "%lf %lld %7s %lf", &row.ms, &row.frame, channel, &row.db) != 4) continue;
    row.channel = channel;
    for (const char* word : {"inverted", "plain"}) {
      if (line.find(word) != std::string::npos) row.polarity = word;
    }
    rows.push_back(row);
  }
  return rows;
}

// Echoes 1 to 25 ms after the impulse are found where the settings place
// them, each at its own level, and the dry row stays the dry impulse's own
// (the defaults' Mix gives -7.19 dB, the centred pan and the wet weight
// -11.72 dB to the first echo, the feedback law -12.30 dB more to the next).
TEST_F(RenderProgram, ImpulseReportFindsEchoesCloseToTheImpulse) {
  for (const double ms : {2.0, 5.0, 8.0, 10.0, 15.0, 22.0, 40.0}) {
    SCOPED_TRACE(std::to_string(ms) + " ms");
    const Outcome r = Render({"--impulse", "--set", "Delay=" + std::to_string(ms) + "ms", "--tail", "0.1", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<ReportRow> left;
    for (const ReportRow& row : ReportRows(r.out)) {
      if (row.channel == "left") left.push_back(row);
    }
    ASSERT_GE(left.size(), 3u) << r.out;
    EXPECT_EQ(left[0].frame, 0);
    EXPECT_NEAR(left[0].db, -7.19, 0.02) << "the dry impulse alone";
    EXPECT_NEAR(left[1].ms, ms, 0.05);
    EXPECT_NEAR(left[1].db, -11.72, 0.3);
    EXPECT_NEAR(left[2].ms, 2.0 * ms, 0.1);
    EXPECT_NEAR(left[2].db - left[1].db, -12.30, 0.5);
  }
  // The doubler: one copy 22 ms late, its time wavering by up to 8 % with
  // the two sides opposite.
  const Outcome doubler = Render({"--impulse", "--preset", "doubler", "--tail", "0.2", "-q"});
  ASSERT_EQ(doubler.status, 0) << doubler.err;
  const std::vector<ReportRow> rows = ReportRows(doubler.out);
  for (const char* channel : {"left", "right"}) {
    SCOPED_TRACE(channel);
    std::vector<ReportRow> side;
    for (const ReportRow& row : rows) {
      if (row.channel == channel) side.push_back(row);
    }
    ASSERT_EQ(side.size(), 2u) << doubler.out;
    EXPECT_NEAR(side[0].db, -6.13, 0.02) << "Mix 40 %: the dry weight alone";
    EXPECT_GE(side[1].ms, 22.0 * 0.92 - 0.05);
    EXPECT_LE(side[1].ms, 22.0 + 0.05);
  }
}

// Each echo's polarity against the impulse, by the correlation of the echo
// with the impulse through the loop's filters as often as it went round:
// with Invert off every echo is plain however the filters ring, with Invert
// on every repeat is flipped, so the odd ones read inverted.
TEST_F(RenderProgram, ImpulseReportTellsPolarityByCorrelation) {
  struct Case {
    std::vector<std::string> settings;
    double delayMs;  // 0: Invert off, every echo plain
    bool inverts;
  };
  const Case cases[] = {
      {{"--preset", "dark-dub"}, 500.0, false},
      {{"--preset", "quarter-echo"}, 500.0, false},
      {{"--preset", "endless-pad"}, 1200.0, false},
      {{"--preset", "tape-wobble"}, 320.0, false},
      {{"--preset", "triplet-bounce"}, 1000.0 / 6.0, true},
      {{"--set", "Invert=on", "--set", "Delay=300ms", "--set", "Feedback=-0.5"}, 300.0, true},
      {{"--set", "Invert=on", "--set", "Delay=250ms", "--set", "Feedback=-0.5", "--set", "Lowpass=900Hz", "--set",
        "LowQ=on", "--set", "Highpass=150Hz"},
       250.0,
       true},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& s : c.settings) shown += s + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"--impulse", "--tail", "6", "-q"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    const Outcome r = Render(args);
    ASSERT_EQ(r.status, 0) << r.err;
    int told = 0;
    for (const ReportRow& row : ReportRows(r.out)) {
      if (row.frame == 0) continue;
      const long repeat = std::lround(row.ms / c.delayMs);
      const std::string expected = c.inverts && repeat % 2 == 1 ? "inverted" : "plain";
      EXPECT_TRUE(row.polarity == expected || row.polarity.empty())
          << row.ms << " ms " << row.channel << ": " << row.polarity << ", repeat " << repeat;
      told += !row.polarity.empty();
    }
    EXPECT_GE(told, 6) << "most echoes have a polarity to tell:\n" << r.out;
  }
}

TEST_F(RenderProgram, MonoFileComesOutStereo) {
  Sound mono = Silence(0.5, 1, 22050);
  for (std::size_t i = 0; i < mono.samples.size(); ++i) mono.samples[i] = 0.25f * std::sin(0.05f * i);
  WriteSound(File("mono.wav"), mono, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const Outcome r = Render({File("mono.wav"), File("out.flac"), "--tail", "0.25", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Soxi(File("out.flac"), "-c"), "2");
  EXPECT_EQ(Soxi(File("out.flac"), "-r"), "22050");
  EXPECT_EQ(Soxi(File("out.flac"), "-s"), std::to_string(mono.Frames() + std::llround(0.25 * 22050)));
  EXPECT_EQ(Soxi(File("out.flac"), "-b"), "24");  // FLAC holds no float
  const Sound out = ReadSound(File("out.flac"));
  // Both channels carry the same sound; they differ only by the machine's
  // read noise (near -120 dBFS, gathered by the feedback), which differs
  // from line to line.
  double energy = 0;
  for (std::int64_t i = 0; i < out.Frames(); ++i) {
    ASSERT_NEAR(out.At(i, 0), out.At(i, 1), 1e-5) << "frame " << i;
    energy += out.At(i, 0) * out.At(i, 0);
  }
  EXPECT_GT(energy, 1.0);
}

TEST_F(RenderProgram, SixteenBitRenderClipsAndSaysSo) {
  // Float input above full scale on 100 frames; Mix 0 passes the input alone.
  Sound loud = Silence(0.5);
  for (int i = 0; i < 100; ++i) loud.samples[2 * (5000 + i)] = loud.samples[2 * (5000 + i) + 1] = 1.5f;
  WriteSound(File("loud.wav"), loud, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const Outcome r = Render({File("loud.wav"), File("out.wav"), "--bits", "16", "--set", "Mix=0", "--tail", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("200 samples clipped in 16-bit PCM"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("clipped  200 samples"), std::string::npos) << r.out;
  EXPECT_EQ(Soxi(File("out.wav"), "-b"), "16");
  const std::vector<double> left = SoxChannel(File("out.wav"), 0);
  EXPECT_NEAR(left[5050], 32767.0 / 32768.0, 1e-9);

  // 24-bit PCM has room above 16 bits only below full scale: the same count.
  const Outcome p = Render({File("loud.wav"), File("out24.wav"), "--bits", "24", "--set", "Mix=0", "--tail", "0"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.out.find("clipped  200 samples"), std::string::npos) << p.out;

  // The same in float keeps every sample, and says that it lies above full
  // scale; so does Ogg Vorbis, whose decoder clips it.
  const Outcome f = Render({File("loud.wav"), File("float.wav"), "--set", "Mix=Dry", "--tail", "0", "--quiet"});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_NE(f.err.find("peaks at +3.5 dBFS, above full scale: the float file keeps it"), std::string::npos) << f.err;
  EXPECT_EQ(Lines(f.err).size(), 1u) << f.err;
  EXPECT_NEAR(ReadSound(File("float.wav")).At(5050, 0), 1.5f, 1e-3);
  const Outcome o = Render({File("loud.wav"), File("out.ogg"), "--set", "Mix=Dry", "--tail", "0", "--quiet"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("Ogg Vorbis clips it"), std::string::npos) << o.err;
  // Below full scale, nothing is said.
  const Outcome q = Render(
      {File("loud.wav"), File("quiet.wav"), "--set", "Mix=Dry", "--set", "In Level=-12dB", "--tail", "0", "--quiet"});
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.err, "");
}

TEST_F(RenderProgram, ChangesTakeEffectAtTheTickOfTheirBlock) {
  // Steady input; Mix 0 gives the input alone, Mix 128 the delayed signal
  // alone, which is silent for the first second.
  Sound steady = Silence(0.8);
  for (float& s : steady.samples) s = 0.5f;
  WriteSound(File("steady.wav"), steady);
  struct Case {
    const char* block;
    const char* seconds;
    std::int64_t firstChanged;  // the first frame of the block that holds the time
  };
  const Case cases[] = {{"256", "0.3", 13056}, {"100", "0.3", 13200}, {"64", "0.5", 22016}, {"256", "0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("block ") + c.block + ", at " + c.seconds);
    const Outcome r = Render({File("steady.wav"), File("out.wav"), "--block", c.block, "--set", "Mix=0", "--set",
                              "Delay=1s", "--at", c.seconds, "Mix=raw:128", "--tail", "0", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound out = ReadSound(File("out.wav"));
    for (int ch = 0; ch < 2; ++ch) {
      // Before the change the setting holds, tick after tick.
      for (std::int64_t i = 0; i < c.firstChanged; i += 97) ASSERT_NEAR(out.At(i, ch), 0.5f, 1e-3) << "frame " << i;
      if (c.firstChanged > 0) {
        EXPECT_NEAR(out.At(c.firstChanged - 1, ch), 0.5f, 1e-3);
      }
      EXPECT_NEAR(out.At(c.firstChanged, ch), 0.0f, 1e-5);
      EXPECT_NEAR(out.At(out.Frames() - 1, ch), 0.0f, 1e-5);
    }
  }
}

TEST_F(RenderProgram, WorkModeOnePassesTheInputBitForBit) {
  Sound s = Silence(0.3);
  for (std::size_t i = 0; i < s.samples.size(); ++i)
    s.samples[i] = static_cast<float>((static_cast<int>(i * 7919) % 65536) - 32768) / 32768.0f;
  WriteSound(File("in.wav"), s);
  s = ReadSound(File("in.wav"));  // as the file holds it: 16-bit words over 32768
  const Outcome r = Render({File("in.wav"), File("out.wav"), "--mode", "1", "--tail", "0.1", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Sound out = ReadSound(File("out.wav"));
  ASSERT_EQ(out.Frames(), s.Frames() + kRate / 10);
  for (std::int64_t i = 0; i < s.Frames(); ++i) {
    ASSERT_EQ(out.At(i, 0), s.At(i, 0)) << i;
    ASSERT_EQ(out.At(i, 1), s.At(i, 1)) << i;
  }
  for (std::int64_t i = s.Frames(); i < out.Frames(); ++i) ASSERT_EQ(out.At(i, 0), 0.0f) << i;
}

TEST_F(RenderProgram, OutputFormatFollowsTheExtension) {
  WriteSound(File("in.wav"), ImpulseFile(0.2));
  struct Case {
    const char* name;
    const char* bits;
    const char* type;
    const char* precision;
  };
  const Case cases[] = {{"out.aiff", "24", "aiff", "24"}, {"out.wav", "32", "wav", "32"},
                        {"out.flac", "16", "flac", "16"}, {"out.caf", "", "caf", "16"},
                        {"out.w64", "", "w64", "16"},     {"out.ogg", "", "vorbis", ""}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {File("in.wav"), File(c.name), "--tail", "0", "--quiet"};
    if (*c.bits != '\0') args.insert(args.end(), {"--bits", c.bits});
    const Outcome r = Render(args);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(Soxi(File(c.name), "-t"), c.type);
    if (*c.precision != '\0') {
      EXPECT_EQ(Soxi(File(c.name), "-b"), c.precision) << c.name;
    }
  }
}

// Without --bits the output keeps the input's word where its format holds
// one, and is float where the input's cannot be kept.
TEST_F(RenderProgram, OutputKeepsTheInputsFormat) {
  struct Case {
    int inputFormat;
    const char* output;
    const char* precision;
  };
  const Case cases[] = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "a.wav", "16"},  {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "b.aiff", "24"},
      {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "c.wav", "32"},   {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "d.flac", "24"},
      {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "e.wav", "16"}, {SF_FORMAT_WAV | SF_FORMAT_ULAW, "f.wav", "32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    WriteSound(File("in.snd"), ImpulseFile(0.1), c.inputFormat);
    const Outcome r = Render({File("in.snd"), File(c.output), "--tail", "0", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Soxi(File(c.output), "-b"), c.precision);
  }
}

TEST_F(RenderProgram, ListShowsEveryParameterWithTheMachinesTexts) {
  const Outcome r = Render({"--list", "--set", "Delay=1.5s", "--set", "Pingpong=on"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The table's rows, up to the first blank line after it; then the choices.
  int rows = 0;
  const std::vector<std::string> lines = Lines(r.out);
  std::size_t at = 3;
  for (; at < lines.size() && !lines[at].empty(); ++at) {
    int index = -1;
    if (std::sscanf(lines[at].c_str(), "%d", &index) == 1 && index == rows) ++rows;
  }
  EXPECT_EQ(rows, 22);
  int choices = 0;
  for (; at < lines.size(); ++at) {
    for (std::size_t colon = lines[at].find(':'); colon != std::string::npos; colon = lines[at].find(':', colon + 1)) {
      choices += colon > 0 && std::isdigit(static_cast<unsigned char>(lines[at][colon - 1])) != 0;
    }
  }
  EXPECT_EQ(choices, 43) << "every ratio p:q, once";
  for (const char* text : {"Feedback", "80 (-2.40 dB)", "In Level", "Fb->fx", "26045 (126.03bpm 476.09ms 2.10Hz)",
                           "29326 (1.500s)", "0 (0.0\xC2\xB0)", "0.0526 to 5000.00 ms", "-inf to 0.00 dB",
                           "ModWaveform: 2 choices", "DelayRatio: 43 choices", " 0 1:8 (0.12x)", "42 8:1 (8.00x)",
                           " 0 A", " 1 B", "ms, s, bpm, Hz", "% wet, % dry"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
  }
  for (const std::string& line : Lines(r.out)) {
    if (line.find("Pingpong") == std::string::npos) continue;
    EXPECT_LT(line.find("0 (Off)"), line.find("1 (On)")) << "default, then the given value: " << line;
  }
}

TEST_F(RenderProgram, DemoWritesItsSoundAndPlotAndSaysWhere) {
  const Outcome r = Render({"--demo", File("demo.wav"), "--plot", File("demo.png"), "--tail", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote    " + File("demo.wav").string()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("plot     " + File("demo.png").string()), std::string::npos) << r.out;
  EXPECT_EQ(Soxi(File("demo.wav"), "-c"), "2");
  EXPECT_EQ(Soxi(File("demo.wav"), "-s"), std::to_string(4 * kRate));
  EXPECT_EQ(Slurp(File("demo.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"demo.png", "demo.wav"}));
}

TEST_F(RenderProgram, AutomaticTailStopsOnceTheOutputIsQuiet) {
  WriteSound(File("in.wav"), ImpulseFile(0.1), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const Outcome r = Render({File("in.wav"), File("out.wav"), "--tail", "auto", "--set", "Feedback=raw:40"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("until the output had stayed below -90 dBFS for 1.00 s"), std::string::npos) << r.out;
  const Sound out = ReadSound(File("out.wav"));
  EXPECT_GT(out.Frames(), 2 * kRate);
  EXPECT_LT(out.Frames(), 10 * kRate);
  // The last second is below -90 dBFS, and something before it was not.
  const float quiet = static_cast<float>(std::pow(10.0, -90.0 / 20.0));
  for (std::int64_t i = out.Frames() - kRate; i < out.Frames(); ++i) ASSERT_LT(std::fabs(out.At(i, 0)), quiet) << i;
  EXPECT_GT(std::fabs(out.At(out.Frames() - kRate - 1, 0)) + std::fabs(out.At(out.Frames() - kRate - 1, 1)), 0.0f);
}

// A long, ringing delay: by default the tail runs until the echoes have died
// away; a fixed tail or a cap that cuts them says so, with the level at the
// cut, and the summary says how long the tail was and why it ended.
TEST_F(RenderProgram, TailsRingOutOrSayWhereTheyWereCut) {
  WriteSound(File("in.wav"), ImpulseFile(0.1), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const auto render = [&](std::vector<std::string> extra, const char* feedback = "Feedback=0dB") {
    std::vector<std::string> args = {File("in.wav"), File("out.wav"), "--set", "Delay=1s", "--set", feedback};
    args.insert(args.end(), extra.begin(), extra.end());
    return Render(args);
  };
  const Outcome rang = render({}, "Feedback=-3dB");
  ASSERT_EQ(rang.status, 0) << rang.err;
  EXPECT_EQ(rang.err, "");
  EXPECT_NE(rang.out.find("of silence after the input, until the output had stayed below -90 dBFS for 1.25 s"),
            std::string::npos)
      << rang.out;
  const Sound out = ReadSound(File("out.wav"));
  EXPECT_GT(out.Frames(), 5 * kRate) << "several echoes a second apart";
  EXPECT_LT(std::fabs(out.At(out.Frames() - 1, 0)), std::pow(10.0, -90.0 / 20.0));

  struct Case {
    std::vector<std::string> tail;
    std::string summary;  // the tail's line
    std::string warning;  // the one line on stderr, after the level
  };
  const Case cases[] = {
      {{"--tail", "4"},
       "  tail     4.00 s of silence after the input, as --tail asked, the echoes still at -",
       "above -60 dBFS: give a longer --tail, or --tail auto\n"},
      {{"--tail-cap", "2"},
       "  tail     2.00 s of silence after the input, cut at the cap of --tail-cap (the output never went quiet), the "
       "echoes still at -",
       "above -60 dBFS: raise --tail-cap (now 2 s)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail[0]);
    const Outcome cut = render(c.tail);
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.out.find(c.summary), std::string::npos) << cut.out;
    EXPECT_EQ(cut.err.rfind("sondrel-render: warning: the tail ends " + c.tail[1].substr(0, 1) +
                                ".00 s after the input with the echoes still at -",
                            0),
              0u)
        << cut.err;
    EXPECT_TRUE(cut.err.ends_with(c.warning)) << cut.err;
    EXPECT_EQ(Lines(cut.err).size(), 1u) << cut.err;
  }
  // No tail at all is asked for, and nothing is said.
  const Outcome none = render({"--tail", "0"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err, "");
}

// An --at time beyond the input makes the render run on to it: the tail's
// line names it as the reason, not the rule of the quiet output.
TEST_F(RenderProgram, AChangeBeyondTheInputIsNamedAsTheTailsReason) {
  WriteSound(File("in.wav"), ImpulseFile(0.5));
  const Outcome r =
      Render({File("in.wav"), File("out.wav"), "--set", "Feedback=-inf", "--at", "3", "Delay=100", "--tail-cap", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("of silence after the input, on to --at 3 Delay=100 at 3.000 s and then until the output had "
                       "stayed below -90 dBFS for "),
            std::string::npos)
      << r.out;
  EXPECT_GT(ReadSound(File("out.wav")).Frames(), 3 * kRate);
}

// The loop as it is: its largest gain a repeat over frequency and where,
// what that makes of the echoes (a very long ring, or growth until the
// saturator holds it), Infinite and Silence as what they do, each change of
// --at that moves the loop on a line of its own, in the summary and in the
// impulse report alike.
TEST_F(RenderProgram, TheLoopIsToldAsItIs) {
  struct Case {
    std::vector<std::string> settings;
    std::vector<std::string> says;  // in the summary, in this order
    std::vector<std::string> never;
  };
  const Case cases[] = {
      {{}, {"  loop     -12.30 dB a repeat at its loudest (at "}, {"grows"}},
      {{"--set", "Feedback=0"},
       {"  loop     -0.0000", " dB a repeat at its loudest (at ", "the echoes hold for a very long time: 60 dB take "},
       {"0.00 dB a repeat", "grows"}},
      {{"--set", "Feedback=0", "--set", "HighQ=on"},
       {"  loop     +", " dB a repeat at its loudest (at ", " Hz",
        "the loop grows there from any sound, its own noise included, until the saturator holds it"},
       {}},
      {{"--set", "Feedback=0", "--set", "LowQ=on", "--set", "HighQ=on"},
       {"  loop     +", "the loop grows there from any sound"},
       {}},
      {{"--set", "Feedback=0", "--set", "LowQ=on", "--set", "Lowpass=2kHz"}, {"  loop     -0."}, {"grows"}},
      {{"--set", "Feedback=0", "--set", "LowQ=on", "--set", "Fb->fx=off"},
       {"  loop     -0.0000", " dB a repeat at every frequency: with Fb->fx off the echoes pass beside the filters"},
       {"grows"}},
      {{"--set", "Feedback=-inf"}, {"  loop     no repeats at Feedback -inf dB"}, {}},
      {{"--set", "Silence=on"}, {"  loop     silent: Silence is on, no echo sounds or goes round"}, {"a repeat"}},
      {{"--set", "Infinite=on"},
       {"  loop     frozen by Infinite: the lines hold what they held, unchanged, and nothing more enters them"},
       {"a repeat"}},
      {{"--at", "0.2", "Feedback=-1", "--at", "0.4", "Infinite=on"},
       {"  loop     -12.30 dB a repeat at its loudest", "           from 0.200 s: -8.15 dB a repeat at its loudest",
        "           from 0.400 s: frozen by Infinite"},
       {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& s : c.settings) shown += s + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"--impulse", "--tail", "1"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    const Outcome r = Render(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t at = 0;
    for (const std::string& s : c.says) {
      const std::size_t found = r.out.find(s, at);
      EXPECT_NE(found, std::string::npos) << s << " in\n" << r.out;
      if (found != std::string::npos) at = found + s.size();
    }
    for (const std::string& s : c.never) EXPECT_EQ(r.out.find(s), std::string::npos) << s << " in\n" << r.out;
    // The impulse report's own loop line says the same as the summary's.
    const std::size_t summary = r.out.find("  loop     ");
    const std::size_t report = r.out.find("\nLoop ");
    ASSERT_NE(summary, std::string::npos);
    ASSERT_NE(report, std::string::npos) << r.out;
    EXPECT_EQ(Lines(r.out.substr(report + 6))[0], Lines(r.out.substr(summary + 11))[0]);
  }
  // The help and the README say what the loop does at 0 dB with an emphasis,
  // read as words whatever their line breaks.
  const auto words = [](const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); };
  const std::string help = words(Render({"--help"}).out);
  const std::string readme = words(Slurp(fs::path(SONDREL_SOURCE_DIR) / "README.md"));
  for (const std::string* text : {&help, &readme}) {
    EXPECT_EQ(text->find("0 dB loses nothing but what the filters take"), std::string::npos);
    EXPECT_NE(text->find("until the saturator holds it"), std::string::npos);
  }
}

// Infinite from the first frame freezes silence: said in one line, with the
// --at that freezes the input instead.
TEST_F(RenderProgram, InfiniteFromTheFirstFrameIsWarnedOf) {
  WriteSound(File("in.wav"), ImpulseFile(0.5));
  for (const std::vector<std::string>& infinite :
       {std::vector<std::string>{"--set", "Infinite=on"}, std::vector<std::string>{"--at", "0", "Infinite=on"}}) {
    SCOPED_TRACE(infinite[0]);
    std::vector<std::string> args = {File("in.wav"), File("out.wav"), "--tail", "1", "-q"};
    args.insert(args.end(), infinite.begin(), infinite.end());
    const Outcome r = Render(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "sondrel-render: warning: Infinite is on from the first frame: nothing enters the frozen lines, so the "
              "output is the dry sound alone; to freeze the input, switch it on once it has played: --at 0.50 "
              "Infinite=on\n");
  }
  const Outcome later = Render({File("in.wav"), File("out.wav"), "--tail", "0", "-q", "--at", "0.3", "Infinite=on"});
  ASSERT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(later.err, "");
}

// Where a value was a bare number, a note value or a bar, the summary says how
// it was read; without a summary (-q, a batch) a line on stderr does, once
// the render is done.
TEST_F(RenderProgram, EveryRenderSaysHowABareNumberWasRead) {
  WriteSound(File("in.wav"), ImpulseFile(0.2));
  const Outcome full = Render({File("in.wav"), File("out.wav"), "--set", "Delay=500", "--set", "Mix=Wet", "--at",
                               "0.1s", "Delay=1/8", "--at", "0:00.15", "Feedback=-inf", "--tail", "0"});
  ASSERT_EQ(full.status, 0) << full.err;
  for (const char* text : {"  tempo    120.00 bpm (the default: --bpm sets it), for note values and bars\n",
                           "  set      Delay=500 (read as 500 ms): raw:26185 (120.00bpm 499.99ms 2.00Hz)\n",
                           "  set      Mix=Wet: raw:128 (Wet)\n",
                           "  at       0.100 s (the tick of block 17, from frame 4352): Delay=1/8 (read as 250.00 ms "
                           "at 120.00 bpm): raw:24203",
                           "  at       0.150 s (the tick of block 25, from frame 6400): Feedback=-inf (read as -inf "
                           "dB): raw:0 (-inf dB)\n"}) {
    EXPECT_NE(full.out.find(text), std::string::npos) << text << " in\n" << full.out;
  }
  const Outcome quiet =
      Render({File("in.wav"), File("out.wav"), "--bpm", "96", "--set", "Delay=500", "--at", "1.2", "Mix=40", "-q"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err,
            "sondrel-render: Delay=500 read as 500 ms\n"
            "sondrel-render: --at read 1 time in bars and beats (1.2 as bar 1 beat 2 at 96.00 bpm) and 1 bare "
            "number (Mix=40 as 40 % wet)\n");
  // Nothing is said per change: a thousand of them make one line.
  std::vector<std::string> many = {File("in.wav"), File("out.wav"), "--tail", "0", "-q"};
  for (int i = 0; i < 1000; ++i) {
    many.insert(many.end(), {"--at", std::to_string(i / 10000.0), "Mix=" + std::to_string(i % 100)});
  }
  const Outcome thousand = Render(many);
  ASSERT_EQ(thousand.status, 0) << thousand.err.substr(0, 200);
  EXPECT_EQ(thousand.err, "sondrel-render: --at read 1000 bare numbers (the first, Mix=0, as 0 % wet)\n");
  fs::create_directory(File("folder"));
  WriteSound(File("second.wav"), ImpulseFile(0.1));
  const Outcome batch =
      Render({File("in.wav"), File("second.wav"), "-d", File("folder"), "--set", "In Level=-6", "--tail", "0"});
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.err, "sondrel-render: In Level=-6 read as -6 dB\n");
}

TEST_F(RenderProgram, HelpShowsExamplesAndSucceeds) {
  const Outcome r = Render({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Examples:"), std::string::npos);
  EXPECT_NE(r.out.find("--demo out/demo.wav"), std::string::npos);
}

// Every factory preset is described where it can be chosen: --help (and the
// manual page written from it) and --list name each with its one line on the
// sound, from the one place that holds them.
TEST_F(RenderProgram, HelpAndListDescribeEveryFactoryPreset) {
  const auto words = [](const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); };
  const std::string help = words(Render({"--help"}).out);
  const std::string list = words(Render({"--list"}).out);
  const std::string man = Render({"--man"}).out;
  for (const sondrel::presets::FactoryPreset& p : sondrel::presets::kFactoryPresets) {
    SCOPED_TRACE(std::string(p.name));
    const std::string described = std::string(p.name) + " " + std::string(p.comment);
    EXPECT_NE(help.find(described), std::string::npos);
    EXPECT_NE(list.find(described), std::string::npos);
    EXPECT_NE(man.find(std::regex_replace(std::string(p.name), std::regex("-"), "\\-")), std::string::npos);
  }
}

// Every bad input: status 2, one line on stderr naming the problem, and no
// output file, or the one already there left as it was.
TEST_F(RenderProgram, BadInputLeavesNoFileAndSaysWhy) {
  WriteSound(File("in.wav"), ImpulseFile(0.5));
  std::ofstream(File("notes.txt")) << "not audio\n";
  std::ofstream(File("broken.so")) << "not a library\n";
  // Two data chunks, each of the same samples.
  {
    const std::string wav = Slurp(File("in.wav"));
    const std::size_t data = wav.find("data");
    std::string two = wav + wav.substr(data);
    const auto riff = static_cast<std::uint32_t>(two.size() - 8);
    for (int i = 0; i < 4; ++i) two[4 + i] = static_cast<char>(riff >> (8 * i) & 0xFF);
    std::ofstream(File("two.wav"), std::ios::binary) << two;
  }
  const std::string machineFolder = fs::path(SONDREL_MACHINE_PATH).parent_path().string();
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::string in = File("in.wav");
  const std::string out = File("out.wav");
  std::vector<Case> cases = {
      {{File("missing.wav"), out}, "input '" + File("missing.wav").string() + "' does not exist"},
      {{File("notes.txt"), out}, "is not an audio file that libsndfile reads"},
      {{dir.string(), out}, "is a folder"},
      {{in, out, "--set", "Feedbak=3"}, "unknown parameter 'Feedbak' (nearest: Feedback"},
      {{in, out, "--set", "Feedback=raw:300"}, "Feedback=raw:300: out of range (Feedback takes -inf to 0.00 dB"},
      {{in, out, "--set", "Feedback=lots"}, "Feedback=lots: not a number"},
      {{in, out, "--set", "Delay=9s"}, "lies outside Delay's range"},
      {{in, out, "--at", "1.2", "Mix=3", "--tail", "0.5"}, "--at 1.2: beyond the end of the render"},
      {{in, out, "--bpm", "120", "--at", "40.1", "Mix=3"},
       "--at 40.1: bar 40 beat 1 at 120.00 bpm, 78.000 s, is beyond the end of the render"},
      {{in, out, "--at", "soon", "Mix=3"}, "--at soon: not a time in seconds"},
      {{in, in}, "output '" + in + "' is the same file as the input '" + in + "'"},
      {{in, File("no-such-folder/out.wav").string()},
       "folder '" + File("no-such-folder").string() + "' does not exist"},
      {{in, File("notes.txt/out.wav").string()}, "is not a folder"},
      {{in, File("out.xyz").string()}, "cannot tell the format"},
      {{in, out, "--machine", File("missing.so").string()},
       "machine library '" + File("missing.so").string() + "' does not exist"},
      {{in, out, "--machine", File("broken.so").string()}, "cannot load machine library"},
      {{in, out, "--tail", "forever"}, "--tail forever"},
      // Numbers as they were typed, however far out.
      {{in, out, "--settle", "nan"}, "--settle nan: not a number of seconds from 0 to 600"},
      {{in, out, "--settle", "1e300"}, "--settle 1e300: not a number of seconds from 0 to 600"},
      {{in, out, "--tail-cap", "1e300"}, "--tail-cap 1e300: not a number of seconds from 0 to 86400"},
      {{in, out, "--bpm", "1e-300"}, "--bpm 1e-300: expected a tempo from 1 to 999 beats a minute"},
      {{in, out, "--at", "1e15", "Mix=Dry"}, "--at 1e15: beyond the end of the render, 60.50 s"},
      {{in, out, "--at", "1e300", "Mix=Dry"}, "--at 1e300: beyond the end of the render, 60.50 s"},
      {{"--impulse", out, "--rate", "44100.5"}, "--rate 44100.5: expected a whole number of hertz from 1000 to 768000"},
      {{"--impulse", out, "--rate", "1e300"}, "--rate 1e300: expected a whole number of hertz from 1000 to 768000"},
      {{in, out, "--block", "1e3"}, "--block 1e3: expected a whole number of frames from 1 to 8192"},
      {{in, out, "--mode", "2.5"}, "--mode 2.5: expected a work mode, 0, 1, 2 or 3"},
      // A WAV that sox reads and libsndfile does not: its cause, not libsndfile's internal error.
      {{File("two.wav"), out}, "'" + File("two.wav").string() + "' is a WAV file with 2 data chunks"},
      {{in, out, "--set", "DelayRatio=1e308x"}, "lies outside DelayRatio's range, 1:8 to 8:1"},
      {{in, out, "--set", "Feedback=-3dB", "--set", "Mix=Wet", "--set", "feedback=-6dB"},
       "--set feedback=-6dB: Feedback is set twice (first by --set Feedback=-3dB)"},
      {{in, out, "--at", "0.1", "Mix=3", "--at", "0.2", "Mix=4", "--at", "0.10", "Mix=5"},
       "--at 0.10 Mix=5: Mix is set twice at that time (first by --at 0.1 Mix=3)"},
  };
  if (fs::exists(machineFolder + "/libauxbus.so")) {
    cases.push_back({{in, out, "--machine", machineFolder + "/libauxbus.so"}, "has no export 'GetInfo'"});
  }
  const std::string input = Slurp(in);
  for (const bool earlier : {false, true}) {
    for (const Case& c : cases) {
      std::string shown;
      for (const std::string& a : c.args) shown += a + " ";
      SCOPED_TRACE(shown + (earlier ? "(over an earlier output)" : ""));
      if (earlier) std::ofstream(File("out.wav")) << "earlier";
      const std::vector<std::string> before = Listing();
      const Outcome r = Render(c.args);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
      EXPECT_LT(r.err.size(), 320u) << "one line to read, not a number of 300 digits";
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(Listing(), before);
      if (earlier) {
        EXPECT_TRUE(Slurp(File("out.wav")) == "earlier");
      }
      EXPECT_EQ(Slurp(in), input) << "the input is untouched";
    }
  }
}

}  // namespace
}  // namespace sondrel_render_test

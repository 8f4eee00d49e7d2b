// Parameters by name and their values, against a description like the machine's.
#include "tools/parameter_names.h"

#include <gtest/gtest.h>

#include "tests/render/parameter_rows.h"
#include "tools/errors.h"

namespace sondrel::render {
namespace {

// gtest builds a new object of this class for each test, so no test sees a catalogue that another
// has used. The texts come from the function given to the catalogue below, not from the machine,
// so the tests run without its library.
class ParameterNames : public ::testing::Test {
 protected:
  static constexpr int kMix = Index(ParamIndex::Mix), kInLevel = Index(ParamIndex::InLevel),
                       kFeedback = Index(ParamIndex::Feedback), kPingpong = Index(ParamIndex::Pingpong),
                       kDryToFx = Index(ParamIndex::DryToFx), kFbToFx = Index(ParamIndex::FbToFx),
                       kDelay = Index(ParamIndex::Delay), kDelayRatio = Index(ParamIndex::DelayRatio);

  // Gives the message of the InputError that Resolve throws. If Resolve accepts the text,
  // ADD_FAILURE records that without ending the test, so a table of cases runs on to its end; the
  // empty string returned then fails the caller's search for a message too.
  std::string ErrorOf(const std::string& text) {
    try {
      catalogue.Resolve(text);
    } catch (const InputError& e) {
      return e.what();
    }
    ADD_FAILURE() << text << " was accepted";
    return "";
  }

  // Must stay declared before the catalogue: members are initialised in the order of their
  // declaration, and the catalogue is built from this one, as its function reads it through this.
  host::DescriptionInfo description = MachineLikeDescription();
  // Texts as a machine of ratios and switches gives them; only the shape matters here.
  ParameterCatalogue catalogue{description, [this](int index, std::int32_t raw) -> std::string {
                                 // Only the two ends of Mix have texts of their own; the values
                                 // between share one, so they can be told apart by number alone.
                                 if (index == kMix) return raw == 0 ? "Dry" : raw == 128 ? "Wet" : "some mix";
                                 // Raw 2 reads 3:2, which is 1.5, and raw 40 reads 41:2, which is
                                 // 20.5. The top raw value, 42, reads 43:2, or 21.5.
                                 if (index == kDelayRatio) return std::to_string(raw + 1) + ":2 (x)";
                                 if (description.parameters[index].kind == Toggle) return raw != 0 ? "On" : "Off";
                                 return std::to_string(raw);
                               }};
};

TEST(EditDistance, KnownDistances) {
  EXPECT_EQ(EditDistance("", ""), 0);
  EXPECT_EQ(EditDistance("abc", ""), 3);
  EXPECT_EQ(EditDistance("feedback", "feedbak"), 1);
  EXPECT_EQ(EditDistance("feedback", "fedeback"), 1);  // a transposition counts once
  // Two substitutions (k to s, e to i) and one g added.
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3);
}

TEST(RatioAtStart, WholeNumbersAboveZeroOnly) {
  struct Case {
    const char* text;
    std::optional<double> ratio;
  };
  const Case cases[] = {
      {"3:2 (1.50x)", 1.5},  {"1:8", 0.125},          {"41:2 (x)", 20.5},    {"0:1", std::nullopt},
      {"3:0", std::nullopt}, {"-1:2", std::nullopt},  {"x:2", std::nullopt}, {"3:", std::nullopt},
      {"Dry", std::nullopt}, {"1.5:2", std::nullopt}, {"", std::nullopt},
  };
  // The comparison needs no tolerance, since 1.5, 0.125 and 20.5 are exact in binary. An empty
  // optional equals nullopt and no number, so 0:1 must give nothing rather than 0.
  for (const Case& c : cases) EXPECT_EQ(RatioAtStart(c.text), c.ratio) << c.text;
}

TEST_F(ParameterNames, FindsNamesWhateverTheCase) {
  EXPECT_EQ(catalogue.Find("Feedback"), kFeedback);
  EXPECT_EQ(catalogue.Find("in level"), kInLevel);
  EXPECT_EQ(catalogue.Find("FB->FX"), kFbToFx);
  EXPECT_EQ(catalogue.Find(" Mix "), kMix);
  // Case and outer spaces are forgiven but spelling is not: a near miss finds nothing and is left
  // to Nearest.
  EXPECT_FALSE(catalogue.Find("Feedbak").has_value());
  EXPECT_FALSE(catalogue.Find("").has_value());
}

TEST_F(ParameterNames, SuggestsNearestNamesFirst) {
  EXPECT_EQ(catalogue.Nearest("Feedbak").front(), "Feedback");
  EXPECT_EQ(catalogue.Nearest("fb>fx").front(), "Fb->fx");
  EXPECT_EQ(catalogue.Nearest("Delay Ratio").front(), "DelayRatio");
  EXPECT_EQ(catalogue.Nearest("InLevel").front(), "In Level");
  // The second argument bounds the list, which is filled even when no name is close to the text.
  EXPECT_EQ(catalogue.Nearest("x", 2).size(), 2u);
}

TEST_F(ParameterNames, ResolvesValuesAsTheHostSendsThem) {
  struct Case {
    const char* text;
    int index;
    std::int32_t raw;
  };
  // A bare number is the raw value here, and a unit goes through the parameter's law: 476.09 ms
  // comes to raw 26045, and 5 s is the top of the delay curve, raw 32768.
  const Case cases[] = {
      {"Feedback=100", kFeedback, 100}, {"Mix=0", kMix, 0},
      {"Mix=128", kMix, 128},           {"In Level = 64", kInLevel, 64},
      {"Pingpong=on", kPingpong, 1},    {"Pingpong=OFF", kPingpong, 0},
      {"Fb->fx=0", kFbToFx, 0},         {"Dry->fx=1", kDryToFx, 1},
      {"Delay=26045", kDelay, 26045},   {"Delay=476.09ms", kDelay, 26045},
      {"Delay=5s", kDelay, 32768},      {"DelayRatio=42", kDelayRatio, 42},
  };
  for (const Case& c : cases) {
    const Assignment a = catalogue.Resolve(c.text);
    EXPECT_EQ(a.index, c.index) << c.text;
    EXPECT_EQ(a.raw, c.raw) << c.text;
    // The text is kept as it was given, with the spaces around the equals sign in 'In Level = 64'.
    EXPECT_EQ(a.written, c.text);
  }
}

// Beyond raw numbers: the machine's texts, ratios by value, and units.
TEST_F(ParameterNames, ResolvesTextsRatiosAndUnits) {
  struct Case {
    const char* text;
    std::int32_t raw;
  };
  // Ratios match by value: 6:4 and 1.5x both equal the text 3:2, raw 2, and 100:1 lies above the
  // highest text, 43:2, so it takes that one, raw 42. A beat at 120 bpm is 0.5 s, and (1 +
  // ln(0.5/5)/ln(95000))·32768 = 26185.07, so both spellings give 26185.
  const Case cases[] = {
      {"Mix=Dry", 0},          {"Mix= wet ", 128},     {"Pingpong=On", 1},      {"DelayRatio=3:2", 2},
      {"DelayRatio=6:4", 2},   {"DelayRatio=1.5x", 2}, {"DelayRatio=41:2", 40}, {"DelayRatio=100:1", 42},
      {"Delay=120bpm", 26185}, {"Delay=0.5s", 26185},  {"Feedback=0dB", 128},
  };
  for (const Case& c : cases) EXPECT_EQ(catalogue.Resolve(c.text).raw, c.raw) << c.text;
}

TEST_F(ParameterNames, EachBadValueSaysWhatIsWrong) {
  struct Case {
    const char* text;
    const char* says;
  };
  // Delay=0ms is refused because the curve starts at 5/95000 s, about 0.0526 ms, and does not
  // reach zero. Each entry is a fragment of the message, so wording outside it may change without
  // breaking the test.
  const Case cases[] = {
      {"Feedbak=3", "unknown parameter 'Feedbak' (nearest: Feedback"},
      {"Feedback", "expected NAME=VALUE"},
      {"Feedback=", "no value"},
      {"Feedback=abc", "not a number (Feedback takes 0..128, or dB"},
      {"Feedback=1.5", "not a whole number"},
      {"Feedback=129", "out of range (Feedback takes 0..128, or dB"},
      {"Feedback=-1", "out of range"},
      {"Feedback=255", "out of range"},  // the absent value is no value to send
      {"Mix=on", "not a number"},        // on/off belongs to switches
      {"Pingpong=2", "out of range (Pingpong takes on/off)"},
      {"Pingpong=maybe", "not on, off or a number"},
      {"Delay=7s", "lies outside Delay's range"},
      {"Delay=40000", "out of range"},
      {"Delay=3 parsecs", "unknown unit"},
      {"Delay=0ms", "lies outside"},
      {"Feedback=+3dB", "lies outside Feedback's range"},  // the level law's top is 0 dB
      {"Mix=476ms", "unknown unit 'ms' (use % wet, % dry)"},
      {"Fb->fx=1.5x", "unknown unit 'x' (Fb->fx takes no units)"},  // ratios belong to parameters of ratios
      {"Feedback=3 parsecs", "unknown unit 'parsecs'"},
  };
  for (const Case& c : cases) {
    const std::string error = ErrorOf(c.text);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " gave: " << error;
  }
}

}  // namespace
}  // namespace sondrel::render

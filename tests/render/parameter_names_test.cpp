// Parameters by name and their values, against a description like the machine's.
#include "tools/parameter_names.h"

#include <gtest/gtest.h>

#include "tools/errors.h"

namespace sondrel::render {
namespace {

host::ParameterInfo Row(std::int32_t kind, const char* name, std::int32_t maximum, std::int32_t byDefault) {
  host::ParameterInfo p{};
  p.kind = kind;
  p.shortLabel = name;
  p.longLabel = name;
  p.maximum = maximum;
  p.absentValue = kind == 3 ? 65535 : 255;
  p.flagWord = 2;
  p.defaultValue = byDefault;
  return p;
}

class ParameterNames : public ::testing::Test {
 protected:
  ParameterNames() {
    description.parameters = {Row(2, "Mix", 128, 78),        Row(2, "In Level", 128, 128), Row(2, "Feedback", 128, 80),
                              Row(1, "Pingpong", 1, 0),      Row(1, "Dry->fx", 1, 0),      Row(1, "Fb->fx", 1, 1),
                              Row(3, "Delay", 32768, 26045), Row(2, "DelayRatio", 42, 21)};
    description.parameterCount = static_cast<std::int32_t>(description.parameters.size());
  }

  std::string ErrorOf(const std::string& text) {
    try {
      catalogue.Resolve(text);
    } catch (const InputError& e) {
      return e.what();
    }
    ADD_FAILURE() << text << " was accepted";
    return "";
  }

  host::DescriptionInfo description;
  ParameterCatalogue catalogue{description};
};

TEST(EditDistance, KnownDistances) {
  EXPECT_EQ(EditDistance("", ""), 0);
  EXPECT_EQ(EditDistance("abc", ""), 3);
  EXPECT_EQ(EditDistance("feedback", "feedbak"), 1);
  EXPECT_EQ(EditDistance("feedback", "fedeback"), 1);  // a transposition counts once
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3);
}

TEST_F(ParameterNames, FindsNamesWhateverTheCase) {
  EXPECT_EQ(catalogue.Find("Feedback"), 2);
  EXPECT_EQ(catalogue.Find("in level"), 1);
  EXPECT_EQ(catalogue.Find("FB->FX"), 5);
  EXPECT_EQ(catalogue.Find(" Mix "), 0);
  EXPECT_FALSE(catalogue.Find("Feedbak").has_value());
  EXPECT_FALSE(catalogue.Find("").has_value());
}

TEST_F(ParameterNames, SuggestsNearestNamesFirst) {
  EXPECT_EQ(catalogue.Nearest("Feedbak").front(), "Feedback");
  EXPECT_EQ(catalogue.Nearest("fb>fx").front(), "Fb->fx");
  EXPECT_EQ(catalogue.Nearest("Delay Ratio").front(), "DelayRatio");
  EXPECT_EQ(catalogue.Nearest("InLevel").front(), "In Level");
  EXPECT_EQ(catalogue.Nearest("x", 2).size(), 2u);
}

TEST_F(ParameterNames, ResolvesValuesAsTheHostSendsThem) {
  struct Case {
    const char* text;
    int index;
    std::int32_t raw;
  };
  const Case cases[] = {
      {"Feedback=100", 2, 100},     {"Mix=0", 0, 0},        {"Mix=128", 0, 128},
      {"In Level = 64", 1, 64},     {"Pingpong=on", 3, 1},  {"Pingpong=OFF", 3, 0},
      {"Fb->fx=0", 5, 0},           {"Dry->fx=1", 4, 1},    {"Delay=26045", 6, 26045},
      {"Delay=476.09ms", 6, 26045}, {"Delay=5s", 6, 32768}, {"DelayRatio=42", 7, 42},
  };
  for (const Case& c : cases) {
    const Assignment a = catalogue.Resolve(c.text);
    EXPECT_EQ(a.index, c.index) << c.text;
    EXPECT_EQ(a.raw, c.raw) << c.text;
    EXPECT_EQ(a.written, c.text);
  }
}

TEST_F(ParameterNames, DelayInUnitsKeepsTheTimeAskedFor) {
  const Assignment a = catalogue.Resolve("Delay=120bpm");
  ASSERT_TRUE(a.seconds.has_value());
  EXPECT_DOUBLE_EQ(*a.seconds, 0.5);
  EXPECT_FALSE(catalogue.Resolve("Delay=100").seconds.has_value());
}

TEST_F(ParameterNames, EachBadValueSaysWhatIsWrong) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"Feedbak=3", "unknown parameter 'Feedbak' (nearest: Feedback"},
      {"Feedback", "expected NAME=VALUE"},
      {"Feedback=", "no value"},
      {"Feedback=abc", "not a number (Feedback takes 0..128)"},
      {"Feedback=1.5", "not a whole number"},
      {"Feedback=129", "out of range (Feedback takes 0..128)"},
      {"Feedback=-1", "out of range"},
      {"Feedback=255", "out of range"},  // the absent value is no value to send
      {"Mix=on", "not a number"},        // on/off belongs to switches
      {"Pingpong=2", "out of range (Pingpong takes on/off)"},
      {"Pingpong=maybe", "not on, off or a number"},
      {"Delay=7s", "outside the delay curve"},
      {"Delay=40000", "out of range"},
      {"Delay=3 parsecs", "unknown unit"},
      {"Delay=0ms", "above 0"},
      {"Mix=476ms", "not a number"},  // units belong to the delay time
  };
  for (const Case& c : cases) {
    const std::string error = ErrorOf(c.text);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " gave: " << error;
  }
}

}  // namespace
}  // namespace sondrel::render

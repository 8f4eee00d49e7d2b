#include "params/text_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace sondrel {
namespace {

std::string Fixed(double v, int decimals, std::size_t size = 400) {
  std::vector<char> buffer(size, '\x7F');
  TextWriter text(buffer.data(), buffer.size());
  text.Fixed(v, decimals);
  return buffer.data();
}

std::string Printed(double v, int decimals, std::size_t size = 400) {
  std::vector<char> buffer(size);
  std::snprintf(buffer.data(), buffer.size(), "%1.*f", decimals, v);
  return buffer.data();
}

TEST(TextWriter, FixedTable) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, 3, "0.000"},
      {-0.0, 3, "-0.000"},
      {-1e-9, 2, "-0.00"},
      {0.125, 2, "0.12"},  // an exact half rounds to even
      {0.375, 2, "0.38"},
      {1.5625, 3, "1.562"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {19000.0, 3, "19000.000"},
      {0.0049999999999999, 2, "0.00"},
      {0.005, 2, "0.01"},  // 0.005 lies a little above the half in binary
      {123.456, 1, "123.5"},
      {inf, 3, "inf"},
      {-inf, 1, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), 2, "-nan"},
      {std::numeric_limits<double>::denorm_min(), 3, "0.000"},
      {1e22, 1, "10000000000000000000000.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fixed(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
}

// The formatted output of the C library is the oracle: every value of a
// seeded sample of all finite doubles, values around the halves of each
// precision, and whole numbers up to the largest double.
TEST(TextWriter, FixedAsTheFormattedOutputWritesIt) {
  const std::uint32_t seed = 20261224;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 random(seed);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    const double v = std::bit_cast<double>(random());
    if (std::isfinite(v)) values.push_back(v);
  }
  for (int i = 0; i < 20000; ++i) {
    // Magnitudes the texts reach, uniformly over their exponents.
    const double v = std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(random),
                                std::uniform_int_distribution<int>(-20, 40)(random));
    values.push_back(random() & 1 ? v : -v);
  }
  for (int k = 0; k < 20000; ++k) {
    const double half = (k + 0.5) / 1000.0;
    values.push_back(half);
    values.push_back(std::nextafter(half, 0.0));
    values.push_back(std::nextafter(half, 1e9));
  }
  values.push_back(std::numeric_limits<double>::max());
  values.push_back(std::numeric_limits<double>::min());
  values.push_back(std::ldexp(1.0, 63));
  values.push_back(std::ldexp(1.0, 64) - 1024.0);
  for (const double v : values) {
    for (int decimals = 0; decimals <= 3; ++decimals) {
      ASSERT_EQ(Fixed(v, decimals), Printed(v, decimals)) << std::hexfloat << v << " with " << decimals;
    }
  }
}

// A text longer than the buffer is cut to its size minus one, as snprintf cuts it.
TEST(TextWriter, CutsToTheBuffer) {
  for (const std::size_t size : {1u, 2u, 5u, 64u}) {
    EXPECT_EQ(Fixed(1e300, 1, size), Printed(1e300, 1, size)) << size;
    EXPECT_EQ(Fixed(-12.5, 3, size), Printed(-12.5, 3, size)) << size;
  }
}

TEST(TextWriter, Integers) {
  struct Case {
    std::int64_t value;
    bool showPlus;
    const char* text;
  };
  const Case cases[] = {
      {0, false, "0"},
      {0, true, "+0"},
      {-1, true, "-1"},
      {98, true, "+98"},
      {std::numeric_limits<std::int32_t>::min(), false, "-2147483648"},
      {3355443098LL, true, "+3355443098"},
      {std::numeric_limits<std::int64_t>::min(), false, "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    char buffer[32];
    TextWriter text(buffer, sizeof buffer);
    text.Integer(c.value, c.showPlus);
    EXPECT_STREQ(buffer, c.text);
  }
}

}  // namespace
}  // namespace sondrel

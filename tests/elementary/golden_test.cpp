// Every build computes the same bits: a hash of each function's results over
// seeded inputs from its whole domain, recorded from the native build, must
// come out alike in the 32-bit Windows build (run under Wine). A change of
// the functions' arithmetic changes these hashes on purpose.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "elementary/elementary.h"
#include "tests/elementary/ulp_error.h"

namespace sondrel {
namespace {

struct Fnv {
  std::uint64_t h = 0xCBF29CE484222325u;
  void Add(double v) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i, bits >>= 8) h = (h ^ (bits & 0xFF)) * 0x100000001B3u;
  }
};

// A spread of arguments: random patterns, and uniform values in [-span, span].
double Argument(testing::Random& r, int i, double span) {
  return (i % 3 == 0) ? r.AnyDouble() : r.Uniform(-span, span);
}

TEST(ElementaryGolden, SameBitsOnEveryBuild) {
  struct Case {
    const char* name;
    double (*f)(double);
    double span;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"Tanh", Tanh, 20.0, 0xe2e8bcce4d2f0077u},  {"Cos", Cos, 600.0, 0xb4fa7652364f469eu},
      {"Sin", Sin, 600.0, 0xa1d6d0018fe2c01fu},   {"Exp", Exp, 750.0, 0x4fbb3de32ca356c1u},
      {"Log", Log, 1e6, 0x3271ccb9f04bce31u},     {"Log10", Log10, 1e6, 0xd203cdcd458e2839u},
      {"Sinh", Sinh, 720.0, 0x39cb4de5c7b66465u}, {"Cosh", Cosh, 720.0, 0xb4feeded6f10d74cu},
      {"Sqrt", Sqrt, 1e6, 0x1375ff8586a890c3u},   {"Floor", Floor, 1e6, 0x4cf21120f4a75277u},
  };
  for (const Case& c : cases) {
    testing::Random random{12345};
    Fnv hash;
    for (int i = 0; i < 30000; ++i) hash.Add(c.f(Argument(random, i, c.span)));
    EXPECT_EQ(hash.h, c.hash) << c.name << ": 0x" << std::hex << hash.h;
  }
  testing::Random random{12345};
  Fnv hash;
  for (int i = 0; i < 30000; ++i) {
    const double x = std::fabs(Argument(random, i, 50.0));  // drawn in this order on every compiler
    hash.Add(Pow(x, Argument(random, i + 1, 300.0)));
  }
  EXPECT_EQ(hash.h, 0x5b128511b2fc27b8u) << "Pow: 0x" << std::hex << hash.h;
}

// The pairs, the powers of fixed bases and the oscillator's cosine hash as
// the scalar functions do over the same arguments in the same order, so that
// they too compute alike on every build.
TEST(ElementaryGolden, PairsAndFixedBasesHashAsTheScalars) {
  {
    testing::Random random{12345};  // the arguments of Pow above, two by two
    Fnv hash;
    for (int i = 0; i < 30000; i += 2) {
      const double x0 = std::fabs(Argument(random, i, 50.0));
      const double y0 = Argument(random, i + 1, 300.0);
      const double x1 = std::fabs(Argument(random, i + 1, 50.0));
      const double y1 = Argument(random, i + 2, 300.0);
      const DoublePair p = Pow(MakePair(x0, x1), MakePair(y0, y1));
      hash.Add(Lane0(p));
      hash.Add(Lane1(p));
    }
    EXPECT_EQ(hash.h, 0x5b128511b2fc27b8u) << "Pow of pairs: 0x" << std::hex << hash.h;
  }
  struct Base {
    double base;
    std::uint64_t hash;
  };
  const Base bases[] = {{95000.0, 0x97fc2a739e8f00ddu}, {500.0, 0xaae79d113397bc69u}, {600.0, 0xa51809682df5a428u},
                        {2.0, 0x98de3f9f8fc2a075u},     {10.0, 0xd6353aec821f4cccu},  {0.5, 0x73739f4673d0bb0au}};
  for (const Base& b : bases) {
    const PowerOf power{b.base};
    testing::Random random{4321};
    Fnv scalar, alone, paired;
    for (int i = 0; i < 20000; i += 2) {
      const double y0 = Argument(random, i, 1100.0 / Log(b.base));
      const double y1 = Argument(random, i + 1, 1.0);
      scalar.Add(Pow(b.base, y0));
      scalar.Add(Pow(b.base, y1));
      alone.Add(power(y0));
      alone.Add(power(y1));
      const DoublePair p = power(MakePair(y0, y1));
      paired.Add(Lane0(p));
      paired.Add(Lane1(p));
    }
    EXPECT_EQ(scalar.h, b.hash) << "Pow(" << b.base << ", y): 0x" << std::hex << scalar.h;
    EXPECT_EQ(alone.h, b.hash) << "PowerOf(" << b.base << "): 0x" << std::hex << alone.h;
    EXPECT_EQ(paired.h, b.hash) << "PowerOf(" << b.base << ") of pairs: 0x" << std::hex << paired.h;
  }
  {
    testing::Random random{2468};
    Fnv scalar, alone, paired;
    for (int i = 0; i < 30000; i += 2) {
      const double x0 = static_cast<double>(static_cast<std::uint32_t>(random.Next())) * kPi / 2147483648.0;
      const double x1 = static_cast<double>(static_cast<std::uint32_t>(random.Next())) * kPi / 2147483648.0;
      scalar.Add(Cos(x0));
      scalar.Add(Cos(x1));
      alone.Add(CosInFirstTurn(x0));
      alone.Add(CosInFirstTurn(x1));
      const DoublePair c = CosInFirstTurn(MakePair(x0, x1));
      paired.Add(Lane0(c));
      paired.Add(Lane1(c));
    }
    const std::uint64_t expected = 0x01e8ac0c087cb418u;
    EXPECT_EQ(scalar.h, expected) << "Cos of phases: 0x" << std::hex << scalar.h;
    EXPECT_EQ(alone.h, expected) << "CosInFirstTurn: 0x" << std::hex << alone.h;
    EXPECT_EQ(paired.h, expected) << "CosInFirstTurn of pairs: 0x" << std::hex << paired.h;
  }
}

// Pow where its fast and its general paths meet: y ln x near the edges of
// the normal results, bases at the edge of the normals, at 1 and just beside
// it with exponents near 2^64, and y = ±0. Recorded before the paths were
// split, so that the split keeps every bit.
TEST(ElementaryGolden, PowAtTheEdgesOfItsCore) {
  testing::Random random{777};
  Fnv hash;
  const double edges[] = {708.0, -708.0, 709.78, -745.13, 0.0};
  for (int i = 0; i < 40000; ++i) {
    const double a = random.Uniform(-2.0, 2.0);
    const double u = random.Uniform(0.5, 2.0);
    const double any = random.AnyDouble();
    double x = 0.0, y = 0.0;
    switch (i % 5) {
      case 0:
        x = Abs(any) < 0x1p1023 && Abs(any) > 0x1p-1000 ? Abs(any) : u;
        y = (edges[i / 5 % 5] + a * 0x1p-40 * (i % 3 == 0 ? 0x1p40 : 1.0)) / Log(x);
        break;
      case 1: x = 0x1p-1022 * u, y = a; break;
      case 2: x = 1.0, y = any; break;
      case 3:
        x = 1.0 + static_cast<double>(i % 7 - 3) * 0x1p-52;
        y = 0x1p64 * u * (i % 2 == 0 ? 1.0 : -1.0);
        break;
      default: x = Abs(any), y = (i % 2 == 0) ? 0.0 : -0.0; break;
    }
    hash.Add(Pow(x, y));
  }
  EXPECT_EQ(hash.h, 0xf354fd5434a2a0ceu) << "Pow at its edges: 0x" << std::hex << hash.h;
}

}  // namespace
}  // namespace sondrel

#include "elementary/log.h"

#include <limits>

#include "elementary/elementary.h"
#include "elementary/parts.h"
#include "elementary/tables/log_table.h"

namespace sondrel {

namespace {

constexpr double kMinNormal = 0x1p-1022;
// Lifts a subnormal into the normal range before its exponent is read.
constexpr double kSubnormalLift = 0x1p54;
constexpr double kSubnormalLiftExponent = 54;

// Apart, so that the normal path keeps its constants.
[[gnu::noinline]] DoubleDouble LogOfSubnormal(double x) {
  return log_detail::LogCore(x * kSubnormalLift, log_detail::kExponentBias + kSubnormalLiftExponent);
}

}  // namespace

namespace parts {

DoubleDouble LogOfPositive(double x) {
  if (x < kMinNormal) return LogOfSubnormal(x);
  return log_detail::LogCore(x, log_detail::kExponentBias);
}

}  // namespace parts

namespace {

// The C99 results outside the positive finite numbers, or false.
bool LogSpecial(double x, double& result) {
  if (x != x) {
    result = x + x;
  } else if (x == 0.0) {
    result = -std::numeric_limits<double>::infinity();
  } else if (x < 0.0) {
    result = parts::kInvalid;
  } else if (x == std::numeric_limits<double>::infinity()) {
    result = x;
  } else {
    return false;
  }
  return true;
}

}  // namespace

double Log(double x) {
  double special;
  if (LogSpecial(x, special)) return special;
  const DoubleDouble l = parts::LogOfPositive(x);
  return l.hi + l.lo;
}

// ln x times 1/ln 10, both double-doubles, the leading product exact.
double Log10(double x) {
  double special;
  if (LogSpecial(x, special)) return special;
  const DoubleDouble l = parts::LogOfPositive(x);
  const DoubleDouble p = TwoProduct(l.hi, tables::kInvLn10High);
  return p.hi + (p.lo + (l.hi * tables::kInvLn10Low + l.lo * tables::kInvLn10High));
}

}  // namespace sondrel

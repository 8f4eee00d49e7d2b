#include "elementary/processor.h"

#include <cpuid.h>

#include <cstdint>

namespace sondrel {

namespace {

constexpr unsigned kOsXsave = 1u << 27;          // CPUID 1, ECX
constexpr unsigned kAvx = 1u << 28;              // CPUID 1, ECX
constexpr unsigned kAvx2 = 1u << 5;              // CPUID 7.0, EBX
constexpr std::uint32_t kSseAndAvxStates = 0x6;  // XCR0 bits 1 and 2

// XCR0, the states the system saves; XGETBV exists where OSXSAVE is set.
std::uint32_t SavedStates() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

}  // namespace

bool HasAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, a, b, c, d);
  if ((c & kOsXsave) == 0 || (c & kAvx) == 0) return false;
  if ((SavedStates() & kSseAndAvxStates) != kSseAndAvxStates) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & kAvx2) != 0;
}

}  // namespace sondrel

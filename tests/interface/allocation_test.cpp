// One allocation per machine, none after it, and a clean null when the memory
// cannot be had. The test program stands in for the C library's allocator,
// which the machine library then uses too (native builds without a sanitizer
// only); it hands out the C library's own memory.
#include <gtest/gtest.h>

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)

#include <cstddef>

#include "tests/interface/machine_fixture.h"

extern "C" void* __libc_malloc(std::size_t n);
extern "C" void __libc_free(void* p);

namespace {

struct AllocationLog {
  bool counting = false;
  bool failLarge = false;
  int count = 0;
  int live = 0;
  std::size_t largest = 0;
};
AllocationLog allocations_;

void* Allocate(std::size_t n) {
  if (allocations_.counting) {
    ++allocations_.count;
    if (n > allocations_.largest) allocations_.largest = n;
  }
  if (allocations_.failLarge && n >= (1u << 20)) return nullptr;
  void* p = __libc_malloc(n);
  if (p != nullptr && allocations_.counting) ++allocations_.live;
  return p;
}

void Release(void* p) {
  if (p != nullptr && allocations_.counting) --allocations_.live;
  __libc_free(p);
}

}  // namespace

#define SONDREL_VISIBLE __attribute__((visibility("default")))
extern "C" SONDREL_VISIBLE void* malloc(std::size_t n) { return Allocate(n); }
extern "C" SONDREL_VISIBLE void free(void* p) { Release(p); }

namespace {

TEST(Memory, OneAllocationPerMachineAndNoneAfter) {
  const host::Library& library = sondrel_test::MachineLibrary();
  allocations_ = {};
  allocations_.counting = true;
  void* object = library.CreateMachine();
  allocations_.counting = false;
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(allocations_.count, 1);
  EXPECT_GT(allocations_.largest, std::size_t{8} << 20);
  EXPECT_LT(allocations_.largest, (std::size_t{8} << 20) + (64u << 10)) << "a little over 8 MiB";
  host::Call<void*>(object, 0, host::Word{1});

  auto m = sondrel_test::ReadyMachine();
  m->recording = false;  // the stand-in's own record would allocate
  std::vector<float> block(2 * 256, 1000.0f);
  allocations_ = {};
  allocations_.counting = true;
  for (int mode = 0; mode < 4; ++mode) {
    for (int i = 0; i < 20; ++i) m->Work(block.data(), 256, mode);
    m->TickAbsent();
  }
  m->ValueText(18, 26045);
  m->WorkMono(block.data(), 256, 3);
  allocations_.counting = false;
  EXPECT_EQ(allocations_.count, 0);
}

TEST(Memory, CreateMachineReturnsNullWhenMemoryIsShort) {
  const host::Library& library = sondrel_test::MachineLibrary();
  allocations_ = {};
  allocations_.counting = true;
  allocations_.failLarge = true;
  void* object = library.CreateMachine();
  const int live = allocations_.live;
  allocations_ = {};
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(live, 0) << "nothing is left behind";
}

}  // namespace

#endif

// The audio path allocates nothing: this program replaces malloc and its
// family and counts every call made while the plugin's run() or
// work_response() is on the stack. (Not built with sanitizers, which
// replace the same functions.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "fixture.h"
#include "host.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> calls{0};
void Count() {
  if (counting.load(std::memory_order_relaxed)) calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  Count();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  Count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  Count();
  return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n) {
  Count();
  return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
  Count();
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
  Count();
  *out = __libc_memalign(align, n);
  return *out == nullptr ? ENOMEM : 0;
}
void free(void* p) {
  if (p != nullptr) Count();
  __libc_free(p);
}
}

namespace lv2test {
namespace {

TEST(Lv2Allocation, TheCounterSeesAnAllocation) {
  counting = true;
  void* volatile p = std::malloc(24);
  std::free(p);
  auto* volatile q = new std::vector<int>(5);
  delete q;
  counting = false;
  EXPECT_EQ(calls.exchange(0), 6) << "malloc, free, and new and delete of a vector and its elements";
}

// Every kind of block, events held across blocks, instrument controls and a
// change of voices and rows made through the worker: no call of the malloc
// family from inside run() or work_response().
TEST(Lv2Allocation, RunAllocatesNothing) {
  Host host;
  Instance plugin(host, 48000);
  ASSERT_TRUE(plugin.ok());
  plugin.SetHooks({[] { counting = true; }, [] { counting = false; }});
  const std::vector<MidiEvent> events = FramesOf(Piece(), 48000, 100);
  calls = 0;
  std::vector<int16_t> out = plugin.Play(events, 48000, {1, 64, 4096, 333, 2}, 4096);
  EXPECT_EQ(calls.exchange(0), 0) << "while playing";

  plugin.Set("preset", 2);
  plugin.Set("lower_h5", 17);
  plugin.Set("upper_shifted", 1);
  plugin.Set("fold", 1);
  plugin.Set("gain", -3);
  plugin.Set("voices", 4);
  plugin.Set("rows_per_second", 50);
  std::vector<int16_t> after = plugin.Play(events, 96000, {512, 4096, 7}, 600);
  EXPECT_EQ(calls.exchange(0), 0) << "while changing the instrument and the shape";
  bool sounding = false;
  for (int16_t s : after) sounding = sounding || s != 0;
  EXPECT_TRUE(sounding);
}

}  // namespace
}  // namespace lv2test

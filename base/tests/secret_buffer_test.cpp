// SecretBuffer must leave no copy of a secret in memory it gives back. The
// test replaces the global allocation functions to look at each block of a
// watched buffer as it is freed.
#include "base/secret_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace {

// Blocks of interest and what their bytes held when they were freed.
const void* g_watched = nullptr;
std::size_t g_watched_size = 0;
bool g_freed = false;
bool g_freed_zeroed = false;

void inspect(void* p) {
  if (p == nullptr || p != g_watched) return;
  const auto* bytes = static_cast<const unsigned char*>(p);
  g_freed = true;
  g_freed_zeroed = true;
  for (std::size_t i = 0; i < g_watched_size; ++i) g_freed_zeroed = g_freed_zeroed && bytes[i] == 0;
  g_watched = nullptr;
}

void watch(const twk::SecretBuffer& b) {
  g_watched = b.c_str();
  g_watched_size = b.size();
  g_freed = false;
  g_freed_zeroed = false;
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  inspect(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  inspect(p);
  std::free(p);
}

namespace twk {
namespace {

const std::string kSecret = "correct horse battery staple";

TEST(SecretBuffer, EveryReleasedBlockIsZeroed) {
  struct Case {
    const char* name;
    void (*act)(std::optional<SecretBuffer>&);
  } cases[] = {
      {"destruction", [](std::optional<SecretBuffer>& b) { b.reset(); }},
      {"growth", [](std::optional<SecretBuffer>& b) { b->append(std::string(4096, 'x')); }},
      {"move-assignment over it",
       [](std::optional<SecretBuffer>& b) { *b = SecretBuffer("another secret value entirely"); }},
      {"copy-assignment over it", [](std::optional<SecretBuffer>& b) {
         const SecretBuffer other("a secret of quite some more length than before");
         *b = other;
       }},
  };
  for (const auto& c : cases) {
    std::optional<SecretBuffer> buffer(std::in_place, kSecret);
    watch(*buffer);
    c.act(buffer);
    EXPECT_TRUE(g_freed) << c.name;
    EXPECT_TRUE(g_freed_zeroed) << c.name;
  }
}

TEST(SecretBuffer, ClearZeroesInPlaceAndMovedFromIsEmpty) {
  SecretBuffer a(kSecret);
  const auto* p = a.c_str();
  a.clear();
  EXPECT_TRUE(a.empty());
  for (std::size_t i = 0; i < kSecret.size(); ++i) EXPECT_EQ(p[i], '\0');

  SecretBuffer b(kSecret);
  SecretBuffer c(std::move(b));
  EXPECT_EQ(c.view(), kSecret);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_STREQ(b.c_str(), "");
}

TEST(SecretBuffer, ResizeAndCString) {
  SecretBuffer s("abc");
  s.resize(5);
  EXPECT_EQ(s.size(), 5u);
  EXPECT_EQ(std::memcmp(s.c_str(), "abc\0\0", 6), 0);
  s.resize(2);
  EXPECT_EQ(s.view(), "ab");
  EXPECT_EQ(s.c_str()[2], '\0');
}

}  // namespace
}  // namespace twk

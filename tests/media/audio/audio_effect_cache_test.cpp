/*
 * Checks a byte queue with wrapping storage that grows on demand up to a fixed ceiling. The tests
 * write patterned bytes, read them back and compare order and content, while the capacity or count
 * shows whether the storage grew, wrapped or dropped data. Reads consume what they return, so the
 * order of writes and reads decides where the next write lands.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "media/audio/audio_effect_cache.h"

namespace {
// Stepping by 7 modulo 256 repeats only every 256 bytes, so a small shift in the storage shows up
// in the comparison.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}
}  // namespace

TEST(AudioEffectCache, GrowsByWholeMebibytesAndKeepsOrder) {
  AudioEffectCache c(0x100000);
  auto a = Bytes(1000000, 1), b = Bytes(100000, 2);
  c.Write(a.data(), a.size());
  c.Write(b.data(), b.size());
  // 1,100,000 bytes do not fit in 1,048,576, so one more mebibyte is added.
  EXPECT_EQ(c.Capacity(), 0x200000u);
  ASSERT_EQ(c.Count(), 1100000u);
  std::vector<std::uint8_t> out(1100000);
  EXPECT_EQ(c.Read(out.data(), out.size()), 1100000u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), out.begin() + a.size()));
}

TEST(AudioEffectCache, AtTheCeilingKeepsWhatFitsAndReportsOnce) {
  AudioEffectCache c(AudioEffectCache::kCeiling);
  int calls = 0;
  std::wstring text;
  c.SetErrorCallback([&](const std::wstring& t) {
    ++calls;
    text = t;
  });
  auto big = Bytes(AudioEffectCache::kCeiling - 10, 3);
  c.Write(big.data(), big.size());
  EXPECT_EQ(calls, 0);
  // Only 10 bytes are free: the first 10 of these 100 are stored and the other 90 dropped.
  auto more = Bytes(100, 4);
  c.Write(more.data(), more.size());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(text, L"ERROR: Not enough audio effect cache!");
  EXPECT_EQ(c.Count(), AudioEffectCache::kCeiling);
  std::vector<std::uint8_t> out(AudioEffectCache::kCeiling);
  c.Read(out.data(), out.size());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), out.begin()));                   // the oldest data stays
  EXPECT_TRUE(std::equal(more.begin(), more.begin() + 10, out.begin() + big.size()));
}

TEST(AudioEffectCache, ShortAndEmptyReads) {
  AudioEffectCache c(1024);
  auto thirty = Bytes(30, 5);
  c.Write(thirty.data(), 30);
  std::vector<std::uint8_t> out(100, 0xEE);
  EXPECT_EQ(c.Read(out.data(), 100), 30u);
  EXPECT_TRUE(std::equal(thirty.begin(), thirty.end(), out.begin()));
  EXPECT_EQ(out[30], 0xEE);  // the rest untouched
  EXPECT_EQ(out[99], 0xEE);
  // A short read leaves the tail of the buffer alone, but a read from an empty cache clears all
  // 100 bytes.
  EXPECT_EQ(c.Read(out.data(), 100), 0u);
  EXPECT_EQ(std::accumulate(out.begin(), out.end(), 0), 0);  // empty: zero-filled
}

TEST(AudioEffectCache, WriteEndingExactlyAtTheEndWrapsOnTheNext) {
  AudioEffectCache c(64);
  auto a = Bytes(40, 6);
  c.Write(a.data(), 40);
  std::vector<std::uint8_t> sink(40);
  c.Read(sink.data(), 40);  // read position now at 40
  auto b = Bytes(24, 7);    // ends exactly at the end of the storage
  c.Write(b.data(), 24);
  auto d = Bytes(30, 8);    // continues at the start
  c.Write(d.data(), 30);
  // 24 bytes fill positions 40 to 63 and the next 30 go to 0 to 29; 54 bytes fit in 64, so the
  // storage must wrap and not grow.
  EXPECT_EQ(c.Capacity(), 64u);
  std::vector<std::uint8_t> out(54);
  ASSERT_EQ(c.Read(out.data(), 54), 54u);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), out.begin()));
  EXPECT_TRUE(std::equal(d.begin(), d.end(), out.begin() + 24));
}

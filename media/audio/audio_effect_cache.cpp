/*
 * Keeps bytes in a ring whose read and write positions wrap separately, while a byte count tells a
 * full ring from an empty one. Writing enlarges the ring when data would not fit and otherwise
 * drops the tail of the new data, never bytes already stored. Public calls take the lock and leave
 * the shared copying to a helper that expects it held.
 */
#include "media/audio/audio_effect_cache.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

AudioEffectCache::AudioEffectCache(std::uint32_t capacity) : buffer_(capacity) {}

void AudioEffectCache::SetErrorCallback(std::function<void(const std::wstring&)> callback) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  errorCallback_ = std::move(callback);
}

void AudioEffectCache::Write(const void* source, std::size_t n) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  const std::uint64_t need = std::uint64_t(count_) + n;
  bool clipped = false;
  if (need > buffer_.size()) {
    // Always lands above the need: 1.5 MiB gives 2 MiB, and exactly 2 MiB gives 3 MiB.
    const std::uint64_t newSize = (need / kGrowStep) * kGrowStep + kGrowStep;
    bool grown = false;
    if (newSize <= kCeiling) {
      try {
        std::vector<std::uint8_t> bigger(static_cast<std::size_t>(newSize));
        // Saved first because ReadLocked lowers count_ while it moves the stored bytes, in order,
        // to the start of the new buffer.
        const std::size_t stored = count_;
        ReadLocked(bigger.data(), stored);
        buffer_.swap(bigger);
        readPos_ = 0;
        writePos_ = stored;
        count_ = static_cast<std::uint32_t>(stored);
        grown = true;
      } catch (const std::bad_alloc&) {
      }
    }
    if (!grown) {
      n = buffer_.size() - count_;
      clipped = true;
    }
  }
  const auto* src = static_cast<const std::uint8_t*>(source);
  // In a 10-byte ring at position 8, writing 5 bytes puts 2 at the end and 3 at the start, leaving
  // the position at 3.
  const std::size_t first = std::min(n, buffer_.size() - writePos_);
  if (first) std::memcpy(buffer_.data() + writePos_, src, first);
  if (n > first) std::memcpy(buffer_.data(), src + first, n - first);
  // a write that ends exactly at the end leaves the position there; the next continues at the start
  writePos_ = n > first ? n - first : writePos_ + first;
  count_ += static_cast<std::uint32_t>(n);
  if (clipped && errorCallback_) errorCallback_(kOverflowText);
}

// The caller must hold lock_.
std::size_t AudioEffectCache::ReadLocked(void* destination, std::size_t n) {
  auto* dst = static_cast<std::uint8_t*>(destination);
  const std::size_t m = std::min<std::size_t>(count_, n);
  if (readPos_ == buffer_.size()) readPos_ = 0;
  const std::size_t first = std::min(m, buffer_.size() - readPos_);
  if (first) std::memcpy(dst, buffer_.data() + readPos_, first);
  if (m > first) std::memcpy(dst + first, buffer_.data(), m - first);
  readPos_ = m > first ? m - first : readPos_ + first;
  count_ -= static_cast<std::uint32_t>(m);
  return m;
}

std::size_t AudioEffectCache::Read(void* destination, std::size_t n) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  if (count_ == 0) {
    if (n) std::memset(destination, 0, n);
    return 0;
  }
  // May return fewer than n bytes; the rest of destination is then left untouched.
  return ReadLocked(destination, n);
}

// Forgets the content but keeps the grown buffer.
void AudioEffectCache::Reset() {
  std::lock_guard<vp::CriticalSection> g(lock_);
  readPos_ = writePos_ = 0;
  count_ = 0;
}

std::uint32_t AudioEffectCache::Count() const {
  std::lock_guard<vp::CriticalSection> g(lock_);
  return count_;
}

std::uint32_t AudioEffectCache::Capacity() const {
  std::lock_guard<vp::CriticalSection> g(lock_);
  return static_cast<std::uint32_t>(buffer_.size());
}

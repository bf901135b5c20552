// A byte ring buffer that carries PCM between the stages of the audio path
// (filter-graph output, the effect chain's input and capture rings, the band
// analyser's history). Every operation takes the cache's own lock. It grows by
// whole mebibytes up to 16 MiB; past that a write keeps what fits and reports it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/sync.h"

class AudioEffectCache {
 public:
  static constexpr std::uint32_t kGrowStep = 0x100000;   // 1 MiB
  static constexpr std::uint32_t kCeiling = 0x1000000;   // 16 MiB
  static constexpr const wchar_t* kOverflowText = L"ERROR: Not enough audio effect cache!";

  explicit AudioEffectCache(std::uint32_t capacity = kGrowStep);

  // Appends n bytes, growing or clipping as needed.
  void Write(const void* source, std::size_t n);
  // Removes up to n bytes into destination and returns how many were copied; an
  // empty cache zero-fills all n bytes of destination and returns 0.
  std::size_t Read(void* destination, std::size_t n);
  void Reset();
  std::uint32_t Count() const;
  std::uint32_t Capacity() const;

  // Called (inside the lock, on the writer's thread) when a write did not fit.
  void SetErrorCallback(std::function<void(const std::wstring&)> callback);

 private:
  std::size_t ReadLocked(void* destination, std::size_t n);

  std::function<void(const std::wstring&)> errorCallback_;
  std::vector<std::uint8_t> buffer_;
  std::size_t writePos_ = 0;
  std::size_t readPos_ = 0;
  std::uint32_t count_ = 0;
  mutable vp::CriticalSection lock_{2000};
};

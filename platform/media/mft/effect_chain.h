// The player's effect chains: transforms attached by class id, driven with the
// transform protocol on the decoder threads. A transform that fails is taken
// out of the chain and reported; the media goes on without it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/com.h"
#include "platform/media/media_types.h"

struct IPropertySet;
struct IMFTransform;

namespace vp::media::detail {

struct PcmBlock {
  std::vector<float> data;  // interleaved
  int channels = 2;
  int rate = 48000;
  TimeSpan time = 0;
};

struct BgraImage {
  std::vector<std::uint8_t> pixels;  // rows of width*4 bytes
  int width = 0;
  int height = 0;
  TimeSpan time = 0;
  TimeSpan duration = 0;
};

class EffectChain {
 public:
  explicit EffectChain(bool audio);
  ~EffectChain();

  // Loads the effect through the effects manifest and hands it its configuration.
  HRESULT Add(const std::string& classId, bool optional, IPropertySet* configuration);
  // Adds an already created transform (the host's own tests use this).
  HRESULT AddTransform(const std::string& name, IMFTransform* transform);
  bool Empty() const;

  std::vector<PcmBlock> ProcessAudio(PcmBlock in);
  std::vector<BgraImage> ProcessVideo(BgraImage in);
  // Drops what the transforms hold (seek).
  void Flush();
  // End of stream: collects what the transforms still give.
  std::vector<PcmBlock> DrainAudio();

  std::function<void(const std::string& classId, HRESULT hr)> onFailed;

 private:
  struct Stage;
  HRESULT Negotiate(Stage& s, int a, int b, int c);
  void Detach(std::size_t index, HRESULT hr);
  bool audio_;
  mutable std::mutex m_;
  std::vector<std::unique_ptr<Stage>> stages_;
};

}  // namespace vp::media::detail

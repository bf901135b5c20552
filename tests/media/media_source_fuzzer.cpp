// libFuzzer target: open any bytes as a media file and pull up to 50 samples.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/ffmpeg_media_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the decoding paths.
  bool decode = data[0] & 1;
  auto stream = std::make_shared<MemoryRandomAccessStream>(std::vector<std::uint8_t>(data + 1, data + size));
  auto src = FFmpegMediaSource::CreateFromStream({stream}, 1, {L"input.mkv"}, decode, decode, {});
  if (!src || !src->mediaStreamSource) return 0;
  vp::media::TimeSpan actual = 0;
  src->mediaStreamSource->RequestStart(0, &actual);
  int taken = 0;
  for (auto& d : src->mediaStreamSource->Descriptors()) {
    for (; taken < 50; ++taken) {
      vp::Ref<vp::media::MediaStreamSample> sample;
      if (FAILED(src->mediaStreamSource->RequestSample(d, &sample)) || !sample) break;
    }
  }
  src->GetMediaInfoText();
  return 0;
}

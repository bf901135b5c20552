// Decoding providers: FFmpeg decodes the stream and the player gets raw data,
// interleaved 32-bit float PCM for audio (libswresample) and NV12 for video
// (or, in frame mode, BGRA at a reduced or full size) through libswscale.
#pragma once
#include <deque>

#include "media/media_sample_provider.h"

struct SwrContext;
struct SwsContext;

class UncompressedAudioSampleProvider : public MediaSampleProvider {
 public:
  UncompressedAudioSampleProvider(FFmpegReader* reader, AVFormatContext* formatContext, AVCodecContext* codecContext);
  ~UncompressedAudioSampleProvider() override;
  HRESULT InitResources() override;
  int DecodePacket(DataWriter* writer, AVPacket* packet, int slot) override;
  HRESULT WritePacketData(DataWriter*, AVPacket*, int) override { return S_OK; }
  void Flush() override;

  int Channels() const { return channels; }

 private:
  HRESULT SetUpResampler(const AVChannelLayout& inLayout, int inFormat, int inRate);
  int ConvertFrame(DataWriter* writer, int slot);

  AVFrame* frame = nullptr;
  SwrContext* resampler = nullptr;
  int channels = 0;
  AVChannelLayout inLayout_{};
  int inFormat_ = -1;
  int inRate_ = 0;
  bool drainSent_ = false;
};

// Output size of the video conversion: the decoder's size, both even-rounded
// when either is odd, then divided by the reduction factor (2 or more).
void VideoOutputSize(int width, int height, std::uint32_t evenWidth, std::uint32_t evenHeight, int reductionFactor,
                     std::uint32_t* outWidth, std::uint32_t* outHeight);

class UncompressedVideoSampleProvider : public MediaSampleProvider {
 public:
  UncompressedVideoSampleProvider(FFmpegReader* reader, AVFormatContext* formatContext, AVCodecContext* codecContext,
                                  std::uint32_t evenWidth, std::uint32_t evenHeight);
  ~UncompressedVideoSampleProvider() override;
  HRESULT InitResources() override;
  HRESULT WritePacketData(DataWriter* writer, AVPacket* packet, int slot) override;
  int DecodePacket(DataWriter* writer, AVPacket* packet, int slot) override;
  void Flush() override;

  // Frame mode, quick seek: decodes the next picture (non-reference frames
  // skipped) into pool slot 0.
  bool DecodeOneFrame();
  // Frame mode, exact seek: decodes forward to time (100 ns) into pool slot 0.
  bool DecodeUntil(int stream, std::int64_t time);

  std::uint32_t OutputWidth() const { return outputWidth; }
  std::uint32_t OutputHeight() const { return outputHeight; }
  // The pixel format of the main conversion (NV12, P010 for pictures of more
  // than 8 bits a sample, or BGRA in frame mode).
  AVPixelFormat OutputFormat() const { return outputFormat_; }
  // Pictures of this format go out as P010 (16-bit samples), others as NV12.
  static bool DeepSamples(AVPixelFormat format);

  std::int64_t lastDecodedPts = 0;

 private:
  struct Image {
    std::uint8_t* data[4] = {};
    int linesize[4] = {};
    bool allocated = false;
  };
  void FeedDecoder(AVPacket* packet);
  void SendBacklog(bool endOfInput);
  bool DecodeToSlot0(int maxPackets, std::int64_t target, int stopAfter);

  AVFrame* frame = nullptr;
  SwsContext* scaler = nullptr;
  SwsContext* fullScaler = nullptr;
  Image image, fullImage;
  std::uint32_t outputWidth = 0, outputHeight = 0;
  std::uint32_t evenWidth, evenHeight;
  AVPixelFormat outputFormat_ = AV_PIX_FMT_NV12;
  int scalerFlags_ = 0;
  std::deque<AVPacket*> backlog_;  // packets the decoder has not taken yet
  bool drainSent_ = false;
};

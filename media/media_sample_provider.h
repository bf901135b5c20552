// Packet reader and sample-provider base.
//
// Every input of an FFmpegMediaSource has one FFmpegReader: it pulls packets
// out of the demultiplexer and routes them (audio and video into their
// provider's queue, subtitle packets straight to their subtitle provider).
// Every played stream has a MediaSampleProvider that pops packets, lets the
// subclass decode or rewrite them, stamps time, duration and key flag, and
// builds the player's sample in one of its 16 reusable pool buffers.
//
// Locking: one lock per reader guards its demultiplexer reads, seeks and the
// packet queues of the providers it feeds, so the audio and video pull threads
// never read the demultiplexer at once. Decoding runs outside that lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "media/subtitle_sample_provider.h"
#include "platform/core/hresult.h"
#include "platform/core/runtime.h"
#include "platform/core/sync.h"
#include "platform/media/stream_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct IDWriteFactory;

using vp::MakeRef;
using vp::Ref;
using vp::WeakRef;

// Open options of a media source, filled by the caller.
struct FFmpegOpenOptions {
  std::int64_t StartPosition = 0;  // 100 ns; 0 or less = none
  std::uint32_t FrameMode = 0;     // 1 = preview instance: video only, BGRA at a reduced size
  std::uint32_t NoVideo = 0;       // non-zero = the video stream is ignored
  IDWriteFactory* FontFactory = nullptr;
  std::shared_ptr<void> OwnerObject;
};

// Timing shared by one source, its readers and its providers. Kept per source,
// so a second source (a preview) never disturbs the playing one.
struct SourceTiming {
  std::atomic<std::int64_t> startDts{0};
  FFmpegOpenOptions options;
  // The last video sample produced (stream time base and 100 ns).
  std::atomic<std::int64_t> lastVideoPts{0};
  std::atomic<std::int64_t> lastVideoTime{0};
  // Audio delay added to every audio sample time (100 ns); set by the page.
  std::atomic<std::int64_t> audioTimeOffset{0};
};

class MediaSampleProvider;

class FFmpegReader final : public ISubtitlePacketReader {
 public:
  FFmpegReader(AVFormatContext* formatContext, SourceTiming* timing);
  ~FFmpegReader() override;

  // Reads and routes one packet; the FFmpeg result.
  int ReadPacket() override;

  void SetAudioRoute(int streamIndex, MediaSampleProvider* provider);
  void SetVideoRoute(int streamIndex, MediaSampleProvider* provider);
  // Index >= 0 with a provider maps it (and sets the provider's stream index);
  // >= 0 without provider does nothing; negative clears the map.
  void SetSubtitleProvider(int streamIndex, SubtitleSampleProvider* provider);
  void ClearRoutes();

  // Seeks the demultiplexer (under the reader's lock); the FFmpeg result.
  // Current timestamps become unknown until packets are read again.
  int Seek(int streamIndex, std::int64_t timestamp, int flags);
  // Reads (and routes) packets until one of streamIndex arrives, at most
  // maxPackets; its dts, or AV_NOPTS_VALUE.
  std::int64_t ReadUntilStream(int streamIndex, int maxPackets);
  // First dts read of a stream since the open, and the dts of the last packet
  // read of it since the last seek; AV_NOPTS_VALUE when none.
  std::int64_t FirstDts(int streamIndex) const;
  std::int64_t CurrentDts(int streamIndex) const;

  vp::CriticalSection& Lock() { return lock_; }
  AVFormatContext* FormatContext() const { return formatContext_; }
  SourceTiming* Timing() const { return timing_; }
  int AudioStreamIndex() const { return audioStreamIndex_; }
  int VideoStreamIndex() const { return videoStreamIndex_; }

 private:
  AVFormatContext* formatContext_;
  SourceTiming* timing_;
  vp::CriticalSection lock_{2000};
  MediaSampleProvider* audioProvider_ = nullptr;
  int audioStreamIndex_ = AVERROR_STREAM_NOT_FOUND;
  MediaSampleProvider* videoProvider_ = nullptr;
  int videoStreamIndex_ = AVERROR_STREAM_NOT_FOUND;
  std::map<int, SubtitleSampleProvider*> subtitleProviders_;
  std::vector<std::int64_t> firstDts_;
  std::vector<std::int64_t> currentDts_;
};

// The temporary bytes of a sample built outside the pool.
class DataWriter {
 public:
  void Write(const std::uint8_t* data, std::size_t n) { bytes_.insert(bytes_.end(), data, data + n); }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  void Clear() { bytes_.clear(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

inline constexpr int kPoolSlots = 16;

struct PoolSlot {
  Ref<vp::media::MediaBuffer> buffer;
  WeakRef<vp::media::MediaStreamSample> sample;  // the sample last built on the slot
  vp::EventToken processedToken{};
  std::uint8_t* base = nullptr;  // while locked
  std::size_t writePos = 0;
  std::size_t lockedCapacity = 0;
  bool isFree = true;
  bool detached = false;  // the buffer goes with its sample: the pool was full in bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The slots and their lock; shared with the Processed handlers of the samples,
// which may run after the provider is gone.
struct BufferPool {
  vp::CriticalSection poolLock{2000};
  PoolSlot slots[kPoolSlots];
};

class MediaSampleProvider {
 public:
  MediaSampleProvider(FFmpegReader* reader, AVFormatContext* formatContext, AVCodecContext* codecContext);
  virtual ~MediaSampleProvider();
  MediaSampleProvider(const MediaSampleProvider&) = delete;
  MediaSampleProvider& operator=(const MediaSampleProvider&) = delete;

  // The next sample of the stream, or null at the end of input or on an error.
  virtual Ref<vp::media::MediaStreamSample> TakeNextSample();
  virtual void Flush();
  virtual void SetStreamIndex(int index);
  virtual HRESULT InitResources() { return S_OK; }
  // Writes the packet's payload into the slot (slot >= 0) or the writer.
  virtual HRESULT WritePacketData(DataWriter* writer, AVPacket* packet, int slot);
  // 0: a sample is ready (the packet carries its time), 1: more input needed, < 0: error.
  // A blank packet (no data, size 0) asks a decoder for the frames it still holds.
  virtual int DecodePacket(DataWriter* writer, AVPacket* packet, int slot);

  // Takes over the packet's payload reference (the packet is left blank).
  void QueuePacket(AVPacket* packet);
  std::size_t QueuedPackets();

  // Pool helpers for the subclasses.
  int AcquireSlot();
  // Gives the slot a buffer of at least size bytes. The slots' buffers stay
  // within the media settings' byte limit: free slots give theirs up first,
  // and a buffer that still does not fit is detached (it leaves with its sample).
  void GrowSlot(int slot, std::size_t size);
  // The bytes of all the slots' buffers.
  std::size_t PoolBytes();
  void LockSlot(int slot);
  void AppendToSlot(int slot, const std::uint8_t* data, std::size_t n);
  // The next n bytes of the locked slot, counted as written, for the caller to
  // fill; null when they do not fit.
  std::uint8_t* TakeSlotSpan(int slot, std::size_t n);
  void UnlockSlot(int slot);
  PoolSlot SlotInfo(int slot);
  // Writes to the slot when slot >= 0, else to the writer.
  void Emit(DataWriter* writer, int slot, const std::uint8_t* data, std::size_t n);

  int StreamIndex() const { return streamIndex; }
  AVCodecContext* CodecContext() const { return codecContext; }
  FFmpegReader* Reader() const { return reader; }

  Ref<vp::media::IMediaStreamDescriptor> descriptor;
  std::int64_t prevPts = 0;
  std::int64_t prevSampleTime = 0;
  std::atomic<std::int64_t> lastSampleTime{0};
  std::uint8_t decodedByFFmpeg = 0;
  std::uint8_t lengthPrefixed = 0;
  std::uint8_t usesBufferPool = 0;
  int seekMode = 0;
  int reductionFactor = 0;
  float frameRate = 0.0f;
  int frameCounter = 0;
  std::uint64_t frameCounterTick = 0;

 protected:
  // Pops the oldest packet, reading more as needed; null at the end of input.
  AVPacket* PopPacket();
  // Time and duration of a sample from its packet (sets prevPts and, for video, the last video times).
  void StampTimes(AVPacket* packet, std::int64_t* time, std::int64_t* duration);
  bool IsVideo() const { return codecContext && codecContext->codec_type == AVMEDIA_TYPE_VIDEO; }
  bool IsAudio() const { return codecContext && codecContext->codec_type == AVMEDIA_TYPE_AUDIO; }

  FFmpegReader* reader;
  AVFormatContext* formatContext;
  AVCodecContext* codecContext;
  int streamIndex = AVERROR_STREAM_NOT_FOUND;
  std::shared_ptr<BufferPool> pool_ = std::make_shared<BufferPool>();
  std::deque<AVPacket*> packets_;
  bool drained_ = false;  // the decoder gave its last frames
};

// Sample time arithmetic: ticks of (value × time base), truncated toward zero.
std::int64_t TicksFromStreamTime(std::int64_t value, AVRational timeBase);
// Stream time of a 100-ns time.
std::int64_t StreamTimeFromTicks(std::int64_t ticks, AVRational timeBase);

/*
 * Moves packets from an FFmpeg container to timed samples for the player. FFmpegReader reads one
 * packet at a time and hands it to the provider routed for its stream; audio and video providers
 * queue it, subtitle providers decode it at once. TakeNextSample drives the rest: it pops a
 * packet, reading more when the queue is empty, passes it through DecodePacket and
 * WritePacketData, stamps its times and wraps the bytes in a sample. The bytes live in a pool of
 * reusable slots, or in a DataWriter when no slot is used. Queues are guarded by the reader's
 * lock, slot ownership by the pool's lock.
 */
#include "media/media_sample_provider.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "media/media_settings.h"
#include "platform/core/clock.h"

using vp::media::MediaBuffer;
using vp::media::MediaStreamSample;

MediaPipelineSettings& MediaSettings() {
  static MediaPipelineSettings settings;
  return settings;
}

// Converts to 100-ns ticks, cutting the fraction: 3003 units at 1/90000 give 333,666. The product
// is formed in 128 bits because a large timestamp times 10,000,000 can overflow 64.
std::int64_t TicksFromStreamTime(std::int64_t value, AVRational timeBase) {
  if (timeBase.den == 0) return 0;
  __int128 v = static_cast<__int128>(value) * timeBase.num * 10'000'000;
  return static_cast<std::int64_t>(v / timeBase.den);
}

// The inverse also cuts, so a round trip can lose a unit: 333,666 ticks at 1/90000 come back as
// 3002, not 3003.
std::int64_t StreamTimeFromTicks(std::int64_t ticks, AVRational timeBase) {
  if (timeBase.num == 0) return 0;
  __int128 v = static_cast<__int128>(ticks) * timeBase.den;
  return static_cast<std::int64_t>(v / (static_cast<__int128>(timeBase.num) * 10'000'000));
}

// ---------------------------------------------------------------------------
// FFmpegReader

FFmpegReader::FFmpegReader(AVFormatContext* formatContext, SourceTiming* timing)
    : formatContext_(formatContext), timing_(timing) {
  std::size_t n = formatContext ? formatContext->nb_streams : 0;
  firstDts_.assign(n, AV_NOPTS_VALUE);
  currentDts_.assign(n, AV_NOPTS_VALUE);
}

FFmpegReader::~FFmpegReader() = default;

// Reads and routes one packet, whichever stream it belongs to, and returns FFmpeg's negative code
// at the end or on error. ReadUntilStream calls this with lock_ already held, so the lock must
// stay re-entrant.
int FFmpegReader::ReadPacket() {
  std::lock_guard<vp::CriticalSection> g(lock_);
  if (!formatContext_) return AVERROR_EOF;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return AVERROR(ENOMEM);
  int ret = av_read_frame(formatContext_, packet);
  if (ret < 0) {
    av_packet_free(&packet);
    return ret;
  }
  int index = packet->stream_index;
  if (index >= 0 && static_cast<std::size_t>(index) >= firstDts_.size()) {
    // A stream that appeared after the open.
    firstDts_.resize(index + 1, AV_NOPTS_VALUE);
    currentDts_.resize(index + 1, AV_NOPTS_VALUE);
  }
  if (index >= 0 && packet->dts != AV_NOPTS_VALUE) {
    // The first timestamp is set once and survives seeks; the current one follows each packet that
    // has a dts.
    if (firstDts_[index] == AV_NOPTS_VALUE) firstDts_[index] = packet->dts;
    currentDts_[index] = packet->dts;
  }
  if (audioProvider_ && index == audioStreamIndex_) {
    audioProvider_->QueuePacket(packet);
  } else if (videoProvider_ && index == videoStreamIndex_) {
    videoProvider_->QueuePacket(packet);
  } else if (!subtitleProviders_.empty()) {
    auto it = subtitleProviders_.find(index);
    if (it != subtitleProviders_.end() && it->second) it->second->DecodePacket(packet);
  }
  // A queued packet's payload has been moved out by now, so this frees just the shell; for an
  // unrouted packet it drops the payload as well.
  av_packet_free(&packet);
  return ret;
}

void FFmpegReader::SetAudioRoute(int streamIndex, MediaSampleProvider* provider) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  audioStreamIndex_ = streamIndex;
  audioProvider_ = provider;
}

void FFmpegReader::SetVideoRoute(int streamIndex, MediaSampleProvider* provider) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  videoStreamIndex_ = streamIndex;
  videoProvider_ = provider;
}

void FFmpegReader::SetSubtitleProvider(int streamIndex, SubtitleSampleProvider* provider) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  // A negative index removes all subtitle routes, whatever provider is passed.
  if (streamIndex < 0) {
    subtitleProviders_.clear();
    return;
  }
  if (!provider) return;
  subtitleProviders_[streamIndex] = provider;
  provider->SetStreamIndex(streamIndex);
}

// The reader does not own the providers. A route left behind after its provider is destroyed would
// be followed by the next ReadPacket.
void FFmpegReader::ClearRoutes() {
  std::lock_guard<vp::CriticalSection> g(lock_);
  audioProvider_ = nullptr;
  videoProvider_ = nullptr;
  audioStreamIndex_ = videoStreamIndex_ = AVERROR_STREAM_NOT_FOUND;
  subtitleProviders_.clear();
}

// Packets already queued are not touched, so the providers need a Flush as well, or they would
// deliver data from the old position first.
int FFmpegReader::Seek(int streamIndex, std::int64_t timestamp, int flags) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  if (!formatContext_) return AVERROR(EINVAL);
  int ret = av_seek_frame(formatContext_, streamIndex, timestamp, flags);
  // Forgetting the current timestamps lets ReadUntilStream report where the seek landed instead of
  // a value from before it.
  std::fill(currentDts_.begin(), currentDts_.end(), AV_NOPTS_VALUE);
  return ret;
}

// Reads until the stream has a current dts, at most maxPackets packets, and gives AV_NOPTS_VALUE
// if none turned up. Packets of routed audio and video streams met on the way are queued, not
// lost.
std::int64_t FFmpegReader::ReadUntilStream(int streamIndex, int maxPackets) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  for (int i = 0; i < maxPackets; ++i) {
    std::int64_t dts = CurrentDts(streamIndex);
    if (dts != AV_NOPTS_VALUE) return dts;
    if (ReadPacket() < 0) break;
  }
  return CurrentDts(streamIndex);
}

std::int64_t FFmpegReader::FirstDts(int streamIndex) const {
  if (streamIndex < 0 || static_cast<std::size_t>(streamIndex) >= firstDts_.size()) return AV_NOPTS_VALUE;
  return firstDts_[streamIndex];
}

std::int64_t FFmpegReader::CurrentDts(int streamIndex) const {
  if (streamIndex < 0 || static_cast<std::size_t>(streamIndex) >= currentDts_.size()) return AV_NOPTS_VALUE;
  return currentDts_[streamIndex];
}

// ---------------------------------------------------------------------------
// MediaSampleProvider

MediaSampleProvider::MediaSampleProvider(FFmpegReader* reader, AVFormatContext* formatContext,
                                         AVCodecContext* codecContext)
    : reader(reader), formatContext(formatContext), codecContext(codecContext) {}

// Handlers are taken off samples the player may still hold, then Flush frees the queue. Flush uses
// the reader's lock, so a reader that was passed in must still exist here.
MediaSampleProvider::~MediaSampleProvider() {
  {
    std::lock_guard<vp::CriticalSection> g(pool_->poolLock);
    for (auto& s : pool_->slots) {
      if (auto sample = s.sample.lock()) sample->Processed.Remove(s.processedToken);
      s.sample.reset();
    }
  }
  Flush();
}

void MediaSampleProvider::SetStreamIndex(int index) {
  if (!codecContext || !formatContext || index < 0 || index >= static_cast<int>(formatContext->nb_streams)) {
    // Without a valid index StampTimes has no stream to ask and falls back to a time base of 1/1.
    streamIndex = AVERROR_STREAM_NOT_FOUND;
  } else {
    streamIndex = index;
  }
}

// Takes the payload in every case: it is moved into the queue, or released if no packet can be
// allocated. The caller keeps an empty shell and still has to free it.
void MediaSampleProvider::QueuePacket(AVPacket* packet) {
  AVPacket* copy = av_packet_alloc();
  if (!copy) {
    av_packet_unref(packet);
    return;
  }
  av_packet_move_ref(copy, packet);
  std::lock_guard<vp::CriticalSection> g(reader ? reader->Lock() : pool_->poolLock);
  packets_.push_back(copy);
}

std::size_t MediaSampleProvider::QueuedPackets() {
  std::lock_guard<vp::CriticalSection> g(reader ? reader->Lock() : pool_->poolLock);
  return packets_.size();
}

void MediaSampleProvider::Flush() {
  {
    std::lock_guard<vp::CriticalSection> g(reader ? reader->Lock() : pool_->poolLock);
    for (AVPacket* p : packets_) av_packet_free(&p);
    packets_.clear();
    // After a seek the decoder can be drained again at the next end of input.
    drained_ = false;
  }
  std::lock_guard<vp::CriticalSection> g(pool_->poolLock);
  for (auto& s : pool_->slots) s.isFree = true;
}

// One read may bring a packet for another stream, so reading goes on until this queue has one;
// asking for video can thus fill the audio queue. Null means that reading ended or failed with
// nothing queued. The caller frees the packet.
AVPacket* MediaSampleProvider::PopPacket() {
  std::lock_guard<vp::CriticalSection> g(reader ? reader->Lock() : pool_->poolLock);
  while (packets_.empty()) {
    if (!reader || reader->ReadPacket() < 0) {
      if (packets_.empty()) return nullptr;
    }
  }
  AVPacket* p = packets_.front();
  packets_.pop_front();
  return p;
}

// Reserves the first usable slot. With all slots taken it returns -1 instead of waiting, and the
// sample is then built from the DataWriter's bytes.
int MediaSampleProvider::AcquireSlot() {
  std::lock_guard<vp::CriticalSection> g(pool_->poolLock);
  for (int i = 0; i < kPoolSlots; ++i) {
    PoolSlot& s = pool_->slots[i];
    // A slot whose sample was dropped without being reported processed is free too.
    bool orphaned = !s.isFree && s.sample.expired() && (!s.buffer || s.buffer.use_count() == 1);
    if (!s.isFree && !orphaned) continue;
    s.isFree = false;
    s.detached = false;
    // A flush frees slots whose samples may still be held by the player: their
    // bytes must stay untouched, so such a slot gets a new buffer when it is written.
    if (s.buffer && s.buffer.use_count() > 1) s.buffer.reset();
    return i;
  }
  return -1;
}

// Makes the slot's buffer hold at least size bytes, keeping the present one if it is large enough.
// A replaced buffer loses its contents, so this comes before LockSlot.
void MediaSampleProvider::GrowSlot(int slot, std::size_t size) {
  std::lock_guard<vp::CriticalSection> g(pool_->poolLock);
  PoolSlot& s = pool_->slots[slot];
  if (s.buffer && s.buffer->Capacity() >= size) return;
  // Dropped before the sum is taken, so the old buffer does not count against the limit.
  s.buffer.reset();
  const std::int64_t limit = std::max<std::int64_t>(0, MediaSettings().maxPoolBytes.load());
  auto others = [&] {
    std::int64_t total = 0;
    for (const PoolSlot& o : pool_->slots)
      if (o.buffer) total += static_cast<std::int64_t>(o.buffer->Capacity());
    return total;
  };
  std::int64_t total = others();
  if (total + static_cast<std::int64_t>(size) > limit) {
    // The free slots' buffers are given up first (a sample the player still
    // holds keeps its bytes through its own reference).
    for (int i = 0; i < kPoolSlots; ++i)
      if (i != slot && pool_->slots[i].isFree) pool_->slots[i].buffer.reset();
    total = others();
  }
  // The limit never refuses a buffer, it only decides whether the pool keeps it. With a limit of
  // 64 MB, 60 MB left in other slots and 8 MB wanted, 68 exceeds 64 and the buffer is marked to
  // leave with its sample.
  s.detached = total + static_cast<std::int64_t>(size) > limit;
  s.buffer = MakeRef<MediaBuffer>(size);
}

std::size_t MediaSampleProvider::PoolBytes() {
  std::lock_guard<vp::CriticalSection> g(pool_->poolLock);
  std::size_t total = 0;
  for (const PoolSlot& s : pool_->slots)
    if (s.buffer) total += s.buffer->Capacity();
  return total;
}

// Caches the buffer's address and capacity for the writes that follow, so the buffer must not be
// replaced until UnlockSlot. A slot without a buffer gets an empty one, and appends to it write
// nothing.
void MediaSampleProvider::LockSlot(int slot) {
  PoolSlot& s = pool_->slots[slot];
  if (!s.buffer) s.buffer = MakeRef<MediaBuffer>(0);
  s.base = s.buffer->Data();
  s.writePos = 0;
  s.lockedCapacity = s.buffer->Capacity();
}

void MediaSampleProvider::AppendToSlot(int slot, const std::uint8_t* data, std::size_t n) {
  PoolSlot& s = pool_->slots[slot];
  if (!s.base || s.writePos >= s.lockedCapacity) return;
  std::size_t room = s.lockedCapacity - s.writePos;
  std::size_t take = std::min(room, n);  // what does not fit is cut
  std::memcpy(s.base + s.writePos, data, take);
  s.writePos += take;
}

// Reserves n bytes for the caller to fill directly. Unlike AppendToSlot it is all or nothing: with
// capacity 100 and 90 written, asking for 20 gives null and leaves the position at 90.
std::uint8_t* MediaSampleProvider::TakeSlotSpan(int slot, std::size_t n) {
  PoolSlot& s = pool_->slots[slot];
  if (!s.base || s.writePos > s.lockedCapacity || s.lockedCapacity - s.writePos < n) return nullptr;
  std::uint8_t* p = s.base + s.writePos;
  s.writePos += n;
  return p;
}

void MediaSampleProvider::UnlockSlot(int slot) {
  PoolSlot& s = pool_->slots[slot];
  // The length is what was written, not the capacity, so a reused larger buffer does not expose
  // old bytes at its end.
  if (s.buffer) s.buffer->SetLength(s.writePos);
  s.base = nullptr;
  s.lockedCapacity = 0;
}

// The copy holds its own reference to the buffer; while it lives, AcquireSlot sees the buffer as
// in use and would give the slot a new one.
PoolSlot MediaSampleProvider::SlotInfo(int slot) {
  std::lock_guard<vp::CriticalSection> g(pool_->poolLock);
  return pool_->slots[slot];
}

void MediaSampleProvider::Emit(DataWriter* writer, int slot, const std::uint8_t* data, std::size_t n) {
  if (slot >= 0) {
    AppendToSlot(slot, data, n);
  } else if (writer) {
    writer->Write(data, n);
  }
}

HRESULT MediaSampleProvider::WritePacketData(DataWriter* writer, AVPacket* packet, int slot) {
  if (slot >= 0) {
    GrowSlot(slot, static_cast<std::size_t>(packet->size));
    LockSlot(slot);
    AppendToSlot(slot, packet->data, static_cast<std::size_t>(packet->size));
    UnlockSlot(slot);
  } else if (writer && packet->size > 0) {
    writer->Write(packet->data, static_cast<std::size_t>(packet->size));
  }
  return S_OK;
}

// TakeNextSample relies on the result: 0 means the packet can become a sample, 1 that another
// packet is needed, and a negative value that there is none.
int MediaSampleProvider::DecodePacket(DataWriter*, AVPacket* packet, int) {
  // Compressed streams: a blank packet (end of input) gives no sample.
  return packet->data || packet->size > 0 ? 0 : -1;
}

void MediaSampleProvider::StampTimes(AVPacket* packet, std::int64_t* time, std::int64_t* duration) {
  SourceTiming* timing = reader ? reader->Timing() : nullptr;
  std::int64_t startDts = timing ? timing->startDts.load() : 0;
  std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  // With neither pts nor dts, the time continues from the previous packet: startDts 1000, prevPts
  // 9000 and a duration of 3000 give 12000. After subtracting startDts, 11000 units at 1/90000
  // become 1,222,222 ticks.
  if (pts == AV_NOPTS_VALUE) pts = std::max(startDts, prevPts) + packet->duration;
  prevPts = pts;
  AVRational tb{1, 1};
  if (formatContext && streamIndex >= 0 && streamIndex < static_cast<int>(formatContext->nb_streams))
    tb = formatContext->streams[streamIndex]->time_base;
  std::int64_t t = TicksFromStreamTime(pts - startDts, tb);
  std::int64_t d = TicksFromStreamTime(packet->duration, tb);
  if (IsVideo() && timing) {
    timing->lastVideoPts = pts;
    timing->lastVideoTime = t;
  } else if (IsAudio() && timing) {
    // The audio offset is in 100-ns ticks, so it is added after the conversion. Video times are
    // published without it.
    t += timing->audioTimeOffset.load();
  }
  *time = t;
  *duration = d;
}

// Returns the next sample, or null at the end of input or when decoding fails. Each way out
// without a sample must free the packet and give the slot back, or the pool would run short.
Ref<MediaStreamSample> MediaSampleProvider::TakeNextSample() {
  int slot = usesBufferPool ? AcquireSlot() : -1;
  DataWriter writer;
  auto releaseSlot = [&] {
    if (slot < 0) return;
    std::lock_guard<vp::CriticalSection> g(pool_->poolLock);
    pool_->slots[slot].isFree = true;
  };
  MediaPipelineSettings& settings = MediaSettings();
  AVPacket* packet = nullptr;
  int result = -1;
  for (;;) {
    packet = PopPacket();
    if (!packet) {
      // End of input: a decoder may still hold frames; ask for them once.
      if (decodedByFFmpeg && !drained_) packet = av_packet_alloc();
      if (!packet) {
        result = -1;
        break;
      }
    }
    // Reset for each packet, because the forced drop below leaves AVDISCARD_NONREF set on the
    // shared decoder context.
    if (codecContext) codecContext->skip_frame = AVDISCARD_DEFAULT;
    if (settings.cdcAllowDropFrame && IsVideo() && !(packet->flags & AV_PKT_FLAG_KEY) && packet->size > 0) {
      int lag = settings.DecodeLagScore;
      bool force = settings.cdcForceDropFrame;
      // Video decoded by FFmpeg counts as lagging earlier, from a score above 20 or a rate above
      // 31, against 100 and 59 for compressed video. A score of 50 therefore affects only the
      // former.
      bool lagging = force || (lag > 20 && decodedByFFmpeg) || lag > 100 || (frameRate > 31 && decodedByFFmpeg) ||
                     frameRate > 59;
      if (lagging) {
        if (force && codecContext) codecContext->skip_frame = AVDISCARD_NONREF;
        // In H.264 the byte after the 4-byte length is the NAL header, and a value below 0x20
        // means nal_ref_idc is 0, so no other picture depends on it. A header of 0x01 is dropped,
        // 0x41 is kept.
        if (lengthPrefixed && packet->size > 4 && packet->data[4] < 0x20) {
          ++settings.DroppedFrameCount;
          av_packet_free(&packet);
          continue;
        }
      }
    }
    bool blank = !packet->data && packet->size == 0;
    result = DecodePacket(&writer, packet, slot);
    // A blank packet that still yields a frame leaves drained_ unset, so the next call sends
    // another one until the decoder has nothing left.
    if (result < 0 && blank) drained_ = true;
    if (result == 1 && blank) {
      // A decoder that gives nothing more for the end of input is done.
      drained_ = true;
      result = -1;
      break;
    }
    if (result == 1) {
      av_packet_free(&packet);
      continue;
    }
    break;
  }
  if (result < 0 || !(IsAudio() || IsVideo())) {
    if (packet) av_packet_free(&packet);
    releaseSlot();
    return nullptr;
  }
  WritePacketData(&writer, packet, slot);

  std::int64_t t = 0, d = 0;
  StampTimes(packet, &t, &d);

  Ref<MediaStreamSample> sample;
  if (slot >= 0) {
    std::lock_guard<vp::CriticalSection> g(pool_->poolLock);
    PoolSlot& s = pool_->slots[slot];
    // The slot stores a single token, so the previous sample's handler is removed before the new
    // token overwrites it.
    if (auto old = s.sample.lock()) old->Processed.Remove(s.processedToken);
    if (!s.buffer) s.buffer = MakeRef<MediaBuffer>(0);
    sample = MediaStreamSample::CreateFromBuffer(s.buffer, t);
    if (s.detached) {
      // Past the pool's bytes: the buffer leaves with the sample and the slot
      // is free again.
      s.buffer.reset();
      s.sample.reset();
      s.detached = false;
      s.isFree = true;
    } else {
      s.sample = sample;
      // The player may report a sample after the provider is gone, so the handler holds the pool
      // weakly and does nothing once it has been destroyed. The raw pointer is only compared, not
      // followed.
      std::weak_ptr<BufferPool> weakPool = pool_;
      MediaStreamSample* raw = sample.get();
      s.processedToken = sample->Processed.Add([weakPool, slot, raw](MediaStreamSample*) {
        auto pool = weakPool.lock();
        if (!pool) return;
        std::lock_guard<vp::CriticalSection> g2(pool->poolLock);
        PoolSlot& ps = pool->slots[slot];
        // Only the slot's own newest sample frees it.
        if (auto cur = ps.sample.lock(); cur && cur.get() == raw) ps.isFree = true;
      });
    }
  } else {
    auto& bytes = writer.Bytes();
    sample = MediaStreamSample::CreateFromBytes(bytes.data(), bytes.size(), t);
  }
  if (d > 0) {
    // A duration from the packet wins. Otherwise the distance to the previous sample is used if it
    // is positive and below 5 seconds: 400,000 followed by 800,000 gives 400,000, or 40 ms.
    sample->Duration = d;
  } else if (prevSampleTime > 0 && t - prevSampleTime >= 1 && t - prevSampleTime <= 49'999'999) {
    sample->Duration = t - prevSampleTime;
  }
  if (IsVideo()) {
    ++frameCounter;
    std::uint64_t now = vp::TickCountMs();
    // Publishes the count when a frame arrives in a different second from the one before, for
    // example at 13,010 ms after 12,990. That frame is still counted in the old second.
    if ((now / 1000) % 10 != (frameCounterTick / 1000) % 10) {
      settings.deliveredFrameRate = static_cast<float>(frameCounter);
      frameCounter = 0;
    }
    frameCounterTick = now;
  }
  lastSampleTime = t;
  // The flags come from the packet, which is why it is freed only after this.
  sample->KeyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  prevSampleTime = t;
  av_packet_free(&packet);
  return sample;
}

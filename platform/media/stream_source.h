// MediaStreamSource: an application-supplied source the player pulls from.
// The player raises Starting (play from a position), then SampleRequested on
// one pull thread per stream, as often as its prefetch depth (BufferTime)
// allows; a handler may take a deferral and answer from another thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/runtime.h"
#include "platform/media/media_types.h"

namespace vp::media {

// Reference-counted bytes of one sample (held by the sample and whoever shows it).
class MediaBuffer {
 public:
  explicit MediaBuffer(std::size_t capacity) : data_(capacity) {}
  MediaBuffer(const std::uint8_t* p, std::size_t n) : data_(p, p + n), length_(n) {}
  std::uint8_t* Data() { return data_.data(); }
  const std::uint8_t* Data() const { return data_.data(); }
  std::size_t Capacity() const { return data_.size(); }
  std::size_t Length() const { return length_; }
  void SetLength(std::size_t n) { length_ = n <= data_.size() ? n : data_.size(); }
  // Lock gives the bytes for writing; the lock is a plain mutex held until Unlock.
  std::uint8_t* Lock() {
    m_.lock();
    return data_.data();
  }
  void Unlock() { m_.unlock(); }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t length_ = 0;
  std::mutex m_;
};

class MediaStreamSample {
 public:
  static Ref<MediaStreamSample> CreateFromBuffer(Ref<MediaBuffer> buffer, TimeSpan timestamp);
  static Ref<MediaStreamSample> CreateFromBytes(const void* data, std::size_t n, TimeSpan timestamp);

  Ref<MediaBuffer> Buffer() const { return buffer_; }
  TimeSpan Timestamp = 0;
  TimeSpan Duration = 0;
  TimeSpan DecodeTimestamp = 0;
  bool KeyFrame = false;
  bool Discontinuous = false;
  // Raised once when the player no longer needs the sample's bytes.
  Event<MediaStreamSample*> Processed;

  ~MediaStreamSample();
  void MarkProcessed();

 private:
  Ref<MediaBuffer> buffer_;
  std::atomic<bool> processed_{false};
};

// A completion handle of a deferred request; Complete may be called from any thread.
class Deferral {
 public:
  void Complete();

 private:
  friend class DeferrableRequest;
  std::function<void()> done_;
};

// Base of the three deferrable requests.
class DeferrableRequest {
 public:
  Ref<Deferral> GetDeferral();
  // Waits until every deferral is complete or stop() becomes true; false when stopped.
  bool WaitDone(const std::function<bool()>& stop);

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    int pending = 0;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

class MediaStreamSourceStartingRequest : public DeferrableRequest {
 public:
  std::optional<TimeSpan> StartPosition;
  void SetActualStartPosition(TimeSpan t) { actual_ = t; }
  std::optional<TimeSpan> ActualStartPosition() const { return actual_; }

 private:
  std::optional<TimeSpan> actual_;
};

class MediaStreamSourceSampleRequest : public DeferrableRequest {
 public:
  Ref<IMediaStreamDescriptor> StreamDescriptor;
  Ref<MediaStreamSample> Sample;  // null = end of this stream
  void ReportSampleProgress(std::uint32_t percent) { progress = percent; }
  std::uint32_t progress = 0;
};

class MediaStreamSourceSwitchStreamsRequest : public DeferrableRequest {
 public:
  Ref<IMediaStreamDescriptor> OldStreamDescriptor;
  Ref<IMediaStreamDescriptor> NewStreamDescriptor;
};

enum class MediaStreamSourceClosedReason { Done = 0, UnknownError = 1, AppReportedError = 2, UnsupportedProtection = 3,
  UnsupportedEncodingFormat = 7 };

struct MediaStreamSourceClosedRequest {
  MediaStreamSourceClosedReason Reason = MediaStreamSourceClosedReason::Done;
};

class MediaStreamSource {
 public:
  explicit MediaStreamSource(Ref<IMediaStreamDescriptor> descriptor);
  MediaStreamSource(Ref<IMediaStreamDescriptor> first, Ref<IMediaStreamDescriptor> second);
  void AddStreamDescriptor(Ref<IMediaStreamDescriptor> d);
  std::vector<Ref<IMediaStreamDescriptor>> Descriptors() const;

  TimeSpan Duration = 0;
  bool CanSeek = false;
  double MaxSupportedPlaybackRate = 8.0;
  // Prefetch depth of every stream's pull thread (100-ns ticks); 0 = one sample ahead.
  TimeSpan BufferTime() const { return bufferTime_.load(); }
  void SetBufferTime(TimeSpan t) { bufferTime_.store(t < 0 ? 0 : t); }

  Event<MediaStreamSource*, MediaStreamSourceStartingRequest*> Starting;
  Event<MediaStreamSource*, MediaStreamSourceSampleRequest*> SampleRequested;
  Event<MediaStreamSource*, MediaStreamSourceSwitchStreamsRequest*> SwitchStreamsRequested;
  Event<MediaStreamSource*, MediaStreamSourceClosedRequest*> Closed;

  // Player side. Each raises the event on the calling thread and waits for its
  // deferrals; `stop` ends the wait early (the answer is then dropped).
  // A handler that throws fails the request with the exception's result.
  HRESULT RequestStart(std::optional<TimeSpan> position, TimeSpan* actual, const std::function<bool()>& stop = {});
  HRESULT RequestSample(const Ref<IMediaStreamDescriptor>& stream, Ref<MediaStreamSample>* sample,
                        const std::function<bool()>& stop = {});
  HRESULT RequestSwitch(const Ref<IMediaStreamDescriptor>& from, const Ref<IMediaStreamDescriptor>& to,
                        const std::function<bool()>& stop = {});
  void NotifyClosed(MediaStreamSourceClosedReason reason);

 private:
  mutable std::mutex m_;
  std::vector<Ref<IMediaStreamDescriptor>> descriptors_;
  std::atomic<TimeSpan> bufferTime_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace vp::media

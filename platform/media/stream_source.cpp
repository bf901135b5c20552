/*
 * Lets the player pull start positions, samples and stream switches from an application through
 * events. A pull creates a request, raises its event on the calling thread, waits until the
 * handler's deferrals are complete and then reads the answer from the request. Deferrals and the
 * waiting side share a count of open deferrals under a mutex, which outlives the request if need
 * be. Once the source is closed, new pulls fail with MF_E_SHUTDOWN.
 */
#include "platform/media/stream_source.h"

#include <cstring>

namespace vp::media {

AudioEncodingProperties AudioEncodingProperties::CreateAac(std::uint32_t rate, std::uint32_t channels,
                                                           std::uint32_t bitrate) {
  return {Subtypes::Aac, rate, channels, 0, bitrate, {}};
}
AudioEncodingProperties AudioEncodingProperties::CreateAacAdts(std::uint32_t rate, std::uint32_t channels,
                                                               std::uint32_t bitrate) {
  return {Subtypes::AacAdts, rate, channels, 0, bitrate, {}};
}
AudioEncodingProperties AudioEncodingProperties::CreateMp3(std::uint32_t rate, std::uint32_t channels,
                                                           std::uint32_t bitrate) {
  return {Subtypes::Mp3, rate, channels, 0, bitrate, {}};
}
AudioEncodingProperties AudioEncodingProperties::CreatePcm(std::uint32_t rate, std::uint32_t channels,
                                                           std::uint32_t bits) {
  // A depth of 32 bits is taken as float, other depths as integer PCM. The bitrate follows from
  // the format: 48000 Hz, 2 channels and 16 bits give 1536000.
  return {bits == 32 ? Subtypes::Float : Subtypes::Pcm, rate, channels, bits, rate * channels * bits, {}};
}
VideoEncodingProperties VideoEncodingProperties::CreateH264() {
  VideoEncodingProperties p;
  p.Subtype = Subtypes::H264;
  return p;
}
VideoEncodingProperties VideoEncodingProperties::CreateHevc() {
  VideoEncodingProperties p;
  p.Subtype = Subtypes::Hevc;
  return p;
}
VideoEncodingProperties VideoEncodingProperties::CreateUncompressed(const std::string& subtype, std::uint32_t width,
                                                                    std::uint32_t height) {
  VideoEncodingProperties p;
  p.Subtype = subtype;
  p.Width = width;
  p.Height = height;
  return p;
}

Ref<MediaStreamSample> MediaStreamSample::CreateFromBuffer(Ref<MediaBuffer> buffer, TimeSpan timestamp) {
  auto s = MakeRef<MediaStreamSample>();
  s->buffer_ = std::move(buffer);
  s->Timestamp = timestamp;
  // Decode order equals display order unless the caller sets another DecodeTimestamp afterwards.
  s->DecodeTimestamp = timestamp;
  return s;
}

Ref<MediaStreamSample> MediaStreamSample::CreateFromBytes(const void* data, std::size_t n, TimeSpan timestamp) {
  // MediaBuffer copies the bytes, so the caller may release data as soon as this returns.
  return CreateFromBuffer(MakeRef<MediaBuffer>(static_cast<const std::uint8_t*>(data), n), timestamp);
}

void MediaStreamSample::MarkProcessed() {
  // The exchange lets one caller through, even when several threads arrive together.
  if (!processed_.exchange(true)) Processed(this);
}

// Destruction does not raise Processed; a handler that waits for it depends on MarkProcessed being
// called.
MediaStreamSample::~MediaStreamSample() = default;

void Deferral::Complete() {
  // done_ is emptied before the call, so a repeated Complete does not lower the count twice.
  if (auto f = std::exchange(done_, nullptr)) f();
}

// To be called before the handler returns, as WaitDone finds a count of 0 otherwise and the
// request is taken as answered. Complete has to follow for each deferral, because nothing else
// lowers the count.
Ref<Deferral> DeferrableRequest::GetDeferral() {
  auto d = MakeRef<Deferral>();
  {
    std::lock_guard<std::mutex> g(s_->m);
    ++s_->pending;
  }
  // The deferral keeps the shared state, so a late Complete after the player
  // stopped waiting touches nothing that is gone.
  d->done_ = [s = s_] {
    std::lock_guard<std::mutex> g(s->m);
    --s->pending;
    s->cv.notify_all();
  };
  return d;
}

bool DeferrableRequest::WaitDone(const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> l(s_->m);
  while (s_->pending > 0) {
    // Runs with the state's mutex held, so stop must not take or complete a deferral of this
    // request.
    if (stop && stop()) return false;
    // Nothing notifies the condition when stop turns true, so it is polled every 20 ms. Without
    // stop the timeout merely leads to another look at the count.
    s_->cv.wait_for(l, std::chrono::milliseconds(stop ? 20 : 1000));
  }
  return true;
}

MediaStreamSource::MediaStreamSource(Ref<IMediaStreamDescriptor> descriptor) {
  // A null descriptor is skipped, so a source may start out empty and be filled by
  // AddStreamDescriptor.
  if (descriptor) descriptors_.push_back(std::move(descriptor));
}

MediaStreamSource::MediaStreamSource(Ref<IMediaStreamDescriptor> first, Ref<IMediaStreamDescriptor> second)
    : MediaStreamSource(std::move(first)) {
  if (second) descriptors_.push_back(std::move(second));
}

void MediaStreamSource::AddStreamDescriptor(Ref<IMediaStreamDescriptor> d) {
  std::lock_guard<std::mutex> g(m_);
  if (d) descriptors_.push_back(std::move(d));
}

std::vector<Ref<IMediaStreamDescriptor>> MediaStreamSource::Descriptors() const {
  std::lock_guard<std::mutex> g(m_);
  // The caller gets its own list to walk without the lock, but the descriptors in it are shared
  // with the source.
  return descriptors_;
}

namespace {
// Raises an event and waits for its deferrals; a throwing handler becomes a failed result.
template <class Req, class Ev>
HRESULT RaiseAndWait(Ev& ev, MediaStreamSource* src, const std::shared_ptr<Req>& req,
                     const std::function<bool()>& stop) {
  try {
    ev(src, req.get());
  } catch (...) {
    // When a handler throws, deferrals it has already taken are not waited for.
    return HrFromCurrentException();
  }
  if (!req->WaitDone(stop)) return E_ABORT;
  return S_OK;
}
}  // namespace

HRESULT MediaStreamSource::RequestStart(std::optional<TimeSpan> position, TimeSpan* actual,
                                        const std::function<bool()>& stop) {
  if (closed_) return MF_E_SHUTDOWN;
  auto req = std::make_shared<MediaStreamSourceStartingRequest>();
  req->StartPosition = position;
  HRESULT hr = RaiseAndWait(Starting, this, req, stop);
  if (FAILED(hr)) return hr;
  // A handler that reports no position is taken to start where asked, or at 0 when no position was
  // asked for. On failure actual is not written.
  if (actual) *actual = req->ActualStartPosition().value_or(position.value_or(0));
  // S_FALSE still counts as success; it tells the caller that a position was requested but the
  // handler did not confirm one.
  return req->ActualStartPosition() || !position ? S_OK : S_FALSE;
}

HRESULT MediaStreamSource::RequestSample(const Ref<IMediaStreamDescriptor>& stream, Ref<MediaStreamSample>* sample,
                                         const std::function<bool()>& stop) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (closed_) return MF_E_SHUTDOWN;
  auto req = std::make_shared<MediaStreamSourceSampleRequest>();
  req->StreamDescriptor = stream;
  // A handler that answers from another thread must set Sample before Complete: the mutex in
  // WaitDone then makes it visible here. Success with a null sample means the end of the stream,
  // unlike a failed result.
  HRESULT hr = RaiseAndWait(SampleRequested, this, req, stop);
  if (FAILED(hr)) return hr;
  *sample = req->Sample;
  return S_OK;
}

HRESULT MediaStreamSource::RequestSwitch(const Ref<IMediaStreamDescriptor>& from,
                                         const Ref<IMediaStreamDescriptor>& to, const std::function<bool()>& stop) {
  if (closed_) return MF_E_SHUTDOWN;
  auto req = std::make_shared<MediaStreamSourceSwitchStreamsRequest>();
  req->OldStreamDescriptor = from;
  req->NewStreamDescriptor = to;
  HRESULT hr = RaiseAndWait(SwitchStreamsRequested, this, req, stop);
  if (SUCCEEDED(hr)) {
    // The selection changes only after the handler has agreed. Clearing from before setting to
    // leaves a descriptor selected when both are the same.
    if (from) from->IsSelected = false;
    if (to) to->IsSelected = true;
  }
  return hr;
}

void MediaStreamSource::NotifyClosed(MediaStreamSourceClosedReason reason) {
  // The first reason wins. The flag is set before the event, so a handler that asks for more is
  // refused; a request already waiting is ended by its own stop, not by this.
  if (closed_.exchange(true)) return;
  MediaStreamSourceClosedRequest req{reason};
  // An exception from a handler must not disturb the closing, so it ends here. The request lives
  // on the stack and is valid only during the event.
  try {
    Closed(this, &req);
  } catch (...) {
  }
}

}  // namespace vp::media

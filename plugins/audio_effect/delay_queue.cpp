/*
 * Holds locked audio blocks between the transform's input and output calls and lets the
 * application's callback work on them in place. QueueInput appends a block and announces it;
 * ProduceOutput offers the oldest one and pops it on success, and after Drain cuts a silent tail
 * into chunks once the queue is empty. Both stream formats must be set before
 * AllocateStreamingResources, which must run before Drain has any effect. callMutex_ is taken
 * before mutex_; Flush takes mutex_ alone and uses flushCount_ and deferred_ to tell a running
 * call that its block is gone.
 */
#include "plugins/audio_effect/delay_queue.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vp::aeq {

namespace {
constexpr std::uint32_t kDelayMs = 1000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
}  // namespace

HRESULT CheckAudioFormat(const AudioFormat& f) {
  if (f.channels != 1 && f.channels != 2) return MF_E_INVALIDMEDIATYPE;
  if (f.bitsPerSample != 32) return MF_E_INVALIDMEDIATYPE;
  if (f.blockAlign != f.channels * 4) return MF_E_INVALIDMEDIATYPE;
  // blockAlign is 4 or 8 here, so the division is defined, and the limit keeps the product on the
  // next line within 32 bits. 48000 Hz stereo needs 8 * 48000 = 384000 bytes per second.
  if (f.sampleRate > 0xFFFFFFFFu / f.blockAlign) return MF_E_INVALIDMEDIATYPE;
  if (f.avgBytesPerSecond != f.blockAlign * f.sampleRate) return MF_E_INVALIDMEDIATYPE;
  return S_OK;
}

DelayQueue::DelayQueue(ReleaseFn release) : release_(std::move(release)) {}

// Blocks still queued go back to their owner here. Flush also writes to the hook, so the hook must
// still exist or have been cleared with SetHook(nullptr).
DelayQueue::~DelayQueue() { Flush(true); }

void DelayQueue::SetHook(AudioEffectHook* hook) {
  // Waits for a running callback to return, so once SetHook is back the queue no longer touches
  // the old hook. The callback itself must not call this, as it runs with callMutex_ held.
  std::lock_guard call(callMutex_);
  std::lock_guard lock(mutex_);
  hook_ = hook;
}

AudioEffectHook* DelayQueue::Hook() const {
  std::lock_guard lock(mutex_);
  return hook_;
}

HRESULT DelayQueue::SetStreamFormat(bool input, const AudioFormat* format, bool testOnly) {
  std::lock_guard lock(mutex_);
  if (callRunning_ || draining_) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
  if (testOnly) return S_OK;
  // Both streams share format_, so the last one set wins, and clearing one side keeps the format
  // while the other is still set.
  bool& mine = input ? inputSet_ : outputSet_;
  const bool other = input ? outputSet_ : inputSet_;
  if (format) {
    format_ = *format;
    haveFormat_ = true;
    mine = true;
  } else {
    mine = false;
    if (!other) haveFormat_ = false;
  }
  return S_OK;
}

bool DelayQueue::InputSet() const {
  std::lock_guard lock(mutex_);
  return inputSet_;
}
bool DelayQueue::OutputSet() const {
  std::lock_guard lock(mutex_);
  return outputSet_;
}
bool DelayQueue::Draining() const {
  std::lock_guard lock(mutex_);
  return draining_;
}
bool DelayQueue::HasQueued() const {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}
std::uint32_t DelayQueue::TailBytesLeft() const {
  std::lock_guard lock(mutex_);
  return tailLeft_;
}
std::uint32_t DelayQueue::DelayBytes() const {
  std::lock_guard lock(mutex_);
  return resources_ ? delayBytes_ : 0;
}

HRESULT DelayQueue::AllocateStreamingResources() {
  std::lock_guard lock(mutex_);
  if (resources_) return S_OK;
  if (!inputSet_ || !haveFormat_ || !outputSet_) return MF_E_TRANSFORM_TYPE_NOT_SET;
  const std::uint64_t perSecond = std::uint64_t(format_.sampleRate) * format_.blockAlign;
  std::uint64_t delay = kDelayMs;
  // Keeps the product within 32 bits. 48000 Hz stereo gives the full 384000 bytes; 768000 Hz
  // stereo is 6144000 bytes per second, so delay drops to 699 and the tail to 4294656 bytes.
  if (perSecond != 0 && perSecond * delay > 0xFFFFFFFFu) delay = 0xFFFFFFFFu / perSecond;
  delayBytes_ = static_cast<std::uint32_t>(perSecond * delay / 1000);
  resources_ = true;
  return S_OK;
}

void DelayQueue::RaiseReset() {
  if (hook_) std::atomic_ref<std::int32_t>(hook_->resetPending).store(1);
}

// Runs without mutex_, but QueueInput and ProduceOutput still hold callMutex_, so release_ must
// not call back into either of them or SetHook.
void DelayQueue::GiveBack(std::vector<QueuedBlock>& blocks) {
  for (const QueuedBlock& b : blocks)
    if (release_) release_(b);
  blocks.clear();
}

HRESULT DelayQueue::CallApplication(AudioBlockMessage& message) {
  // Called with callMutex_ held and mutex_ free. The callback is a plain
  // function of the application; nothing it throws may leave this library.
  AudioEffectCallback callback = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (hook_) callback = hook_->callback;
  }
  if (!callback) return S_OK;
  try {
    callback(&message);
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT DelayQueue::QueueInput(const QueuedBlock& block) {
  std::lock_guard call(callMutex_);
  AudioBlockMessage message{};
  std::vector<QueuedBlock> late;
  {
    std::lock_guard lock(mutex_);
    if (!inputSet_ || !haveFormat_ || !outputSet_ || draining_) return MF_E_NOTACCEPTING;
    if (format_.blockAlign == 0) return E_UNEXPECTED;
    // Queued before the callback runs, so that a Flush during the call finds the block and moves
    // it to deferred_, which holds it back until the callback has returned. From here on the queue
    // owns the block, even if the callback fails.
    queue_.push_back(block);
    if (!hook_) return S_OK;
    message.kind = AudioBlockKind::InputArrived;
    message.input = reinterpret_cast<float*>(block.data);
    message.output = nullptr;
    message.frameCount = block.length / format_.blockAlign;
    message.channelCount = format_.channels;
    message.sampleRate = format_.sampleRate;
    message.blockAlign = format_.blockAlign;
    message.sampleTime = block.timeValid ? block.time : 0;
    callRunning_ = true;
  }
  CallApplication(message);  // its result is not the transform's business
  {
    std::lock_guard lock(mutex_);
    callRunning_ = false;
    late.swap(deferred_);
  }
  GiveBack(late);
  return S_OK;
}

HRESULT DelayQueue::ProduceOutput(const TailBufferFn& tailBuffer, OutputResult* result) {
  if (!result) return E_POINTER;
  *result = OutputResult{};
  std::lock_guard call(callMutex_);
  AudioBlockMessage message{};
  bool tail = false;
  bool draining = false;
  bool callApp = false;
  std::uint64_t flushMark = 0;
  QueuedBlock front;
  TailBuffer tb;
  std::uint32_t tailBytes = 0;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty() && !draining_) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    if (format_.blockAlign == 0) return E_UNEXPECTED;
    const std::uint32_t align = format_.blockAlign;
    draining = draining_;
    flushMark = flushCount_;
    if (!queue_.empty()) {
      front = queue_.front();
      std::uint32_t frames = (front.length - front.length % align) / align;
      message.output = reinterpret_cast<float*>(front.data);
      message.input = message.output;
      message.frameCount = frames;
      if (hook_) hook_->currentSampleTime = front.time;
    } else {
      tail = true;
      if (!tailBuffer) return E_POINTER;
      // Runs with both locks held, so tailBuffer must not call into this queue.
      HRESULT hr = tailBuffer(tailLeft_, &tb);
      if (FAILED(hr)) return hr;
      if (!tb.data && tb.maxLength) return E_POINTER;
      tailBytes = std::min(tailLeft_, tb.maxLength);
      tailBytes -= tailBytes % align;
      std::memset(tb.data, format_.bitsPerSample == 8 ? 0x80 : 0, tailBytes);
      message.output = reinterpret_cast<float*>(tb.data);
      message.input = message.output;
      message.frameCount = tailBytes / align;
    }
    // Without 32-bit samples (never negotiated) or without the application's
    // block the data passes untouched.
    callApp = hook_ && format_.bitsPerSample == 32;
    if (callApp) {
      message.kind = AudioBlockKind::ProduceOutput;
      message.channelCount = format_.channels;
      message.sampleRate = format_.sampleRate;
      message.blockAlign = format_.channels * 4;
      message.sampleTime = hook_->currentSampleTime;
      callRunning_ = true;
    }
  }

  HRESULT hr = S_OK;
  if (callApp) {
    hr = CallApplication(message);
    // While draining, a request for more input is ignored: QueueInput refuses blocks then, so the
    // drain could not go on.
    if (SUCCEEDED(hr) && message.needMoreInput && !draining) hr = MF_E_TRANSFORM_NEED_MORE_INPUT;
  }

  std::vector<QueuedBlock> late;
  HRESULT result_hr = S_OK;
  {
    std::lock_guard lock(mutex_);
    if (callApp) callRunning_ = false;
    late.swap(deferred_);
    // Flush emptied the queue, so pop_front would hit an empty deque. The count also catches a
    // flush between the two locked sections when no callback ran; that flush gave the block back
    // itself.
    if (flushCount_ != flushMark) {
      // Flushed while the application worked on it: the data is gone.
      result_hr = MF_E_TRANSFORM_NEED_MORE_INPUT;
    } else if (FAILED(hr)) {
      result_hr = hr;  // the block stays at the front for the next request
    } else if (!tail) {
      queue_.pop_front();
      result->block = front;
      lastTimeValid_ = front.timeValid != 0;
      if (lastTimeValid_) {
        // The tail continues where the last block ends.
        const std::int64_t duration =
            format_.avgBytesPerSecond
                ? std::int64_t(front.length) * kTicksPerSecond / std::int64_t(format_.avgBytesPerSecond)
                : 0;
        // 3840 bytes at 384000 bytes per second last 100000 ticks, which is 10 ms.
        tailTime_ = front.time + duration;
      }
    } else {
      result->tail = true;
      result->tailBytes = tailBytes;
      if (lastTimeValid_ && format_.avgBytesPerSecond) {
        result->timeValid = true;
        result->time = tailTime_;
        result->duration = std::int64_t(tailBytes) * kTicksPerSecond / std::int64_t(format_.avgBytesPerSecond);
        tailTime_ += result->duration;
      }
      tailLeft_ -= std::min(tailLeft_, tailBytes);
      // With 384000 bytes left and 100000-byte buffers, three chunks report incomplete and a
      // fourth of 84000 ends the drain. A buffer too small for one frame gives tailBytes 0 and
      // ends it too, as the tail would otherwise not get any shorter.
      if (tailBytes != 0 && tailLeft_ >= format_.blockAlign) {
        result->incomplete = true;
      } else {
        draining_ = false;
        tailLeft_ = 0;
      }
    }
  }
  GiveBack(late);
  return result_hr;
}

void DelayQueue::Drain() {
  std::lock_guard lock(mutex_);
  // Without the application there is no effect tail to let out.
  if (resources_ && delayBytes_ != 0 && hook_) {
    // Queued blocks still go out first, since ProduceOutput looks at the queue before the tail.
    // Another Drain during the tail starts it again at full length.
    draining_ = true;
    tailLeft_ = delayBytes_;
  }
}

void DelayQueue::Flush(bool freeResources) {
  std::vector<QueuedBlock> now;
  {
    std::lock_guard lock(mutex_);
    RaiseReset();
    // During a callback the blocks may still be in use, so they wait in deferred_ until the method
    // that made the call swaps them out.
    std::vector<QueuedBlock>& dest = callRunning_ ? deferred_ : now;
    for (const QueuedBlock& b : queue_) dest.push_back(b);
    queue_.clear();
    ++flushCount_;
    if (freeResources) {
      resources_ = false;
      delayBytes_ = 0;
    }
    lastTimeValid_ = false;
    tailTime_ = 0;
    draining_ = false;
    tailLeft_ = 0;
  }
  GiveBack(now);
}

void DelayQueue::StartOfStream() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) RaiseReset();
}

}  // namespace vp::aeq

// The queue, drain tail and flush logic of the audio effect transform, apart
// from the transform's media objects. Every arriving block is queued and
// announced to the application's callback; every output request lets the
// application fill the oldest queued block in place; after a drain the
// application writes its effect tail into up to one second of silence.
//
// Locking: one lock guards the state; a second one serialises the calls into
// the application, which may wait (for the audio engine's buffer-end event).
// The state lock is never held across such a call, so a flush or drain from
// another thread never waits for the callback: blocks it takes out of the
// queue meanwhile are given back once the call has returned.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "media/audio/audio_effect_state.h"
#include "platform/core/hresult.h"

namespace vp::aeq {

// The parts of an audio media type the transform looks at.
struct AudioFormat {
  std::uint32_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t bitsPerSample = 0;
  std::uint32_t blockAlign = 0;
  std::uint32_t avgBytesPerSecond = 0;
};

// The type check after major type and subtype: 1 or 2 channels of 32-bit
// samples, consistent alignment and byte rate. MF_E_INVALIDMEDIATYPE otherwise.
HRESULT CheckAudioFormat(const AudioFormat& format);

// One queued input buffer; `token` is the owner's sample and locked buffer.
struct QueuedBlock {
  void* token = nullptr;
  std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  std::int64_t time = 0;
  std::uint32_t timeValid = 0;
};

// Where a tail chunk is written: a buffer the owner supplies or creates.
struct TailBuffer {
  std::uint8_t* data = nullptr;
  std::uint32_t maxLength = 0;
};

struct OutputResult {
  bool tail = false;
  QueuedBlock block;             // !tail: the processed block, now the caller's
  std::uint32_t tailBytes = 0;   // tail: bytes written into the tail buffer
  bool timeValid = false;        // tail: time and duration are set
  std::int64_t time = 0;
  std::int64_t duration = 0;
  bool incomplete = false;       // tail: more tail follows
};

class DelayQueue {
 public:
  // Gives a block back to its owner (unlock its buffer, release it).
  using ReleaseFn = std::function<void(const QueuedBlock&)>;
  // Provides the buffer for the next tail chunk of `wanted` bytes.
  using TailBufferFn = std::function<HRESULT(std::uint32_t wanted, TailBuffer* buffer)>;

  explicit DelayQueue(ReleaseFn release);
  ~DelayQueue();
  DelayQueue(const DelayQueue&) = delete;
  DelayQueue& operator=(const DelayQueue&) = delete;

  // The application's block; null: blocks pass through untouched, no tail.
  void SetHook(AudioEffectHook* hook);
  AudioEffectHook* Hook() const;

  // The negotiated format of one stream (null clears it). Refused while a call
  // into the application runs or while draining.
  HRESULT SetStreamFormat(bool input, const AudioFormat* format, bool testOnly);
  bool InputSet() const;
  bool OutputSet() const;
  bool Draining() const;
  bool HasQueued() const;
  std::uint32_t TailBytesLeft() const;
  // Bytes of the drain tail (0 until streaming resources exist).
  std::uint32_t DelayBytes() const;

  // Streaming resources: the length of the drain tail from the format.
  HRESULT AllocateStreamingResources();

  // Queues a locked block and announces it. On failure nothing is kept: the
  // caller still owns the block.
  HRESULT QueueInput(const QueuedBlock& block);

  // Hands out the oldest block after the application filled it, or a tail
  // chunk while draining with an empty queue. MF_E_TRANSFORM_NEED_MORE_INPUT
  // when there is nothing, when the application asked for more input (the
  // block stays queued) or when a flush came during the call.
  HRESULT ProduceOutput(const TailBufferFn& tailBuffer, OutputResult* result);

  void Drain();
  // Empties the queue and raises the application's reset flag; keeps (and
  // re-silences) or drops the tail resources.
  void Flush(bool freeResources);
  // A start of stream with nothing queued also asks the application to reset.
  void StartOfStream();

 private:
  void RaiseReset();
  void GiveBack(std::vector<QueuedBlock>& blocks);
  HRESULT CallApplication(AudioBlockMessage& message);

  ReleaseFn release_;
  mutable std::mutex mutex_;
  std::mutex callMutex_;
  AudioEffectHook* hook_ = nullptr;
  AudioFormat format_{};
  bool haveFormat_ = false;
  bool inputSet_ = false;
  bool outputSet_ = false;
  std::deque<QueuedBlock> queue_;
  std::vector<QueuedBlock> deferred_;  // flushed while a call was running
  bool callRunning_ = false;
  std::uint64_t flushCount_ = 0;
  std::uint32_t delayBytes_ = 0;
  bool resources_ = false;
  bool draining_ = false;
  std::uint32_t tailLeft_ = 0;
  bool lastTimeValid_ = false;
  std::int64_t tailTime_ = 0;
};

}  // namespace vp::aeq

#include "platform/audio/output_paced.h"

#include <algorithm>

namespace vp::audio {

PacedOutput::PacedOutput(IClock* clock, bool untimed) : clock_(clock), untimed_(untimed) {}

PacedOutput::~PacedOutput() {
  // Derived sinks close themselves first; this only stops a thread left running.
  Stop();
}

HRESULT PacedOutput::Open(const AudioFormat& requested, PullCallback pull) {
  if (open_) return E_NOT_VALID_STATE;
  if (!pull) return E_INVALIDARG;
  if (requested.sampleRate < 1000 || requested.sampleRate > 384000 || requested.channels < 1 ||
      requested.channels > 8)
    return E_INVALIDARG;
  format_ = requested;
  pull_ = std::move(pull);
  played_ = 0;
  HRESULT hr = OnOpen();
  if (FAILED(hr)) {
    pull_ = nullptr;
    return hr;
  }
  open_ = true;
  return S_OK;
}

HRESULT PacedOutput::Start() {
  if (!open_) return E_NOT_VALID_STATE;
  if (running_) return S_OK;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return S_OK;
}

void PacedOutput::Stop() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PacedOutput::Close() {
  Stop();
  if (!open_) return;
  OnClose();
  open_ = false;
  pull_ = nullptr;
}

HRESULT PacedOutput::RenderOffline(std::size_t frames) {
  if (!open_) return E_NOT_VALID_STATE;
  if (running_) return E_ILLEGAL_METHOD_CALL;
  const std::size_t quantum = static_cast<std::size_t>(format_.sampleRate / 100);
  while (frames > 0) {
    std::size_t n = std::min(frames, quantum);
    PullBlock(n);
    frames -= n;
  }
  return S_OK;
}

void PacedOutput::PullBlock(std::size_t frames) {
  std::lock_guard<std::mutex> lock(pullMutex_);
  block_.assign(frames * static_cast<std::size_t>(format_.channels), 0.0f);
  pull_(block_.data(), frames);
  Write(block_.data(), frames);
  played_ += frames;
}

void PacedOutput::Run() {
  const std::size_t quantum = static_cast<std::size_t>(format_.sampleRate / 100);
  const Duration step = std::chrono::milliseconds(10);
  IClock& clock = clock_ ? *clock_ : DefaultClock();
  Duration next = clock.Now();
  while (running_) {
    PullBlock(quantum);
    if (untimed_) {
      std::this_thread::yield();
      continue;
    }
    next += step;
    std::unique_lock<std::mutex> lock(wakeMutex_);
    for (;;) {
      if (!running_) break;
      Duration now = clock.Now();
      if (now >= next) {
        if (now - next > std::chrono::milliseconds(200)) next = now;  // fell far behind: no catch-up burst
        break;
      }
      // A virtual clock moves only when a test advances it, so it is looked at
      // again every millisecond; Stop wakes the wait at once either way.
      Duration wait = clock.IsVirtual() ? Duration(std::chrono::milliseconds(1)) : next - now;
      wake_.wait_for(lock, wait);
    }
  }
}

}  // namespace vp::audio

#include "platform/audio/output_paced.h"

#include <algorithm>

namespace vp::audio {

PacedOutput::PacedOutput(IClock* clock, bool untimed) : clock_(clock), untimed_(untimed) {}

PacedOutput::~PacedOutput() {
  // Derived sinks close themselves first; this only stops a thread left running.
  Stop();
}

HRESULT PacedOutput::Open(const AudioFormat& requested, PullCallback pull) {
  if (!pull) return OpenCounted(requested, nullptr);
  return OpenCounted(requested, [pull = std::move(pull)](float* out, std::size_t frames) {
    pull(out, frames);
    return frames;
  });
}

HRESULT PacedOutput::OpenCounted(const AudioFormat& requested, CountedPullCallback pull) {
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

bool PacedOutput::PullMayWait() const {
  if (untimed_) return false;
  const IClock& clock = clock_ ? *clock_ : DefaultClock();
  return !clock.IsVirtual();
}

void PacedOutput::WriteSilence(std::size_t frames) {
  std::lock_guard<std::mutex> lock(pullMutex_);
  const std::size_t quantum = static_cast<std::size_t>(format_.sampleRate / 100);
  block_.assign(quantum * static_cast<std::size_t>(format_.channels), 0.0f);
  while (frames > 0) {
    const std::size_t n = std::min(frames, quantum);
    Write(block_.data(), n);
    played_ += n;
    frames -= n;
  }
}

std::size_t PacedOutput::PullBlock(std::size_t frames) {
  std::lock_guard<std::mutex> lock(pullMutex_);
  block_.assign(frames * static_cast<std::size_t>(format_.channels), 0.0f);
  const std::size_t delivered = pull_(block_.data(), frames);
  Write(block_.data(), frames);
  played_ += frames;
  return delivered;
}

void PacedOutput::Run() {
  const std::size_t quantum = static_cast<std::size_t>(format_.sampleRate / 100);
  const Duration step = std::chrono::milliseconds(10);
  IClock& clock = clock_ ? *clock_ : DefaultClock();
  const bool mayWait = PullMayWait();
  Duration next = clock.Now();
  while (running_) {
    const Duration before = mayWait ? clock.Now() : Duration{};
    const std::size_t delivered = PullBlock(quantum);
    if (untimed_) {
      std::this_thread::yield();
      continue;
    }
    if (mayWait) {
      // A pull that slept and gave nothing (the source paused) stands for the
      // time it slept: that much silence, and the pace starts again from now. A
      // pull that was only slow catches up as before.
      const Duration now = clock.Now();
      const Duration slept = now - before;
      if (delivered == 0 && slept >= 2 * step) {
        const auto frames = static_cast<std::size_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(slept).count() * format_.sampleRate / 1000000);
        WriteSilence(frames >= quantum ? frames - quantum : 0);
        next = now;
        continue;
      }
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

/*
 * Passes clipboard, language, launch and speech requests to the platform layer, converting between
 * wide text and UTF-8 on the way. One QoSysUtil object, created at first use, serves the process.
 * Clipboard reads run as tasks: one form hands the text to a callback, the other blocks its caller
 * until the task signals or the wait ends.
 */
#include "services/sys_util.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/task.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/speech/speech.h"
#include "platform/system/system.h"

namespace vp {

QoSysUtil* GetSysUtil() {
  static QoSysUtil util;
  return &util;
}

int QoSysUtil::SetClipboardText(const wchar_t* text) {
  if (text) sys::SetClipboardText(WideToUtf8(text));
  return 0;
}

// onText is not called when the clipboard has no text. The pointer it receives is valid only
// during the call.
void QoSysUtil::GetClipboardText(std::function<void(const wchar_t*, int)> onText) {
  RunTask([onText = std::move(onText)] {
    auto t = sys::GetClipboardText();
    if (!t || !onText) return;
    std::wstring w = Utf8ToWide(*t);
    try {
      onText(w.c_str(), static_cast<int>(w.size()));
    } catch (...) {
    }
  });
}

int QoSysUtil::GetClipboardTextSync(wchar_t* buffer, int* length) {
  // Each call has its own state: text that arrives after the wait has ended is
  // dropped with it and never reaches the caller's buffer.
  struct Call {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool hasText = false;
    std::wstring text;
  };
  // The task holds its own reference, because this function can return at the time-out while the
  // task still runs.
  auto call = std::make_shared<Call>();
  RunTask([call] {
    auto t = sys::GetClipboardText();
    std::lock_guard<std::mutex> l(call->m);
    if (t) {
      call->hasText = true;
      call->text = Utf8ToWide(*t);
    }
    call->done = true;
    call->cv.notify_all();
  });
  std::unique_lock<std::mutex> l(call->m);
  // Testing done covers spurious wake-ups and a task that finished before the wait began.
  if (!call->cv.wait_for(l, std::chrono::milliseconds(5000), [&] { return call->done; })) return -2;
  if (!call->hasText) return 0;  // no text offered: buffer and length untouched
  if (call->text.empty() || !buffer || !length) return -2;
  const int capacity = *length;
  if (capacity > 0) {
    // With capacity 8 and 12 characters, n is 7, the zero goes to buffer[7] and *length becomes
    // 12, which tells the caller the text was cut.
    const std::size_t n = std::min<std::size_t>(call->text.size(), static_cast<std::size_t>(capacity) - 1);
    std::copy_n(call->text.data(), n, buffer);
    buffer[n] = L'\0';
  }
  *length = static_cast<int>(call->text.size());
  return 0;
}

int QoSysUtil::CopyImageFileToClipboard(const wchar_t*) { return 0; }  // no image clipboard on this platform

void QoSysUtil::PasteClipboardBitmap(std::function<void(int, int, int, const unsigned char*)>) {}

bool QoSysUtil::PasteClipboardStorageItems(std::function<void(const wchar_t*)>) { return false; }

// The result points to one static buffer, which the next call overwrites. An override shorter than
// two characters is ignored.
const wchar_t* QoSysUtil::GetPreferredUILanguage() {
  static wchar_t buffer[256];
  std::wstring tag = languageOverride.size() >= 2 ? languageOverride : Utf8ToWide(sys::PreferredLanguages().front());
  if (tag.size() > 255) tag.resize(255);
  std::copy(tag.begin(), tag.end(), buffer);
  buffer[tag.size()] = L'\0';
  return buffer;
}

int QoSysUtil::CapturePhoto() {
  TraceLine("camera capture: not available");
  return 0;
}

int QoSysUtil::LaunchUri(std::wstring uri) { return SUCCEEDED(sys::LaunchUri(WideToUtf8(uri))) ? 0 : -1; }

int QoSysUtil::LaunchFile(const wchar_t* path, const wchar_t*, const wchar_t*) {
  if (!path) return -1;
  std::wstring p = path;
  std::replace(p.begin(), p.end(), L'\\', L'/');
  return SUCCEEDED(sys::LaunchFile(WideToUtf8(p))) ? 0 : -1;
}

void QoSysUtil::Wait(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void SpeakText(std::wstring text) {
  try {
    // One speaker serves all calls. If its construction throws, the static stays uninitialized and
    // the next call tries again.
    static speech::Speaker speaker;
    speaker.Speak(WideToUtf8(text));
  } catch (...) {
    TraceLine("speech: could not start");
  }
}

}  // namespace vp

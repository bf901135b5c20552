// System utilities for the engine and the in-engine interface: clipboard text,
// the preferred interface language, launching URIs and files, and a wait.
#pragma once
#include <functional>
#include <string>

namespace vp {

class IQoSysUtil {
 public:
  virtual int SetClipboardText(const wchar_t* text) = 0;
  virtual void GetClipboardText(std::function<void(const wchar_t*, int)> onText) = 0;
  virtual int GetClipboardTextSync(wchar_t* buffer, int* length) = 0;
  virtual int CopyImageFileToClipboard(const wchar_t* path) = 0;
  virtual void PasteClipboardBitmap(std::function<void(int, int, int, const unsigned char*)> onBitmap) = 0;
  virtual bool PasteClipboardStorageItems(std::function<void(const wchar_t*)> onFile) = 0;
  virtual const wchar_t* GetPreferredUILanguage() = 0;
  virtual int CapturePhoto() = 0;
  virtual int LaunchUri(std::wstring uri) = 0;
  virtual int LaunchFile(const wchar_t* path, const wchar_t* displayName, const wchar_t* packageFamilyName) = 0;
  virtual void Wait(unsigned ms) = 0;
  virtual int Reserved() = 0;

 protected:
  ~IQoSysUtil() = default;
};

class QoSysUtil final : public IQoSysUtil {
 public:
  int SetClipboardText(const wchar_t* text) override;
  void GetClipboardText(std::function<void(const wchar_t*, int)> onText) override;
  // 0 and the text (cut to capacity - 1 plus a zero, full length in *length), 0
  // untouched when the clipboard holds no text, -2 for an empty text or a time-out.
  int GetClipboardTextSync(wchar_t* buffer, int* length) override;
  int CopyImageFileToClipboard(const wchar_t* path) override;
  void PasteClipboardBitmap(std::function<void(int, int, int, const unsigned char*)> onBitmap) override;
  bool PasteClipboardStorageItems(std::function<void(const wchar_t*)> onFile) override;
  const wchar_t* GetPreferredUILanguage() override;
  int CapturePhoto() override;  // no camera here: reports "not available" and returns 0
  int LaunchUri(std::wstring uri) override;
  int LaunchFile(const wchar_t* path, const wchar_t* displayName, const wchar_t* packageFamilyName) override;
  void Wait(unsigned ms) override;
  int Reserved() override { return -1; }

  std::function<void(const std::wstring&)> OnPhotoCaptured;
  // The application's primary language override (empty: none).
  std::wstring languageOverride;
};

QoSysUtil* GetSysUtil();

// Reads the text aloud; a newer call cuts the earlier speech. Returns at once.
void SpeakText(std::wstring text);

}  // namespace vp

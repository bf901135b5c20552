// UcFrameCapture: saves frames of the playing video as PNG pictures. While a
// capture runs, the video effect library offers every processed frame to the
// panel's frame hook (on its worker thread); one frame per rate interval of
// media time is read back and written, by a pool task, into "Snapshots of
// Videos" in the Pictures library. The status line names the last picture; the
// folder opens in the file manager with that picture selected.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls/common/base_dialog.h"
#include "platform/core/dispatcher.h"
#include "platform/storage/storage_file.h"
#include "platform/ui/controls.h"
#include "platform/ui/text.h"
#include "services/image_helpers.h"
#include "appshared/page_neighbours.h"

struct ID3D11Texture2D;
struct VideoEffectParams;

namespace Quenda {

// Reads a frame texture back through a staging copy on its own device
// (first array slice, top mip; BGRA or RGBA formats).
class D3D11TextureCapture final : public ITextureCapture {
 public:
  explicit D3D11TextureCapture(ID3D11Texture2D* texture) : texture_(texture) {}
  HRESULT CaptureBgra(CapturedImage& out) override;

 private:
  ID3D11Texture2D* texture_;
};

// The process-wide capture state: one capture at a time in the process.
struct FrameCaptureState {
  static constexpr std::int64_t kStartTime = -1'000'000'000;  // 100 s before zero
  std::atomic<std::int64_t> lastCaptureTime{kStartTime};
  std::atomic<double> captureRate{0.0};
  // Decides on a frame's sample time (100-ns units) and, when kept, makes it
  // the last capture time. A time before the last kept one (a seek backwards)
  // is kept and restarts the interval there. Rate 0 (or less) keeps nothing.
  bool Offer(std::int64_t sampleTime);
};
FrameCaptureState& ProcessFrameCapture();

// The writer behind the panel: shared with the frame hook, free of UI.
class FrameCaptureSink : public std::enable_shared_from_this<FrameCaptureSink> {
 public:
  // Encoding and writing run on `writer`; the status goes to `ui`.
  FrameCaptureSink(vp::Dispatcher& ui, vp::IExecutor& writer) : ui_(ui), writer_(writer) {}

  // The frame hook's body (video worker thread, under the library's lock):
  // a kept frame is read back here, then encoded and written on the writer.
  void OnFrame(ID3D11Texture2D* texture, std::int64_t sampleTime);
  // As OnFrame, for a frame already read back (the hook's second half).
  void Write(CapturedImage image);

  void SetFolder(vp::Ref<vp::StorageFolder> folder);
  vp::Ref<vp::StorageFolder> Folder() const;
  vp::Ref<vp::StorageFile> LastFile() const;
  // Runs on the UI thread with each written file's name.
  std::function<void(const std::wstring& name)> onWritten;

 private:
  vp::Dispatcher& ui_;
  vp::IExecutor& writer_;
  mutable std::mutex m_;
  vp::Ref<vp::StorageFolder> folder_;
  vp::Ref<vp::StorageFile> lastFile_;
};

class UcFrameCapture : public UcBaseDialog, public IFrameCapture {
 public:
  static constexpr const wchar_t* kFolderName = L"Snapshots of Videos";
  static constexpr double kDefaultRate = 1, kMaxRate = 30;

  // params: the page's video effect block (GetVideoEffectParams()); writer:
  // where pictures are encoded and written (the process thread pool). The
  // snapshot folder is opened asynchronously (continuation on `ui`).
  static vp::Ref<UcFrameCapture> Create(vp::Dispatcher& ui, VideoEffectParams& params, vp::IExecutor* writer = nullptr);
  UcFrameCapture(vp::Dispatcher& ui, VideoEffectParams& params, vp::IExecutor* writer);
  ~UcFrameCapture() override;

  // Showing or hiding never stops a running capture.
  void SetShown(bool shown) override { UcBaseDialog::SetShown(shown); }
  void Close() { SetShown(false); }
  // The start button: the slider's rate, the hook installed once, the flag set.
  void StartCapture();
  // The hook flag cleared (the stop button also opens the folder).
  void StopCapture() override;
  void OpenSnapshotFolder() override;
  bool SequenceCaptureRunning() const override;
  // A new media: the next frame is kept whatever its time; the flag stays.
  void ClearSequenceCapture() override;

  // "cSnapshot" + year month day hour minute second (two digits each, the
  // year as is) + milliseconds + ".png", in the process's local time zone.
  static std::wstring SnapshotName(std::chrono::system_clock::time_point now);
  // The wall clock of the names (tests install their own; empty: the system's).
  static std::function<std::chrono::system_clock::time_point()>& WallClock();
  // How the folder is opened (empty: LaunchFolder; tests record the calls).
  using FolderLauncher = std::function<HRESULT(const std::filesystem::path& folder,
                                               const std::vector<std::filesystem::path>& select)>;
  static FolderLauncher& Launcher();

  FrameCaptureSink& Sink() const { return *sink_; }
  vp::ui::Slider& RateSlider() const { return *rate_; }
  vp::ui::TextBlock& StatusText() const { return *status_; }
  vp::ui::Button& StartButton() const { return *start_; }
  vp::ui::Button& StopButton() const { return *stop_; }
  vp::ui::Button& OpenFolderButton() const { return *open_; }
  vp::ui::Button& CloseButton() const { return *close_; }

 private:
  vp::Dispatcher& ui_;
  VideoEffectParams& params_;
  std::shared_ptr<FrameCaptureSink> sink_;
  vp::Ref<vp::ui::Slider> rate_;
  vp::Ref<vp::ui::TextBlock> status_;
  vp::Ref<vp::ui::Button> start_, stop_, open_, close_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Quenda

/*
 * Reads video frames back from the GPU and saves them as PNG files at a chosen rate. StartCapture
 * stores the rate in the process-wide state and installs a hook; a frame reaching that hook passes
 * through Offer, CaptureBgra and Write, which posts the encoding and file work to an executor. The
 * hook and the posted tasks own the sink, so it can finish its work after the panel has gone. The
 * sink's mutex guards the folder and the last file, which are used from different threads. A
 * written file is reported on the UI thread through onWritten.
 */
#include "controls/dialogs/frame_capture.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "library/ui/folder_launch.h"
#include "media/ui/panel_style.h"
#include "platform/core/threadpool.h"
#include "platform/core/trace.h"
#include "platform/gfx/d3d11.h"
#include "plugins/common/video_effect_params.h"
#include "services/ui_services.h"
#include "appshared/localized.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

// ---- read-back

HRESULT D3D11TextureCapture::CaptureBgra(CapturedImage& out) {
  // The caller's image is not touched until the staging copy is mapped, so a failure leaves it as
  // it was.
  if (!texture_) return E_POINTER;
  D3D11_TEXTURE2D_DESC d{};
  texture_->GetDesc(&d);
  const bool bgra = d.Format == DXGI_FORMAT_B8G8R8A8_UNORM || d.Format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB ||
                    d.Format == DXGI_FORMAT_B8G8R8X8_UNORM;
  const bool rgba = d.Format == DXGI_FORMAT_R8G8B8A8_UNORM || d.Format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
  // Both accepted families have four bytes per pixel, which the row arithmetic below relies on.
  if (!bgra && !rgba) return E_NOTIMPL;
  if (d.Width == 0 || d.Height == 0) return E_FAIL;
  vp::ComPtr<ID3D11Device> device;
  texture_->GetDevice(device.GetAddressOf());
  if (!device) return E_FAIL;
  vp::ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(context.GetAddressOf());
  if (!context) return E_FAIL;

  // The copy keeps the source's size and format, as CopySubresourceRegion needs, while the rest is
  // reset to what a CPU-readable staging texture allows: no bind flags, one mip, one slice.
  D3D11_TEXTURE2D_DESC s = d;
  s.MipLevels = 1;
  s.ArraySize = 1;
  s.SampleDesc = {1, 0};
  s.Usage = D3D11_USAGE_STAGING;
  s.BindFlags = 0;
  s.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  s.MiscFlags = 0;
  vp::ComPtr<ID3D11Texture2D> staging;
  HRESULT hr = device->CreateTexture2D(&s, nullptr, staging.GetAddressOf());
  if (FAILED(hr)) return hr;
  context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, texture_, 0, nullptr);
  D3D11_MAPPED_SUBRESOURCE m{};
  // Without the do-not-wait flag, Map blocks until the GPU has finished the copy, so the calling
  // thread waits here.
  if (FAILED(hr = context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m))) return hr;
  out.width = d.Width;
  out.height = d.Height;
  const std::size_t row = std::size_t(d.Width) * 4;
  out.bgra.resize(row * d.Height);
  for (std::uint32_t y = 0; y < d.Height; ++y) {
    std::uint8_t* dst = &out.bgra[row * y];
    // Rows are copied one at a time because RowPitch may exceed the pixel data: a 1366-pixel row
    // has 5464 bytes, but the next could start at 5632. The result is tightly packed.
    std::memcpy(dst, static_cast<const std::uint8_t*>(m.pData) + std::size_t(m.RowPitch) * y, row);
    // Swapping bytes 0 and 2 turns RGBA into BGRA: 10, 20, 30, 255 becomes 30, 20, 10, 255.
    if (rgba)
      for (std::size_t x = 0; x < row; x += 4) std::swap(dst[x], dst[x + 2]);
    // The X byte has no defined content, so it is made opaque; otherwise it would be taken for
    // alpha.
    if (d.Format == DXGI_FORMAT_B8G8R8X8_UNORM)
      for (std::size_t x = 3; x < row; x += 4) dst[x] = 255;
  }
  context->Unmap(staging.Get(), 0);
  return S_OK;
}

namespace {
// A frame already read back, handed to the encoder.
class HeldImage final : public ITextureCapture {
 public:
  // Holds only a reference, so the image must outlive this object; in Write the task's shared
  // pointer sees to that.
  explicit HeldImage(CapturedImage& image) : image_(image) {}
  HRESULT CaptureBgra(CapturedImage& out) override {
    // The pixels are moved out rather than copied, so one held image serves one call.
    out = std::move(image_);
    return out.bgra.empty() ? E_FAIL : S_OK;
  }

 private:
  CapturedImage& image_;
};
}  // namespace

// ---- capture state

bool FrameCaptureState::Offer(std::int64_t sampleTime) {
  const double rate = captureRate.load();
  // Written as a negation so that a NaN rate is refused along with zero and negative ones.
  if (!(rate > 0)) return false;
  const std::int64_t last = lastCaptureTime.load();
  // The interval is 10,000,000 / rate units. At rate 2 with a last time of 0, a frame at 4,999,999
  // is dropped and one at 5,000,000 is kept.
  if (sampleTime >= last && 10'000'000.0 / rate > static_cast<double>(sampleTime - last)) return false;
  // Only kept frames move the time, so the next interval runs from the frame actually kept, not
  // from a fixed grid.
  lastCaptureTime.store(sampleTime);
  return true;
}

FrameCaptureState& ProcessFrameCapture() {
  static FrameCaptureState state;
  return state;
}

// ---- sink

void FrameCaptureSink::SetFolder(Ref<vp::StorageFolder> folder) {
  std::lock_guard lock(m_);
  folder_ = std::move(folder);
}
Ref<vp::StorageFolder> FrameCaptureSink::Folder() const {
  std::lock_guard lock(m_);
  return folder_;
}
Ref<vp::StorageFile> FrameCaptureSink::LastFile() const {
  std::lock_guard lock(m_);
  return lastFile_;
}

// The rate test comes first because the read-back is the costly part. A frame that passes Offer
// uses up its interval even if reading it back fails.
void FrameCaptureSink::OnFrame(ID3D11Texture2D* texture, std::int64_t sampleTime) {
  if (!ProcessFrameCapture().Offer(sampleTime)) return;
  CapturedImage image;
  D3D11TextureCapture capture(texture);
  if (FAILED(capture.CaptureBgra(image))) return;
  Write(std::move(image));
}

void FrameCaptureSink::Write(CapturedImage image) {
  // The name is taken when the frame is kept, so that it tells that moment.
  const std::wstring name = UcFrameCapture::SnapshotName(
      UcFrameCapture::WallClock() ? UcFrameCapture::WallClock()() : std::chrono::system_clock::now());
  // The task owns the sink, which must therefore already be held by a shared pointer, as the
  // panel's constructor arranges.
  auto self = shared_from_this();
  auto held = std::make_shared<CapturedImage>(std::move(image));
  writer_.Post([self, held, name] {
    HeldImage source(*held);
    ImageBlob png;
    if (FAILED(SaveTextureImageFile(&source, png, L".png"))) return;
    auto folder = self->Folder();
    if (!folder) return;  // the folder did not open: nothing is written
    Ref<vp::StorageFile> file;
    try {
      // Two frames whose names fall on the same millisecond both survive, since the second gets a
      // new name instead of replacing the first.
      file = folder->CreateFile(name, vp::CreationCollisionOption::GenerateUniqueName);
    } catch (...) {
      return;
    }
    {
      std::lock_guard lock(self->m_);
      self->lastFile_ = file;
    }
    std::ofstream out(file->Path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Closing comes before the test because buffered bytes may fail only when flushed; a failure
    // to open, write or close then reports no file.
    out.close();
    if (!out) return;
    const std::wstring written = file->Name();
    RunOnUIThread(&self->ui_, [self, written] {
      if (self->onWritten) self->onWritten(written);
    });
  });
}

// ---- panel

std::function<std::chrono::system_clock::time_point()>& UcFrameCapture::WallClock() {
  static std::function<std::chrono::system_clock::time_point()> clock;
  return clock;
}

UcFrameCapture::FolderLauncher& UcFrameCapture::Launcher() {
  static FolderLauncher launcher;
  return launcher;
}

// The milliseconds follow the seconds without padding: 45 ms after 14:07:09 the name ends in
// "14070945.png".
std::wstring UcFrameCapture::SnapshotName(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // A time before the epoch leaves a negative remainder; -1 becomes 999, which keeps the value in
  // 0..999.
  if (ms < 0) ms += 1000;
  char buf[101];
  std::snprintf(buf, sizeof buf, "cSnapshot%02d%02d%02d%02d%02d%02d%d.png", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
  return std::wstring(buf, buf + std::strlen(buf));
}

// The callback is set here because a weak pointer to the panel needs the finished Ref. The sink
// may outlive the panel, and a late report then finds nothing to update.
Ref<UcFrameCapture> UcFrameCapture::Create(vp::Dispatcher& ui, VideoEffectParams& params, vp::IExecutor* writer) {
  auto panel = vp::MakeRef<UcFrameCapture>(ui, params, writer);
  std::weak_ptr<UcFrameCapture> weak = panel;
  panel->sink_->onWritten = [weak](const std::wstring& name) {
    if (auto p = weak.lock()) p->status_->SetText(L"Snapshot captured: " + name);
  };
  return panel;
}

UcFrameCapture::UcFrameCapture(vp::Dispatcher& ui, VideoEffectParams& params, vp::IExecutor* writer)
    : ui_(ui), params_(params),
      sink_(std::make_shared<FrameCaptureSink>(ui, writer ? *writer : vp::ThreadPool::Default())) {
  SetName(L"UcFrameCapture");
  SetHorizontalAlignment(HorizontalAlignment::Right);
  SetVerticalAlignment(VerticalAlignment::Top);
  SetMargin(Thickness(0, 48, 16, 0));
  auto card = vp::MakeRef<Grid>();
  card->SetBackground(kPanelBackground);
  card->SetMinWidth(340);
  auto root = vp::MakeRef<StackPanel>();
  root->SetMargin(Thickness(16, 12));
  root->SetSpacing(8);
  auto header = vp::MakeRef<Grid>();
  header->ColumnDefinitions() = {ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Auto()}};
  header->Children().Append(PanelTitle(GetLocalizedString(L"fcTitle")));
  close_ = PanelButton(L"\u2715");
  close_->SetName(L"btnClose");
  Grid::SetColumn(close_.get(), 1);
  header->Children().Append(close_);
  root->Children().Append(header);
  root->Children().Append(PanelText(GetLocalizedString(L"fcRate")));
  rate_ = vp::MakeRef<Slider>();
  rate_->SetName(L"slRate");
  rate_->SetMinimum(0);
  rate_->SetMaximum(kMaxRate);
  // The slider can be set to 0, at which Offer keeps no frame although the hook is on.
  rate_->StepFrequency = 0.5;
  rate_->SetValue(kDefaultRate);
  root->Children().Append(rate_);
  auto buttons = vp::MakeRef<StackPanel>();
  buttons->SetOrientation(Orientation::Horizontal);
  buttons->SetSpacing(8);
  start_ = PanelButton(GetLocalizedString(L"fcStart"));
  start_->SetName(L"btnStart");
  stop_ = PanelButton(GetLocalizedString(L"fcStop"));
  stop_->SetName(L"btnStop");
  open_ = PanelButton(GetLocalizedString(L"fcOpen"));
  open_->SetName(L"btnOpenFolder");
  for (auto* b : {start_.get(), stop_.get(), open_.get()}) buttons->Children().Append(b->shared_from_this());
  root->Children().Append(buttons);
  status_ = PanelText(L"", 12);
  status_->SetName(L"tbStatus");
  status_->Style.Wrapping = TextWrapping::Wrap;
  root->Children().Append(status_);
  card->Children().Append(root);
  SetContent(card);

  close_->Click.Add([this](UIElement*, RoutedEventArgs&) { Close(); });
  start_->Click.Add([this](UIElement*, RoutedEventArgs&) { StartCapture(); });
  stop_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    StopCapture();
    OpenSnapshotFolder();
  });
  open_->Click.Add([this](UIElement*, RoutedEventArgs&) { OpenSnapshotFolder(); });

  // The snapshot folder, kept when the call completes; a failure leaves none.
  std::weak_ptr<FrameCaptureSink> sink = sink_;
  // The library lookup can throw at once, the folder opening only later, from Get in the
  // continuation. Both are traced, and without a folder Write creates no file.
  try {
    auto pictures = vp::KnownFolders::PicturesLibrary();
    if (pictures)
      pictures->CreateFolderAsync(kFolderName, vp::CreationCollisionOption::OpenIfExists)
          .Then(&ui_, [sink](vp::Task<Ref<vp::StorageFolder>> t) {
            Ref<vp::StorageFolder> folder;
            try {
              folder = t.Get();
            } catch (const std::exception& e) {
              vp::TraceF("frame capture: the snapshot folder did not open: %s", e.what());
            }
            if (auto s = sink.lock()) s->SetFolder(folder);
          });
  } catch (const std::exception& e) {
    vp::TraceF("frame capture: no Pictures library: %s", e.what());
  }
}

UcFrameCapture::~UcFrameCapture() = default;

void UcFrameCapture::StartCapture() {
  auto& state = ProcessFrameCapture();
  // The rate is read once per start, so moving the slider during a capture has no effect until the
  // next start.
  state.captureRate.store(rate_->Value());
  {
    std::lock_guard lock(params_.changedLock);
    if (!params_.frameHook) {
      // The hook holds the writer, never the panel: it outlives any page.
      std::shared_ptr<FrameCaptureSink> sink = sink_;
      params_.frameHook = [sink](ID3D11Texture2D*& texture, std::uint32_t&, std::uint32_t&, std::int64_t& time) {
        sink->OnFrame(texture, time);
      };
    }
    // The flag is a plain integer in the shared block, hence the atomic_ref. It is raised after
    // the hook is in place, under the same lock.
    std::atomic_ref<std::uint32_t>(params_.frameHookOn).store(1);
  }
  // The first frame must pass whatever the interval: at rate 1, time 0 lies 1,000,000,000 units
  // after this start value, against 10,000,000 needed.
  state.lastCaptureTime.store(FrameCaptureState::kStartTime);
}

// Only the flag is cleared. The hook stays installed for the next start, and pictures already
// posted are still written.
void UcFrameCapture::StopCapture() {
  std::lock_guard lock(params_.changedLock);
  std::atomic_ref<std::uint32_t>(params_.frameHookOn).store(0);
}

bool UcFrameCapture::SequenceCaptureRunning() const {
  return std::atomic_ref<std::uint32_t>(params_.frameHookOn).load() != 0;
}

void UcFrameCapture::ClearSequenceCapture() {
  ProcessFrameCapture().lastCaptureTime.store(FrameCaptureState::kStartTime);
}

void UcFrameCapture::OpenSnapshotFolder() {
  auto folder = sink_->Folder();
  if (!folder) return;
  std::vector<std::filesystem::path> select;
  // Before the first picture the selection is passed on empty.
  if (auto last = sink_->LastFile()) select.push_back(last->Path());
  const HRESULT hr = Launcher() ? Launcher()(folder->Path(), select) : LaunchFolder(folder->Path(), select);
  if (FAILED(hr)) vp::TraceF("frame capture: the snapshot folder could not be opened");
}

}  // namespace Quenda

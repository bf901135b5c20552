// Joins a window to the graphics layer: the window's GL context becomes the
// graphics layer's context, and the layer's compositor draws the window's three
// layers (video, panel, UI) and presents them.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/com.h"
#include "platform/core/sync.h"
#include "platform/gfx/compositor.h"
#include "platform/gfx/d3d11.h"
#include "platform/gfx/gl_context.h"
#include "platform/media/video_frame.h"
#include "platform/window/ui_layer.h"

namespace vp::window {

class AppWindow;

// The GL context of an SDL window offered to the graphics layer.
std::unique_ptr<gfx::IGlContextProvider> CreateWindowGlContext(AppWindow& window);

// How the video layer fits the picture into the player element.
enum class VideoStretch {
  Uniform,        // the whole picture, aspect kept, bars around it (letterbox)
  Fill,           // the picture stretched over the whole element
  UniformToFill,  // aspect kept, the element covered: what passes its edges is cut off
  None,           // the picture at its own size, centred, cut off at the element's edges
};

// Where the player element is and how it shows its picture.
struct VideoPlacement {
  // The element's rectangle in window pixels; width or height 0: the whole window.
  int x = 0, y = 0, width = 0, height = 0;
  VideoStretch stretch = VideoStretch::Uniform;
  // The element's render transform: a mirror is a scale of -1 about the
  // element's centre. The picture never leaves the element's rectangle.
  bool mirrorX = false, mirrorY = false;

  bool operator==(const VideoPlacement&) const = default;
};

// The video layer's rectangle and render transform for a picture of
// pictureWidth x pictureHeight (display pixels, aspect applied) in an output of
// outputWidth x outputHeight: dest is the fitted rectangle, matrix the transform
// about the element's centre, clip the element's rectangle.
// The same fitting lays out the background picture (uniform to fill over its rectangle).
struct VideoLayout {
  D3D11_RECT dest{};
  DXGI_MATRIX_3X2_F matrix;
  D3D11_RECT clip{};
};
VideoLayout LayOutVideo(const VideoPlacement& placement, int outputWidth, int outputHeight, double pictureWidth,
                        double pictureHeight);

// IWindowCompositor on the graphics layer's compositor, for one window.
//
// The compositor's device lives on the window's GL context, which only the GUI
// thread may use. Devices made afterwards stay on the headless context, so a
// scene can render on its own worker thread; its panel reaches the window
// through SetPanelSource: each frame the panel shows is copied into its mailbox
// by its renderer and taken, the newest one, whenever the window composes.
class GfxWindowCompositor final : public IWindowCompositor {
 public:
  // Creates a device on the window's context and installs itself as the
  // window's compositor. Check Ok() / Error().
  explicit GfxWindowCompositor(AppWindow& window);
  ~GfxWindowCompositor() override;

  bool Ok() const { return compositor_ != nullptr; }
  const std::string& Error() const { return error_; }
  ID3D11Device* Device() const { return device_.Get(); }
  // For the video and panel layers (set them on the GUI thread).
  gfx::Compositor* Layers() const { return compositor_.get(); }
  // The last composed frame, row 0 the top (premultiplied BGRA).
  HRESULT ReadBack(std::vector<std::uint8_t>* bgra, UINT* width, UINT* height);

  // The panel drawn between the video and the UI, at (x, y) of the window: a
  // chain of any device, read under lock (the lock its renderer presents under;
  // null: none). A null chain hides the panel. GUI thread.
  void SetPanelSource(IDXGISwapChain1* chain, int x, int y, vp::CriticalSection* lock);
  // Panel frames copied into the window so far.
  std::uint64_t PanelFramesCopied() const { return panelCopies_; }

  // The player's video output (MediaPlayer::SetVideoSink). It keeps the newest
  // picture it is given (any thread); Compose uploads it into the video layer
  // when a new one came, so a frame without news costs nothing. Its Clear (or
  // ClearVideo) leaves the layer black. The sink lives as long as this object:
  // take it off the player before destroying the compositor.
  media::IVideoSink* VideoSink() { return &sink_; }
  // Where the picture goes (GUI thread); applied at the next Compose.
  void SetVideoPlacement(const VideoPlacement& placement);
  const VideoPlacement& GetVideoPlacement() const { return placement_; }
  // Drops the picture now (GUI thread).
  void ClearVideo();
  // Distinct pictures uploaded into the video layer so far.
  std::uint64_t VideoFramesShown() const { return videoShown_; }

  // The background beneath the video: premultiplied BGRA rows (null: none),
  // drawn uniform to fill over the rectangle (width or height 0: the whole
  // window). GUI thread. False when the picture cannot be made a texture.
  bool SetBackground(const std::uint8_t* bgra, int width, int height, int stride, const VideoPlacement& where = {});
  bool HasBackground() const { return backgroundView_ != nullptr; }

  void Resize(int width, int height) override;
  void Compose(const IUiLayer& ui) override;
  bool NeedsFrame() const override;

 private:
  void CopyPanelFrame();
  void UpdateVideo();
  bool UploadPlanes(const media::VideoFrame& f);
  bool UploadBgra(const media::VideoFrame& f);
  void DropVideoTextures();
  void PlaceVideo();
  void PlaceBackground();

  // Keeps the newest picture for the GUI thread.
  class FrameSink final : public media::IVideoSink {
   public:
    void PresentFrame(const Ref<media::VideoFrame>& frame) override;
    void Clear() override;
    // A picture not taken yet is dropped, so nothing changed since the last Take.
    void Withdraw() override;
    // The picture when it changed since `seen` (null after a Clear); false when nothing changed.
    // One taker: the compositor on the GUI thread.
    bool Take(std::uint64_t* seen, Ref<media::VideoFrame>* frame);
    bool ChangedSince(std::uint64_t seen) const { return changes_.load(std::memory_order_acquire) != seen; }

   private:
    std::mutex m_;
    Ref<media::VideoFrame> frame_;
    std::atomic<std::uint64_t> changes_{0};
    std::uint64_t taken_ = 0;  // changes_ at the last Take
  };
  AppWindow& window_;
  std::unique_ptr<gfx::IGlContextProvider> context_;
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> immediate_;
  std::unique_ptr<gfx::Compositor> compositor_;
  std::string error_;
  // The panel source and its copy on this device.
  ComPtr<IDXGISwapChain1> panelSource_;
  vp::CriticalSection* panelLock_ = nullptr;
  int panelX_ = 0, panelY_ = 0;
  std::uint64_t panelSeen_ = 0;
  bool frameWanted_ = true;  // the next Compose is due whatever the UI layer says
  ComPtr<IDXGISwapChain1> panelMirror_;  // on this device
  gfx::PanelPixels panelFrame_;          // the frame taken from the source's mailbox
  std::uint64_t panelCopies_ = 0;
  // The UI layer's size as last uploaded, and its damage of this frame.
  UINT uiWidth_ = 0, uiHeight_ = 0;
  std::vector<D3D11_RECT> uiRects_;
  std::vector<gfx::BackdropBlur> uiBlurs_;
  std::uint64_t composed_ = 0;
  // The video layer.
  FrameSink sink_;
  std::uint64_t sinkSeen_ = 0;
  VideoPlacement placement_;
  bool placementDirty_ = false;
  int outputWidth_ = 0, outputHeight_ = 0;
  // The picture as BGRA (converted on the CPU when it comes in another
  // format), or, for I420 and NV12, as its luma and its interleaved chroma
  // (UV) that the compositor converts as it draws; only one of the two is kept.
  ComPtr<ID3D11Texture2D> videoTexture_;
  ComPtr<ID3D11ShaderResourceView> videoView_;
  bool planar_ = false;
  bool deepPlanes_ = false;  // the plane textures hold 16-bit samples
  std::string colourName_;   // the colour conversion of the last picture (traced when it changes)
  ComPtr<ID3D11Texture2D> planeTextures_[2];
  ComPtr<ID3D11ShaderResourceView> planeViews_[2];
  gfx::VideoPlanes planes_;  // the views are planeViews_'
  int videoWidth_ = 0, videoHeight_ = 0;
  double videoAspect_ = 1.0;  // display width / height of the picture
  bool videoOn_ = false;
  std::vector<std::uint8_t> videoPixels_;
  std::vector<std::uint8_t> chromaPixels_;  // I420's chroma, interleaved
  std::uint64_t videoShown_ = 0;
  // The time of the last picture taken, and of one that does not follow it (a
  // seek's, a new file's first) until it is on the screen (-1: none).
  media::TimeSpan lastPictureTime_ = -1;
  media::TimeSpan jumpPicture_ = -1;
  // The background layer.
  ComPtr<ID3D11ShaderResourceView> backgroundView_;
  int backgroundWidth_ = 0, backgroundHeight_ = 0;
  VideoPlacement backgroundPlace_;
};

}  // namespace vp::window

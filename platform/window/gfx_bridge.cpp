/*
 * Builds the window's picture out of a background, the video, a panel and the UI layer, on a
 * graphics device made on the window's own GL context. Video frames arrive in FrameSink and panel
 * frames in the panel's mailbox; both wake the GUI loop and are told apart from old ones by
 * counters. NeedsFrame compares those counters and the dirty flags, and Compose takes the newest
 * of each source, uploads it and presents. Pixels and placement are handled apart: a move or
 * resize marks the placement dirty, and the next UpdateVideo lays the existing texture out again.
 */
#include "platform/window/gfx_bridge.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/core/trace.h"
#include "platform/gfx/gfx.h"
#include "platform/window/window.h"

namespace vp::window {
namespace {

// Owns its GL context and deletes it, but only borrows the window, which must outlive it.
class WindowSharedContext final : public gfx::IGlSharedContext {
 public:
  WindowSharedContext(SDL_Window* w, SDL_GLContext c) : w_(w), c_(c) {}
  ~WindowSharedContext() override { SDL_GL_DeleteContext(c_); }
  bool MakeCurrent() override { return SDL_GL_MakeCurrent(w_, c_) == 0; }
  void ReleaseCurrent() override { SDL_GL_MakeCurrent(w_, nullptr); }

 private:
  SDL_Window* w_;
  SDL_GLContext c_;
};

// Borrows both the window and its context and destroys neither, so it must not be used after the
// window is gone.
class WindowGlContext final : public gfx::IGlContextProvider {
 public:
  WindowGlContext(SDL_Window* w, SDL_GLContext c) : w_(w), c_(c) {}
  bool MakeCurrent() override {
    // The graphics layer makes its headless contexts current without SDL
    // knowing: SDL's idea of the current context is reset first, so that this
    // really binds the window's context.
    SDL_GL_MakeCurrent(w_, nullptr);
    return SDL_GL_MakeCurrent(w_, c_) == 0;
  }
  void ReleaseCurrent() override { SDL_GL_MakeCurrent(w_, nullptr); }
  bool SwapBuffers() override {
    // SDL reports no result for a swap, hence the fixed true.
    SDL_GL_SwapWindow(w_);
    return true;
  }
  void SetSwapInterval(int interval) override { SDL_GL_SetSwapInterval(interval); }
  void DrawableSize(int* width, int* height) override { SDL_GL_GetDrawableSize(w_, width, height); }
  std::unique_ptr<gfx::IGlSharedContext> CreateSharedContext() override {
    // a shared context is made while the main one is current, then the caller's state is restored
    SDL_Window* prevWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext prev = SDL_GL_GetCurrentContext();
    if (SDL_GL_MakeCurrent(w_, c_) != 0) return nullptr;
    // SDL shares with whatever context is current, so the main one was bound just above. The
    // attribute is global to SDL and is set back right after the creation; otherwise contexts made
    // later elsewhere would join this share group too.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext shared = SDL_GL_CreateContext(w_);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    // SDL leaves a new context current, so the caller's is bound again, and before the null test
    // so that a failed creation restores it as well.
    SDL_GL_MakeCurrent(prevWindow, prev);
    if (!shared) return nullptr;
    return std::make_unique<WindowSharedContext>(w_, shared);
  }

 private:
  SDL_Window* w_;
  SDL_GLContext c_;
};

// A picture the compositor samples: one level, no render target.
D3D11_TEXTURE2D_DESC PictureDesc(int width, int height, DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM) {
  D3D11_TEXTURE2D_DESC d{};
  d.Width = static_cast<UINT>(width);
  d.Height = static_cast<UINT>(height);
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = format;
  d.SampleDesc.Count = 1;
  // Default usage lets UpdateSubresource rewrite the same texture frame after frame.
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  return d;
}

}  // namespace

std::unique_ptr<gfx::IGlContextProvider> CreateWindowGlContext(AppWindow& window) {
  if (!window.Handle() || !window.GLContext()) return nullptr;
  return std::make_unique<WindowGlContext>(window.Handle(), static_cast<SDL_GLContext>(window.GLContext()));
}

// Each failure returns with the reason in error_ and compositor_ still null; Compose, UpdateVideo
// and NeedsFrame test for that and do nothing.
GfxWindowCompositor::GfxWindowCompositor(AppWindow& window) : window_(window) {
  context_ = CreateWindowGlContext(window);
  if (!context_) {
    error_ = "the window has no GL context";
    return;
  }
  // Only this device is made on the window's context: the window's context
  // cannot be shared with threads that start later, so every other device
  // stays headless (see SetPanelSource).
  gfx::SetContextProvider(context_.get());
  D3D_FEATURE_LEVEL level{};
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                 device_.ReleaseAndGetAddressOf(), &level, immediate_.ReleaseAndGetAddressOf());
  // Reset before the result is looked at, so a failed creation does not leave the provider
  // installed for devices made later.
  gfx::SetContextProvider(nullptr);
  if (FAILED(hr)) {
    error_ = "no graphics device on the window's context: " + HrHex(hr);
    return;
  }
  int w = 0, h = 0;
  context_->DrawableSize(&w, &h);
  // The drawable size is in pixels and can be larger than the window's size on a scaled display,
  // so the window's own numbers serve only when SDL gives none.
  if (w <= 0 || h <= 0) {
    w = window.Width();
    h = window.Height();
  }
  outputWidth_ = w;
  outputHeight_ = h;
  compositor_ = gfx::Compositor::Create(device_.Get(), static_cast<UINT>(w), static_cast<UINT>(h));
  if (!compositor_) {
    error_ = "the compositor could not be created";
    return;
  }
  // Registered last, so the window never holds a compositor whose setup failed.
  window.SetCompositor(this);
}

GfxWindowCompositor::~GfxWindowCompositor() {
  // The window lets go first, so it cannot call into an object being taken apart. Then each layer
  // is detached before its views and textures are released, and the compositor goes before the
  // device it was made from.
  if (compositor_) window_.SetCompositor(nullptr);
  if (compositor_) compositor_->SetPanel(nullptr, 0, 0);
  if (compositor_) compositor_->SetVideo(nullptr, nullptr);
  if (compositor_) compositor_->SetBackground(nullptr, nullptr, nullptr);
  backgroundView_.Reset();
  DropVideoTextures();
  panelMirror_.Reset();
  {
    // A default-made unique_lock holds nothing, so a panel without a lock takes the same path.
    std::unique_lock<vp::CriticalSection> g;
    if (panelLock_) g = std::unique_lock<vp::CriticalSection>(*panelLock_);
    if (panelSource_) gfx::WatchPanel(panelSource_.Get(), nullptr);
    panelSource_.Reset();
  }
  if (compositor_)
    TraceF("window compositor: %llu frames composed, %llu pictures shown, %llu panel frames",
           static_cast<unsigned long long>(composed_), static_cast<unsigned long long>(videoShown_),
           static_cast<unsigned long long>(panelCopies_));
  compositor_.reset();
  immediate_.Reset();
  device_.Reset();
}

// The lock is kept as a bare pointer and must stay alive until another source, or null, has been
// set. A null chain detaches the panel. Repeating the current values does nothing, so callers may
// pass them again without causing a new frame.
void GfxWindowCompositor::SetPanelSource(IDXGISwapChain1* chain, int x, int y, vp::CriticalSection* lock) {
  if (chain == panelSource_.Get() && lock == panelLock_ && x == panelX_ && y == panelY_) return;
  {
    // The old source's objects go under the lock its renderer uses.
    std::unique_lock<vp::CriticalSection> g;
    if (panelLock_) g = std::unique_lock<vp::CriticalSection>(*panelLock_);
    if (panelSource_) gfx::WatchPanel(panelSource_.Get(), nullptr);
    panelSource_.Reset();
  }
  panelSource_ = chain;
  // Without a chain the lock is forgotten too, since its owner may now destroy it.
  panelLock_ = chain ? lock : nullptr;
  if (chain) {
    // Each frame the panel shows lands in its mailbox and wakes the GUI loop.
    std::unique_lock<vp::CriticalSection> g;
    if (panelLock_) g = std::unique_lock<vp::CriticalSection>(*panelLock_);
    gfx::WatchPanel(chain, &AppWindow::WakeUp);
  }
  panelX_ = x;
  panelY_ = y;
  // Zero makes CopyPanelFrame take the newest frame again even when only the position changed, as
  // that is where x and y reach the compositor. When one chain replaces another, the mirror keeps
  // showing the old panel until the new one has a frame to take.
  panelSeen_ = 0;
  frameWanted_ = true;
  if (!chain && compositor_) {
    compositor_->HoldShownFrame();  // the last frame shown keeps its panel
    compositor_->SetPanel(nullptr, 0, 0);
    panelMirror_.Reset();
  }
}

// The panel's pixels are copied into a mirror swap chain on this device, and the compositor
// samples the mirror instead of the panel's own chain.
void GfxWindowCompositor::CopyPanelFrame() {
  if (!panelSource_ || !compositor_) return;
  // The newest frame the panel showed, from its mailbox: no wait for its renderer.
  if (!gfx::TakePanelPixels(panelSource_.Get(), panelSeen_, &panelFrame_)) return;
  // Counted as seen before the copy, so after a failure below the next attempt comes with the
  // panel's next frame and not with each compose.
  panelSeen_ = panelFrame_.presents;
  const UINT width = panelFrame_.width, height = panelFrame_.height;
  const bool premultiplied = panelFrame_.premultiplied;
  const DXGI_MATRIX_3X2_F matrix = panelFrame_.matrix;
  DXGI_SWAP_CHAIN_DESC1 md{};
  if (panelMirror_) panelMirror_->GetDesc1(&md);
  bool wantPremultiplied = premultiplied;
  if (!panelMirror_ || md.Width != width || md.Height != height ||
      (md.AlphaMode == DXGI_ALPHA_MODE_PREMULTIPLIED) != wantPremultiplied) {
    // The mirror has a fixed size and alpha mode, so a change of either needs a new one. The
    // compositor drops the old mirror before it is released.
    compositor_->SetPanel(nullptr, 0, 0);
    panelMirror_.Reset();
    ComPtr<IDXGIFactory2> factory;
    if (FAILED(CreateDXGIFactory1(IidOf<IDXGIFactory2>(), reinterpret_cast<void**>(factory.GetAddressOf())))) return;
    DXGI_SWAP_CHAIN_DESC1 cd{};
    cd.Width = width;
    cd.Height = height;
    cd.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    cd.SampleDesc.Count = 1;
    cd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    cd.BufferCount = 2;
    cd.Scaling = DXGI_SCALING_STRETCH;
    cd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    // The alpha mode tells the compositor whether the panel is blended over the video or covers it
    // as opaque.
    cd.AlphaMode = wantPremultiplied ? DXGI_ALPHA_MODE_PREMULTIPLIED : DXGI_ALPHA_MODE_IGNORE;
    if (FAILED(factory->CreateSwapChainForComposition(device_.Get(), &cd, nullptr, panelMirror_.GetAddressOf()))) {
      panelMirror_.Reset();
      return;
    }
  }
  {
    ComPtr<ID3D11Texture2D> back;
    if (FAILED(panelMirror_->GetBuffer(0, IidOf<ID3D11Texture2D>(), reinterpret_cast<void**>(back.GetAddressOf()))))
      return;
    immediate_->UpdateSubresource(back.Get(), 0, nullptr, panelFrame_.bgra.data(), width * 4, 0);
  }
  // Set with every frame, because the panel's transform can change while its size and the mirror
  // stay the same.
  panelMirror_->SetMatrixTransform(&matrix);
  if (FAILED(panelMirror_->Present(0, 0))) return;
  compositor_->SetPanel(panelMirror_.Get(), panelX_, panelY_);
  ++panelCopies_;
}

// A zero or negative size, or one the compositor refuses, leaves the last output size in force.
// The video is laid out again by the next UpdateVideo through the dirty flag; the background has
// no such flag and is placed here.
void GfxWindowCompositor::Resize(int width, int height) {
  if (compositor_ && width > 0 && height > 0 &&
      SUCCEEDED(compositor_->SetOutputSize(static_cast<UINT>(width), static_cast<UINT>(height)))) {
    outputWidth_ = width;
    outputHeight_ = height;
    placementDirty_ = true;
    PlaceBackground();
  }
  frameWanted_ = true;
}

// ---- video layer ----------------------------------------------------------------

VideoLayout LayOutVideo(const VideoPlacement& p, int outputWidth, int outputHeight, double pictureWidth,
                        double pictureHeight) {
  // An element without a size stands for the whole output.
  double ex = p.x, ey = p.y, ew = p.width, eh = p.height;
  if (p.width <= 0 || p.height <= 0) ex = 0, ey = 0, ew = outputWidth, eh = outputHeight;
  double fx = ex, fy = ey, fw = ew, fh = eh;
  if (p.stretch != VideoStretch::Fill && pictureWidth > 0 && pictureHeight > 0) {
    // Centred in the element: all of it (uniform), covering it (uniform to
    // fill) or at its own size (none); the clip cuts off what passes the edges.
    double scale = 1.0;
    // For a 1920x1080 picture in an 800x600 element at 0,0 the ratios are 0.417 and 0.556. Uniform
    // takes the smaller: 800x450, moved down by 75. UniformToFill takes the larger: about
    // 1066.67x600, starting at x = -133.33.
    if (p.stretch == VideoStretch::Uniform) scale = std::min(ew / pictureWidth, eh / pictureHeight);
    if (p.stretch == VideoStretch::UniformToFill) scale = std::max(ew / pictureWidth, eh / pictureHeight);
    fw = pictureWidth * scale;
    fh = pictureHeight * scale;
    fx = ex + (ew - fw) / 2;
    fy = ey + (eh - fh) / 2;
  }
  VideoLayout l;
  // Edges are rounded, not sizes, so rectangles that share an edge meet without a gap. The x range
  // -133.33 to 933.33 becomes -133 to 933, which is 1066 wide although the width alone would round
  // to 1067.
  l.dest = {static_cast<INT>(std::lround(fx)), static_cast<INT>(std::lround(fy)),
            static_cast<INT>(std::lround(fx + fw)), static_cast<INT>(std::lround(fy + fh))};
  l.clip = {static_cast<INT>(std::lround(ex)), static_cast<INT>(std::lround(ey)),
            static_cast<INT>(std::lround(ex + ew)), static_cast<INT>(std::lround(ey + eh))};
  // The render transform about the element's centre: x' = c + s (x - c).
  // (A zoom or a move of the element's picture goes into these four values.)
  const double cx = (l.clip.left + l.clip.right) / 2.0, cy = (l.clip.top + l.clip.bottom) / 2.0;
  // With a clip from 0 to 800 the centre is 400; mirrored, _11 is -1 and _31 is 800, so x = 100
  // lands on 700. Unmirrored, both offsets are 0 and the matrix changes nothing.
  const double sx = p.mirrorX ? -1.0 : 1.0, sy = p.mirrorY ? -1.0 : 1.0;
  l.matrix._11 = static_cast<FLOAT>(sx);
  l.matrix._22 = static_cast<FLOAT>(sy);
  l.matrix._31 = static_cast<FLOAT>(cx - sx * cx);
  l.matrix._32 = static_cast<FLOAT>(cy - sy * cy);
  return l;
}

// Keeps only the newest frame: one not yet taken is replaced, so a slow window skips pictures and
// does not queue them. Frame and counter change under one lock, so Take sees them as a pair, and
// the wake-up comes after the unlock so that the woken thread need not wait for it.
void GfxWindowCompositor::FrameSink::PresentFrame(const Ref<media::VideoFrame>& frame) {
  if (!frame) return;
  {
    std::lock_guard<std::mutex> g(m_);
    frame_ = frame;
    ++changes_;
  }
  AppWindow::WakeUp();
}

// A null frame with a raised counter is itself a message: Take returns true with null, and
// UpdateVideo switches the layer off.
void GfxWindowCompositor::FrameSink::Clear() {
  {
    std::lock_guard<std::mutex> g(m_);
    frame_ = nullptr;
    ++changes_;
  }
  AppWindow::WakeUp();
}

// Takes back a frame that was presented but not yet taken, by making the sink look unchanged. With
// taken_ at 7 a present gives 8, and this sets 7 again, so a reader that has seen 7 finds nothing
// new. A frame already taken is left alone.
void GfxWindowCompositor::FrameSink::Withdraw() {
  std::lock_guard<std::mutex> g(m_);
  // A Clear waiting to be taken stays: the layer is still to go black.
  if (!frame_ || changes_.load() == taken_) return;
  frame_ = nullptr;
  changes_.store(taken_, std::memory_order_release);
}

// The caller keeps its own counter in seen. True means something changed, which may be a null
// frame after Clear. The sink keeps its reference to the frame after the take, and taken_ is noted
// so that Withdraw knows what has been handed out.
bool GfxWindowCompositor::FrameSink::Take(std::uint64_t* seen, Ref<media::VideoFrame>* frame) {
  if (changes_.load(std::memory_order_acquire) == *seen) return false;  // the common case: no lock
  std::lock_guard<std::mutex> g(m_);
  if (changes_.load() == *seen) return false;  // withdrawn meanwhile
  *seen = taken_ = changes_.load();
  *frame = frame_;
  return true;
}

// Only marks the change; UpdateVideo applies it. While no video is on, the mark waits for the
// first picture and NeedsFrame does not count it.
void GfxWindowCompositor::SetVideoPlacement(const VideoPlacement& placement) {
  if (placement == placement_) return;
  placement_ = placement;
  placementDirty_ = true;
}

void GfxWindowCompositor::ClearVideo() {
  // As in SetPanelSource, the hold comes before the layer is taken away.
  if (compositor_) compositor_->HoldShownFrame();
  sink_.Clear();
  // Takes the Clear at once, so the layer is already off when this returns and not only at the
  // next Compose.
  UpdateVideo();
  frameWanted_ = true;
}

void GfxWindowCompositor::UpdateVideo() {
  if (!compositor_) return;
  Ref<media::VideoFrame> f;
  if (sink_.Take(&sinkSeen_, &f)) {
    // An empty frame switches the layer off but keeps the textures, so playback that resumes at
    // the same size need not make them again.
    if (!f || f->Width <= 0 || f->Height <= 0) {
      compositor_->SetVideo(nullptr, nullptr);
      videoOn_ = false;
      return;
    }
    // I420, NV12 and their 10-bit forms go up as their planes, BGRA as it is;
    // other formats are converted first.
    if (!UploadPlanes(*f) && !UploadBgra(*f)) return;
    if (f->Format != media::FramePixelFormat::BGRA) {
      std::string colour = f->Conversion().name;
      // Traced only when the conversion's name changes, not for every frame.
      if (colour != colourName_) {
        colourName_ = std::move(colour);
        TraceF("video: colour %s (%s)", colourName_.c_str(), planar_ ? "shader" : "converted");
      }
    }
    const media::MediaRatio par = f->PixelAspectRatio;
    // A 720x576 picture with 16:15 pixels gives 1.25 * 1.0667 = 1.333, so PlaceVideo lays it out
    // as 768x576. A ratio with a zero or negative part counts as square pixels.
    videoAspect_ = static_cast<double>(f->Width) / f->Height;
    if (par.Numerator > 0 && par.Denominator > 0) videoAspect_ *= static_cast<double>(par.Numerator) / par.Denominator;
    videoOn_ = true;
    ++videoShown_;
    // The first picture, a step back in time or a leap of more than a second marks a jump; Compose
    // traces its time once the picture has really been presented.
    if (lastPictureTime_ < 0 || f->Time < lastPictureTime_ || f->Time - lastPictureTime_ > media::kTicksPerSecond)
      jumpPicture_ = f->Time;
    lastPictureTime_ = f->Time;
    // A new frame can bring another size, aspect or kind of texture, and the upload may have
    // detached the layer, so each one is placed again.
    placementDirty_ = true;
  }
  if (placementDirty_ && videoOn_) PlaceVideo();
}

// The caller must have taken the video off the compositor first, since planes_ holds bare pointers
// to the views released here. The zero size makes the next upload build new textures.
void GfxWindowCompositor::DropVideoTextures() {
  videoView_.Reset();
  videoTexture_.Reset();
  for (auto& v : planeViews_) v.Reset();
  for (auto& t : planeTextures_) t.Reset();
  planes_ = {};
  planar_ = false;
  deepPlanes_ = false;
  // Swapping with an empty vector gives the memory back, which clear() would not.
  std::vector<std::uint8_t>().swap(videoPixels_);
  std::vector<std::uint8_t>().swap(chromaPixels_);
  videoWidth_ = videoHeight_ = 0;
}

// False sends UpdateVideo on to UploadBgra: the format has no planes for the shader, the planes
// are unusable or the textures could not be made.
bool GfxWindowCompositor::UploadPlanes(const media::VideoFrame& f) {
  using media::FramePixelFormat;
  const bool p010 = f.Format == FramePixelFormat::P010, i010 = f.Format == FramePixelFormat::I420P10;
  const bool semi = f.Format == FramePixelFormat::NV12 || p010;
  if (f.Format != FramePixelFormat::I420 && !semi && !i010) return false;
  const bool deep = p010 || i010;
  const int bytes = deep ? 2 : 1;
  // Chroma has half the size, rounded up: a 5x3 picture has 3x2 chroma samples.
  const int w = f.Width, h = f.Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  // A stride shorter than its row is refused, as the upload would mix rows or read past the plane.
  // Interleaved chroma needs twice the samples: a 1920 wide P010 row holds 960 pairs of 2-byte
  // values, 3840 bytes.
  if (!f.Planes[0] || f.Strides[0] < w * bytes || !f.Planes[1] || f.Strides[1] < cw * bytes * (semi ? 2 : 1)) return false;
  if (!semi && (!f.Planes[2] || f.Strides[2] < cw * bytes)) return false;
  // Luma, and the chroma as one two-channel plane: NV12's and P010's as they
  // come, I420's two planes interleaved here, so the shader filters one chroma
  // read a pixel. 16-bit samples go up as they are.
  if (!planar_ || deepPlanes_ != deep || videoWidth_ != w || videoHeight_ != h) {
    // Textures are reused while size, depth and kind stay the same. Otherwise the compositor lets
    // go of the old views before they are released.
    compositor_->SetVideo(nullptr, nullptr);
    videoOn_ = false;
    DropVideoTextures();
    const int widths[2] = {w, cw}, heights[2] = {h, ch};
    const DXGI_FORMAT formats[2] = {deep ? DXGI_FORMAT_R16_UNORM : DXGI_FORMAT_R8_UNORM,
                                    deep ? DXGI_FORMAT_R16G16_UNORM : DXGI_FORMAT_R8G8_UNORM};
    for (int i = 0; i < 2; ++i) {
      const D3D11_TEXTURE2D_DESC d = PictureDesc(widths[i], heights[i], formats[i]);
      if (FAILED(device_->CreateTexture2D(&d, nullptr, planeTextures_[i].GetAddressOf())) ||
          FAILED(device_->CreateShaderResourceView(planeTextures_[i].Get(), nullptr, planeViews_[i].GetAddressOf()))) {
        TraceF("window compositor: no video plane textures of %dx%d; the picture is converted instead", w, h);
        DropVideoTextures();
        return false;
      }
    }
    planar_ = true;
    deepPlanes_ = deep;
    videoWidth_ = w;
    videoHeight_ = h;
    // Bare pointers; planeViews_ owns the views. There is no separate cr view because cb carries
    // both channels.
    planes_.luma = planeViews_[0].Get();
    planes_.cb = planeViews_[1].Get();
    planes_.cr = nullptr;
    planes_.width = w;
    planes_.height = h;
    // The chroma plane covers a column and a row more than an odd picture.
    planes_.chromaScale[0] = static_cast<float>(w) / static_cast<float>(2 * cw);
    // With 1081 rows ch is 541 and the scale is 1081/1082, which keeps the extra half row out of
    // the picture; an even height gives exactly 1.
    planes_.chromaScale[1] = static_cast<float>(h) / static_cast<float>(2 * ch);
  }
  // The frame's colour conversion, for texels read as 0..1: 10-bit samples in
  // the low bits of a word (I420P10) or in its high bits (P010) to 8-bit codes.
  const media::ColourConversion conv = f.Conversion();
  // Both 10-bit layouts end on the same scale. Code 940 is stored as 940 in I420P10, and 940 / (4
  // * 255) = 0.9216; P010 stores it as 940 * 64 = 60160, and 60160 / (256 * 255) = 0.9216. That is
  // 235 / 255, what the 8-bit code 235 reads as.
  const float unit = i010 ? 65535.0f / (4.0f * 255.0f) : p010 ? 65535.0f / (256.0f * 255.0f) : 1.0f;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) planes_.toRgb[i][j] = conv.toRgb[i][j] * unit;
    // The fourth column is an offset and is not multiplied by a texel, so it takes no unit.
    planes_.toRgb[i][3] = conv.toRgb[i][3];
  }
  // Copied for every frame, not just with new textures, since the colour conversion can change
  // while the size stays.
  planes_.tone = static_cast<int>(conv.tone);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) planes_.gamut[i][j] = conv.gamut[i][j];
  planes_.sourcePeakPq = conv.sourcePeakPq;
  planes_.targetPeakPq = conv.targetPeakPq;
  planes_.white = conv.white;
  immediate_->UpdateSubresource(planeTextures_[0].Get(), 0, nullptr, f.Planes[0], static_cast<UINT>(f.Strides[0]), 0);
  if (semi) {
    immediate_->UpdateSubresource(planeTextures_[1].Get(), 0, nullptr, f.Planes[1], static_cast<UINT>(f.Strides[1]), 0);
    return true;
  }
  // Bytes of one cb and cr pair: 2 for 8-bit samples, 4 for 10-bit ones. The interleaved rows have
  // no padding, so the upload's pitch is cw * pair.
  const std::size_t pair = static_cast<std::size_t>(bytes) * 2;
  chromaPixels_.resize(static_cast<std::size_t>(cw) * ch * pair);
  std::uint8_t* out = chromaPixels_.data();
  for (int y = 0; y < ch; ++y) {
    // The two planes may have different strides, so each row start is computed from its own. The
    // cb sample goes first, the order NV12 and P010 already have, so one shader serves them all.
    const std::uint8_t* cb = f.Planes[1] + static_cast<std::ptrdiff_t>(y) * f.Strides[1];
    const std::uint8_t* cr = f.Planes[2] + static_cast<std::ptrdiff_t>(y) * f.Strides[2];
    if (!deep) {
      for (int x = 0; x < cw; ++x) {
        *out++ = cb[x];
        *out++ = cr[x];
      }
    } else {
      // Whole 2-byte samples are moved by memcpy, which asks for no alignment of the planes.
      for (int x = 0; x < cw; ++x, out += 4) {
        std::memcpy(out, cb + 2 * x, 2);
        std::memcpy(out + 2, cr + 2 * x, 2);
      }
    }
  }
  immediate_->UpdateSubresource(planeTextures_[1].Get(), 0, nullptr, chromaPixels_.data(),
                                static_cast<UINT>(static_cast<std::size_t>(cw) * pair), 0);
  return true;
}

// Takes whatever UploadPlanes turned down, BGRA included. The stored size is shared by both kinds
// of texture, so planar_ is tested too: a planar picture of equal size must not pass for a fitting
// BGRA texture.
bool GfxWindowCompositor::UploadBgra(const media::VideoFrame& f) {
  if (planar_ || !videoTexture_ || videoWidth_ != f.Width || videoHeight_ != f.Height) {
    compositor_->SetVideo(nullptr, nullptr);
    videoOn_ = false;
    DropVideoTextures();
    const D3D11_TEXTURE2D_DESC d = PictureDesc(f.Width, f.Height);
    if (FAILED(device_->CreateTexture2D(&d, nullptr, videoTexture_.GetAddressOf())) ||
        FAILED(device_->CreateShaderResourceView(videoTexture_.Get(), nullptr, videoView_.GetAddressOf()))) {
      TraceF("window compositor: no video texture of %dx%d", f.Width, f.Height);
      DropVideoTextures();
      return false;
    }
    videoWidth_ = f.Width;
    videoHeight_ = f.Height;
  }
  const void* rows = nullptr;
  UINT pitch = 0;
  // BGRA rows go up straight from the frame with their own stride; everything else is converted
  // into a buffer that is kept between frames.
  if (f.Format == media::FramePixelFormat::BGRA && f.Planes[0] && f.Strides[0] >= f.Width * 4) {
    rows = f.Planes[0];
    pitch = static_cast<UINT>(f.Strides[0]);
  } else {
    videoPixels_.resize(static_cast<std::size_t>(f.Width) * f.Height * 4);
    // On a failed conversion UpdateVideo stops: an earlier picture in the same texture stays up,
    // while after a rebuild the layer stays off until a frame succeeds.
    if (!f.ConvertToBgra(videoPixels_.data(), f.Width * 4)) return false;
    rows = videoPixels_.data();
    pitch = static_cast<UINT>(f.Width) * 4;
  }
  immediate_->UpdateSubresource(videoTexture_.Get(), 0, nullptr, rows, pitch, 0);
  return true;
}

void GfxWindowCompositor::PlaceVideo() {
  // Called only while videoOn_ is set, so either the planes or videoView_ hold a picture.
  placementDirty_ = false;
  // The picture's display size: its rows at the pixels' aspect.
  VideoLayout l = LayOutVideo(placement_, outputWidth_, outputHeight_, videoHeight_ * videoAspect_, videoHeight_);
  if (planar_) compositor_->SetVideoPlanes(&planes_, &l.dest);
  else compositor_->SetVideo(videoView_.Get(), &l.dest);
  // The mirroring is in the matrix and the cut at the element's edges in the clip; the destination
  // alone would show an oversized picture in full.
  compositor_->SetVideoTransform(&l.matrix, &l.clip);
}

// Null pixels remove the background and count as success. Pixels with a bad size or stride return
// false, and the old background is gone in that case too. The texture gets its own copy of the
// pixels, so the caller may free them afterwards.
bool GfxWindowCompositor::SetBackground(const std::uint8_t* bgra, int width, int height, int stride,
                                        const VideoPlacement& where) {
  if (!compositor_) return false;
  frameWanted_ = true;
  backgroundView_.Reset();
  compositor_->SetBackground(nullptr, nullptr, nullptr);
  if (!bgra || width <= 0 || height <= 0 || stride < width * 4) return bgra == nullptr;
  const D3D11_TEXTURE2D_DESC d = PictureDesc(width, height);
  D3D11_SUBRESOURCE_DATA data{bgra, static_cast<UINT>(stride), 0};
  ComPtr<ID3D11Texture2D> texture;
  if (FAILED(device_->CreateTexture2D(&d, &data, texture.GetAddressOf())) ||
      FAILED(device_->CreateShaderResourceView(texture.Get(), nullptr, backgroundView_.GetAddressOf()))) {
    TraceF("window compositor: no background texture of %dx%d", width, height);
    backgroundView_.Reset();
    return false;
  }
  backgroundWidth_ = width;
  backgroundHeight_ = height;
  backgroundPlace_ = where;
  // Whatever the caller asked for, a background covers its place and is not mirrored.
  backgroundPlace_.stretch = VideoStretch::UniformToFill;
  backgroundPlace_.mirrorX = backgroundPlace_.mirrorY = false;
  PlaceBackground();
  return true;
}

void GfxWindowCompositor::PlaceBackground() {
  if (!backgroundView_) return;
  const VideoLayout l = LayOutVideo(backgroundPlace_, outputWidth_, outputHeight_, backgroundWidth_, backgroundHeight_);
  // The layout's matrix is left out: with mirroring off it changes nothing.
  compositor_->SetBackground(backgroundView_.Get(), &l.dest, &l.clip);
}

// Takes no lock of its own and copies nothing, so it is cheap to ask often.
bool GfxWindowCompositor::NeedsFrame() const {
  if (!compositor_) return false;
  if (frameWanted_ || (placementDirty_ && videoOn_) || sink_.ChangedSince(sinkSeen_)) return true;
  if (!panelSource_) return false;
  const std::uint64_t shown = gfx::PanelPixelsPresented(panelSource_.Get());
  // A count of 0 means the panel has not shown anything yet, so there is nothing to fetch.
  return shown != 0 && shown != panelSeen_;
}

void GfxWindowCompositor::Compose(const IUiLayer& ui) {
  if (!compositor_) return;
  // Cleared first, so a request made while this frame is being composed still leads to another
  // one.
  frameWanted_ = false;
  UpdateVideo();
  CopyPanelFrame();
  // Only the UI layer's damage goes up (all of it after a resize or a new layer).
  uiRects_.clear();
  for (const LayerRect& r : ui.DirtyRects())
    uiRects_.push_back({r.X, r.Y, r.X + r.Width, r.Y + r.Height});
  const UINT uw = static_cast<UINT>(ui.Width()), uh = static_cast<UINT>(ui.Height());
  // After a change of size the old rectangles no longer describe the surface, so null is passed
  // and the whole layer goes up. A new layer of the same size must therefore report itself dirty
  // in full.
  const bool whole = uw != uiWidth_ || uh != uiHeight_;
  uiWidth_ = uw, uiHeight_ = uh;
  HRESULT hr = compositor_->UpdateUiSurface(ui.Pixels(), uw, uh, static_cast<UINT>(ui.Stride()),
                                            whole ? nullptr : uiRects_.data(), static_cast<UINT>(uiRects_.size()));
  // The blurred backdrops of the UI: the video and the panel beneath them are
  // blurred there (nothing to do, and no copy, when there is none).
  uiBlurs_.clear();
  for (const LayerBlur& b : ui.Blurs())
    uiBlurs_.push_back({{b.X, b.Y, b.X + b.Width, b.Y + b.Height}, b.Sigma, b.Opacity});
  compositor_->SetBackdropBlurs(uiBlurs_.data(), static_cast<UINT>(uiBlurs_.size()));
  // Without a good UI upload nothing is presented, and the window keeps its last frame.
  if (SUCCEEDED(hr)) hr = compositor_->PresentLayers(1);
  if (SUCCEEDED(hr)) ++composed_;
  // Left set when the frame failed, so the trace names the picture only once a later frame has
  // shown it.
  if (SUCCEEDED(hr) && jumpPicture_ >= 0) {
    TraceF("window: picture at %.3f s shown", static_cast<double>(jumpPicture_) / media::kTicksPerSecond);
    jumpPicture_ = -1;
  }
  if (FAILED(hr)) TraceF("window compositor: frame failed with %s", HrHex(hr).c_str());
}

// Only the video is brought up to date here; the panel and the UI are read as the last Compose
// left them.
HRESULT GfxWindowCompositor::ReadBack(std::vector<std::uint8_t>* bgra, UINT* width, UINT* height) {
  if (!compositor_) return E_FAIL;
  // The newest picture the sink holds, as the next compose would show it: a
  // window that composes seldom (a busy machine) is not read back stale.
  UpdateVideo();
  return compositor_->ReadBack(bgra, width, height);
}

}  // namespace vp::window

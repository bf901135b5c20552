// What the main page asks of its window: the application view's minimum size,
// resizing, full screen, title, cursor, screen saver, title-bar records and
// the video layer. The program's window implements it over AppWindow; tests
// use RecordingPageView, which grants or refuses each request as told.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vp::media {
class IVideoSink;
}
namespace vp::ui {
class UIRoot;
}

namespace Quenda {

// Where the video is drawn in the window (pixels) and how it is turned.
struct VideoPlacementRequest {
  int x = 0, y = 0, width = 0, height = 0;  // width/height 0: the whole window
  bool mirrorX = false, mirrorY = false;
  // How the picture fills the rectangle: 0 uniform, 1 uniform to fill, 2 fill, 3 none.
  int stretch = 0;
};

// The title-bar records of the view: extension into the title bar and the
// caption buttons' colours (ARGB). The window keeps its decorations.
struct TitleBarRecord {
  bool extendViewIntoTitleBar = false;
  unsigned buttonBackground = 0, buttonInactiveBackground = 0;
  bool buttonColoursDefault = true;
  // The dark theme's twelve colours (ARGB), in the order background,
  // foreground, inactive background, inactive foreground, then the buttons'
  // background, hover, pressed and inactive backgrounds and their
  // foregrounds; none set: the window system's defaults.
  std::array<unsigned, 12> colours{};
  bool coloursSet = false;
};

class IPageView {
 public:
  virtual ~IPageView() = default;
  virtual float Width() const = 0;
  virtual float Height() const = 0;
  virtual void SetPreferredMinSize(int width, int height) = 0;
  // False when the window system refused.
  virtual bool TryResize(int width, int height) = 0;
  virtual bool TryEnterFullScreen() = 0;
  virtual void ExitFullScreen() = 0;
  virtual bool IsFullScreen() const = 0;
  virtual void SetTitle(const std::wstring& title) = 0;
  virtual void SetCursorVisible(bool visible) = 0;
  virtual void SetScreenSaverInhibited(bool inhibited) = 0;
  virtual TitleBarRecord& TitleBar() = 0;
  // The window's element tree (null without a window).
  virtual vp::ui::UIRoot* Root() = 0;
  // The window's video layer (null without one).
  virtual vp::media::IVideoSink* VideoSink() = 0;
  virtual void SetVideoPlacement(const VideoPlacementRequest& placement) = 0;
  // The page's background picture (premultiplied BGRA rows; null: none), drawn
  // beneath the video, uniform to fill over the window. False when the window
  // has no layer beneath its video: the page then draws the picture itself.
  virtual bool SetBackgroundPicture(const std::uint8_t* /*bgra*/, int /*width*/, int /*height*/, int /*stride*/) {
    return false;
  }
  // The compact overlay (a small always-on-top window): asks to enter it with
  // a size (0 x 0: the system's) or to leave it; the answer comes later on the
  // page's thread through done (true: granted).
  virtual void RequestCompactOverlay(bool enter, int width, int height, std::function<void(bool granted)> done) = 0;
  virtual bool IsCompactOverlayMode() const = 0;
};

// A window that records every request and grants or refuses them as told.
class RecordingPageView : public IPageView {
 public:
  RecordingPageView(float width = 960, float height = 540) : width_(width), height_(height) {}
  float Width() const override { return width_; }
  float Height() const override { return height_; }
  void SetPreferredMinSize(int w, int h) override { minWidth = w, minHeight = h; }
  bool TryResize(int w, int h) override {
    resizeRequests.push_back({w, h});
    bool ok = false;
    if (resizeGrants.empty())
      ok = grantResize;
    else {
      ok = resizeGrants.front();
      resizeGrants.erase(resizeGrants.begin());
    }
    if (ok) width_ = static_cast<float>(w), height_ = static_cast<float>(h);
    return ok;
  }
  bool TryEnterFullScreen() override {
    ++fullScreenRequests;
    if (grantFullScreen) fullScreen = true;
    return grantFullScreen;
  }
  void ExitFullScreen() override { fullScreen = false; }
  bool IsFullScreen() const override { return fullScreen; }
  void SetTitle(const std::wstring& t) override { title = t; }
  void SetCursorVisible(bool v) override { cursorVisible = v; }
  void SetScreenSaverInhibited(bool on) override {
    screenSaverInhibited = on;
    inhibitChanges.push_back(on);
  }
  TitleBarRecord& TitleBar() override { return titleBar; }
  vp::ui::UIRoot* Root() override { return root; }
  vp::media::IVideoSink* VideoSink() override { return sink; }
  void SetVideoPlacement(const VideoPlacementRequest& p) override { placement = p; }
  // Compact-overlay requests wait in compactRequests until AnswerCompact.
  void RequestCompactOverlay(bool enter, int w, int h, std::function<void(bool)> done) override {
    compactRequests.push_back({enter, w, h});
    compactPending = std::move(done);
  }
  bool IsCompactOverlayMode() const override { return compactMode; }
  void AnswerCompact(bool granted) {
    if (granted && !compactRequests.empty()) {
      compactMode = compactRequests.back().enter;
      if (compactMode && compactRequests.back().w > 0) {
        width_ = static_cast<float>(compactRequests.back().w);
        height_ = static_cast<float>(compactRequests.back().h);
      }
    }
    auto done = std::move(compactPending);
    compactPending = nullptr;
    if (done) done(granted);
  }
  struct CompactRequest {
    bool enter;
    int w, h;
  };
  std::vector<CompactRequest> compactRequests;
  std::function<void(bool)> compactPending;
  bool compactMode = false;

  struct Size {
    int w, h;
    bool operator==(const Size&) const = default;
  };
  bool grantResize = true, grantFullScreen = true;
  std::vector<bool> resizeGrants;  // answers in order, then grantResize
  std::vector<Size> resizeRequests;
  int fullScreenRequests = 0;
  bool fullScreen = false;
  int minWidth = 0, minHeight = 0;
  std::wstring title;
  bool cursorVisible = true, screenSaverInhibited = false;
  std::vector<bool> inhibitChanges;
  TitleBarRecord titleBar;
  vp::ui::UIRoot* root = nullptr;
  vp::media::IVideoSink* sink = nullptr;
  VideoPlacementRequest placement;

 private:
  float width_, height_;
};

}  // namespace Quenda

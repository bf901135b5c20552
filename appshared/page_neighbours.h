// What the main page makes and calls of its neighbours (the controls' panels,
// the command bar, the band analyser, the rating prompt, the images-to-video
// panel). Their own folders bind the real ones; until then the program runs
// on stand-ins that do nothing and the tests on recording ones.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/device_info.h"

namespace vp::ui {
struct ImageSource;
}

struct FrameBitmap;
struct SubtitleRenderState;

namespace Quenda {

// The track and timing panel.
class ITracksPanel {
 public:
  virtual ~ITracksPanel() = default;
  virtual void SetSubtitleTracks(const std::vector<std::wstring>& names, int selected) = 0;
  virtual void SetAudioTracks(const std::vector<std::wstring>& names, int selected) = 0;
  virtual void SetDelayEnabled(bool enabled) = 0;
  // The subtitle delay in 100-ns ticks.
  virtual void SetSubtitleDelay(std::int64_t delay) = 0;
  virtual void ResetSubtitleDelay() = 0;
  // The subtitle delay the user set, in seconds (positive: later).
  virtual double SubtitleDelaySeconds() const { return 0.0; }
  // The panel in a view (1 audio, 0 subtitles), shown or collapsed.
  virtual void Show(int /*mode*/, bool /*shown*/) {}
  // The panel is visible in that view.
  virtual bool ShownIn(int /*mode*/) const { return false; }

  // Set by the page when it makes the panel.
  std::function<void(int index)> SubtitleStreamChosen;
  std::function<void(int index)> AudioTrackChosen;
  std::function<void(double seconds)> SubtitleDelayChanged;
  std::function<void(std::int64_t ticks)> AudioDelayChanged;
};

// The page's buttons of the command bar, by role.
enum class PageButton { Play, Stop, Previous, Next, Open, SecondaryPanel, Cast, HwSw, FullScreen, RotationLock };

class ICommandButtons {
 public:
  virtual ~ICommandButtons() = default;
  virtual bool Exists(PageButton b) const = 0;
  virtual void SetEnabled(PageButton b, bool enabled) = 0;
  virtual void SetBlinking(PageButton b, bool blinking) = 0;
  virtual void SetGlyph(PageButton b, wchar_t glyph) = 0;
  virtual void SetGlyphColor(PageButton b, std::uint8_t r, std::uint8_t g, std::uint8_t bl, std::uint8_t a) = 0;
  virtual void SetText(PageButton b, const std::wstring& text) = 0;
};

// The video-adjustment panel: its effect switch ("VeOn") and the parameter
// block the video effect reads.
class IVideoAdjust {
 public:
  virtual ~IVideoAdjust() = default;
  virtual bool EffectOn() const = 0;
  // The effect's parameter block (null: none yet).
  virtual const void* EffectParams() const = 0;
  // Hands the current values to the effect.
  virtual void ApplyToEffect() = 0;
};

// The frame-capture panel and its frame-sequence capture.
class IFrameCapture {
 public:
  virtual ~IFrameCapture() = default;
  virtual bool SequenceCaptureRunning() const = 0;
  virtual void ClearSequenceCapture() = 0;
  virtual void StopCapture() = 0;
  virtual void OpenSnapshotFolder() = 0;
  virtual void SetShown(bool shown) = 0;
};

// The band analyser of the visualiser.
class IBandAnalyser {
 public:
  virtual ~IBandAnalyser() = default;
  virtual void Reset() = 0;
  virtual void SetAudioMode(bool audioMode) = 0;
  // The bands of a frame (1..32); the queued frames are dropped with the change.
  virtual void SetBandCount(int /*count*/) {}
};

// The strip of seek previews over the seek bar.
class IVideoPreviewStrip {
 public:
  virtual ~IVideoPreviewStrip() = default;
  // A decoded frame at a media position, shown above the point (page coordinates);
  // tag: the pointer it belongs to (-1: the mouse).
  virtual void ShowPreview(std::shared_ptr<FrameBitmap> frame, float x, float y, std::int64_t position,
                           int tag) = 0;
  virtual void HidePreviews() = 0;
  // True while the touch-preview slider drives the strip, false for mouse hover.
  virtual void SetDragMode(bool drag) = 0;
  // Set by the page: the user picked the preview of a position.
  std::function<void(std::int64_t position)> PreviewChosen;
};

// The engine's entry points the page hands subtitles and titles to (each takes
// the stage's lock itself; unbound: the text goes nowhere).
struct PageEngineCalls {
  std::function<void(const std::wstring& text)> setSubtitleText;
  std::function<void(SubtitleRenderState* state)> setAssSubRects;
  std::function<void(const std::wstring& text)> setTitleText;
  // The pointer queue (x, y in device pixels, the event code in the pointer-id slot),
  // a key, and the 2D camera after a pinch.
  std::function<void(float x, float y, std::uint32_t code)> postPointerEvent;
  std::function<void(std::uint32_t key)> handleKey;
  std::function<void()> update2DCamera;
};

struct PageNeighbours {
  // The seek-preview strip, made on first need (null: none).
  std::function<std::shared_ptr<IVideoPreviewStrip>()> makeVideoPreviews;
  PageEngineCalls engine;
  // Panels of other folders the page opens by message (empty: none yet).
  std::function<void()> showVisualiserOptions, showSleepTimer, showExpertSettings;
  // The visualiser options panel is shown; its rows that depend on other options refreshed.
  std::function<bool()> visualiserOptionsShown;
  std::function<void()> updateVisualiserOptionRows;
  // The page's picture for the fireworks (the playing song's cover, null: none) to the
  // visualiser options panel's picture row, when that panel was made.
  std::function<void(std::shared_ptr<vp::ui::ImageSource> picture)> setVisualiserOptionsPicture;
  // A download of the engine's is under way that the scene's updates finish (a text-style
  // pack): the page keeps the scene drawing until it lands.
  std::function<bool()> engineDownloadBusy;
  // The player stage has applied the visualiser feed at least once; the feed handed to the
  // stage when one runs (render lock held by the caller).
  std::function<bool()> stageFeedApplied;
  std::function<void()> applyEqvFeedToStage;
  // Reads the battery (null: the system layer's report; tests install their own).
  std::function<vp::sys::BatteryReport()> readBattery;
  // The track panel, made on first need (null: none).
  std::function<std::shared_ptr<ITracksPanel>()> makeTracksPanel;
  // Opens the art-font panel.
  std::function<void()> showArtFontPanel;
  // The process-wide band analyser (null: none is installed yet).
  std::function<std::shared_ptr<IBandAnalyser>()> makeBandAnalyser;
  // Opens the rating prompt.
  std::function<void()> openRatingPrompt;
  // The command bar's buttons (null: none).
  std::shared_ptr<ICommandButtons> commandButtons;
  // The video-adjustment and frame-capture panels (null: none made).
  std::shared_ptr<IVideoAdjust> videoAdjust;
  std::shared_ptr<IFrameCapture> frameCapture;
};

// The installed neighbours (set before the main page is made; tests replace them).
PageNeighbours& InstalledPageNeighbours();

}  // namespace Quenda

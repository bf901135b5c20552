// What the player page's overlay panels call of the page that owns them: the
// track panel (its two commands), the compact-overlay panel (transport
// commands, leaving the compact view, fitting the window to the video, the
// full-page help text) and the media-information panel (the page's current
// media source). The page hands an implementation to each panel it makes;
// tools and tests hand a recording one. UI thread of the page's view.
//
// The options these panels read ("ctrlPreviewAnim", "ctrlScaleHD") are the
// page's option variables (g_options in shell/page_options.h); their named
// messages ("RepeatSetPt", "HidePanel") go through the window's PageMessage
// (shell/window_data.h).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class FFmpegMediaSource;  // media/ffmpeg_media_source.h

namespace Quenda {

// Width and height of the video picture in pixels (0 x 0 without video).
struct VideoPictureSize {
  double width = 0;
  double height = 0;
};

class IOverlayPage {
 public:
  virtual ~IOverlayPage() = default;
  // DirectXPage::ExecuteCommand: a command of the command table by id.
  virtual void ExecuteCommand(std::uint32_t commandId) = 0;
  // The page's current media source (the FFmpeg stream source); null when
  // the media plays without one or nothing is open.
  virtual std::shared_ptr<FFmpegMediaSource> CurrentMediaSource() = 0;
  // DirectXPage::ExitCompactOverlay: back to the default view mode; with
  // report set the page tells the user when it is not in compact overlay.
  virtual bool ExitCompactOverlay(bool report) = 0;
  // DirectXPage::FitWindowToVideo: the view resized to the aspect of width x height.
  virtual void FitWindowToVideo(int width, int height) = 0;
  // The size of the video picture now playing.
  virtual VideoPictureSize CurrentVideoPictureSize() = 0;
  // DirectXPage::PostFullDialog: the text in the page's full-page dialog.
  virtual void PostFullDialog(const std::wstring& text) = 0;
};

}  // namespace Quenda

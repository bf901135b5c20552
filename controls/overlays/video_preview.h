// Seek previews: a small picture of the frame at the aimed position just above
// the pointer while the user hovers over or drags along the seek bar, or swipes
// over the video to seek.
//   - VideoPreviews: the ring of preview controls in the page's layout host;
//     decides whether a new frame glides the preview on screen or starts a
//     fresh one in the next slot;
//   - UcVideoPreview: one framed picture with a drop shadow, sized from the
//     host and the frame's aspect, animated in, across and out in the style
//     of "ctrlPreviewAnim" (0 or less: no animation).
// The frames are the page's (FFmpegMediaSource::GetCurrentFrameBitmap of its
// preview source). UI thread of the page's view.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "controls/common/backdrop.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"

struct FrameBitmap;  // media/ffmpeg_media_source.h

namespace Quenda {

class VideoPreviews;

// The picture of a frame: its BGRA rows as an image source (null for a frame
// without pixels or with fewer bytes than its size needs).
vp::Ref<vp::ui::ImageSource> FrameImageSource(const FrameBitmap& frame);

class UcVideoPreview : public vp::ui::UserControl {
 public:
  static constexpr double kMaxFrameWidth = 1000;
  static constexpr double kAbovePointer = 20;

  explicit UcVideoPreview(VideoPreviews* owner);

  // Shows a frame at pointer point (x, y) of a host hostW x hostH: a fresh
  // appearance, or (move) a glide of the visible preview to the new point.
  void ShowFrame(const FrameBitmap& frame, double x, double y, double hostW, double hostH, bool move);
  // Starts hiding (at once with animations off).
  void HidePreview();

  // Width of the frame in a host, capped at 1000; the height follows the
  // frame's aspect.
  static double FrameWidthFor(double hostW, double hostH);

  double LastX() const { return lastX_; }
  double LastY() const { return lastY_; }
  std::int64_t Position = 0;  // media position of the frame shown, 100-ns units
  int Slot = 0;               // index in the owner's ring
  std::function<void(std::int64_t position)> OnPreviewTapped;

  // Parts, for tests.
  vp::ui::Grid& Frame() const { return *frame_; }
  vp::ui::Grid& MovePanel() const { return *movePanel_; }
  vp::ui::Image& CurrentPicture() const { return *current_; }
  vp::ui::Image& PreviousPicture() const { return *previous_; }
  UcBackDrop* Backdrop() const { return backdrop_.get(); }
  vp::ui::Storyboard& ShowStoryboard() const { return *show_; }
  vp::ui::Storyboard& HideStoryboard() const { return *hide_; }
  vp::ui::Storyboard& MoveStoryboard() const { return *move_; }
  // Show: fade-in, scale-in X, scale-in Y, rise. Hide: fade-out, scale-out X,
  // scale-out Y. Move: slide X, slide Y, cross-fade.
  vp::ui::DoubleAnimation& ShowAnimation(int i) const { return *showAnims_[static_cast<std::size_t>(i)]; }
  vp::ui::DoubleAnimation& HideAnimation(int i) const { return *hideAnims_[static_cast<std::size_t>(i)]; }
  vp::ui::DoubleAnimation& MoveAnimation(int i) const { return *moveAnims_[static_cast<std::size_t>(i)]; }

 private:
  VideoPreviews* owner_;
  double lastX_ = -10000.0, lastY_ = -10000.0;
  vp::Ref<vp::ui::Grid> frame_, movePanel_;
  vp::Ref<vp::ui::Image> current_, previous_;
  vp::Ref<vp::ui::ImageSource> previousFrame_;
  vp::Ref<UcBackDrop> backdrop_;
  vp::Ref<vp::ui::Storyboard> show_, hide_, move_;
  std::array<vp::Ref<vp::ui::DoubleAnimation>, 4> showAnims_;
  std::array<vp::Ref<vp::ui::DoubleAnimation>, 3> hideAnims_, moveAnims_;
};

class VideoPreviews {
 public:
  static constexpr int kMaxSlots = 5;
  static constexpr double kMinHost = 50;
  static constexpr double kBottomInset = 40;

  // host: the layout panel the previews join; anchor: a child of the host
  // before which new previews are inserted (null: appended at the end). The
  // host must outlive this object.
  VideoPreviews(vp::ui::Panel* host, vp::ui::UIElement* anchor);

  // Shows the frame at pointer point (x, y) of the host; tag is the page's
  // seek-request tag (negative when no swipe seek runs). A host below 50 in
  // either direction, or a frame without a width or height, shows nothing.
  void ShowPreview(const std::shared_ptr<FrameBitmap>& frame, double x, double y, std::int64_t position, int tag);
  // Starts hiding every preview that exists.
  void HideAll();

  // Ring size: 5, the page sets 3 on phones (taken as 1..5).
  int Count() const { return count_; }
  void SetCount(int count);
  // Copied into the hit testing of each fresh preview.
  bool Tappable = false;
  // Copied into each preview when it is made.
  std::function<void(std::int64_t position)> OnPreviewTapped;

  int NextSlot() const { return next_; }
  int CurrentSlot() const { return current_; }
  UcVideoPreview* SlotPreview(int i) const;
  vp::ui::Panel& Host() const { return *host_; }

 private:
  vp::ui::Panel* host_;
  vp::ui::UIElement* anchor_;
  int count_ = kMaxSlots;
  int next_ = 0, current_ = -1;
  std::array<vp::Ref<UcVideoPreview>, kMaxSlots> slots_;
};

}  // namespace Quenda

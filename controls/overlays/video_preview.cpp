/*
 * Shows small frame pictures above the pointer and animates them in, across and out. ShowPreview
 * picks the path: a frame close to the last point goes to the current slot as a glide, any other
 * hides that slot and appears afresh in the next one, so the old picture can fade while the new
 * one comes in. Layout jumps to the final place at once, and the animations only cover the way
 * there. The fresh show also sets the scale that the later hide ends at.
 */
#include "controls/overlays/video_preview.h"

#include <algorithm>
#include <cmath>

#include "media/ffmpeg_media_source.h"
#include "appshared/page_commands.h"
#include "appshared/page_options.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {

// The fade-in ends 50 ms before the scale and the rise, so the picture is opaque while it settles.
constexpr double kShowMs = 300, kFadeInMs = 250, kHideMs = 250, kMoveMs = 180;

// One animation style: the scale and the downward offset a fresh preview starts from, the exponent
// of the easing for both, and the scale it ends at when hiding.
struct PreviewStyle {
  double scaleFrom;   // S
  double riseFrom;    // R
  double exponent;    // K
  double scaleOutTo;  // T
};

// Style 2 shrinks slightly both in and out, style 3 only fades, and the default grows while rising
// from below. Only the default uses frameHeight: 200 gives a start 200 * 0.5 + 20 = 120 lower.
PreviewStyle StyleFor(int anim, double frameHeight) {
  switch (anim) {
    case 2: return {1.15, 0.0, 2.0, 0.8};
    case 3: return {1.0, 0.0, 2.0, 1.0};
    default: return {0.2, frameHeight * 0.5 + 20, 8.0, 1.2};
  }
}

bool AnimationsOn() { return g_options.ctrlPreviewAnim.load() > 0; }

Ref<DoubleAnimation> Animate(const Ref<UIElement>& target, const char* property, double ms) {
  auto a = vp::MakeRef<DoubleAnimation>();
  a->Target = TargetProperty(target, property);
  a->Duration = ms;
  return a;
}

Ref<ExponentialEase> Exponential(double exponent, EasingMode mode) {
  auto e = vp::MakeRef<ExponentialEase>();
  e->Exponent = exponent;
  e->Mode = mode;
  return e;
}

}  // namespace

Ref<ImageSource> FrameImageSource(const FrameBitmap& frame) {
  if (frame.width == 0 || frame.height == 0) return nullptr;
  // Four bytes per pixel: 1920 x 1080 needs 8294400. The cast comes first so that the product is
  // formed in size_t.
  const std::size_t need = std::size_t(frame.width) * frame.height * 4;
  if (frame.pixels.size() < need) return nullptr;
  return ImageSource::FromBgra(frame.pixels.data(), static_cast<int>(frame.width), static_cast<int>(frame.height));
}

// ---- UcVideoPreview

UcVideoPreview::UcVideoPreview(VideoPreviews* owner) : owner_(owner) {
  SetHorizontalAlignment(HorizontalAlignment::Left);
  SetVerticalAlignment(VerticalAlignment::Top);
  SetVisibility(Visibility::Collapsed);

  frame_ = vp::MakeRef<Grid>();
  // Scaling is about the bottom centre, so the picture grows out of the point nearest the pointer.
  frame_->SetRenderTransformOrigin({0.5, 1.0});
  previous_ = vp::MakeRef<Image>();
  previous_->Stretch = Stretch::Fill;
  previous_->SetVisibility(Visibility::Collapsed);
  previous_->SetIsHitTestVisible(false);
  frame_->Children().Append(previous_);

  movePanel_ = vp::MakeRef<Grid>();
  auto border = vp::MakeRef<Border>();
  border->BorderBrush = Color{230, 255, 255, 255};
  border->BorderThickness = Thickness(2);
  border->CornerRadius = CornerRadius(4);
  border->Background = Color{255, 0, 0, 0};
  current_ = vp::MakeRef<Image>();
  current_->Stretch = Stretch::Fill;
  current_->Tapped.Add([this](UIElement*, TappedRoutedEventArgs& e) {
    e.Handled = true;
    if (OnPreviewTapped) OnPreviewTapped(Position);
  });
  border->SetChild(current_);
  movePanel_->Children().Append(border);
  frame_->Children().Append(movePanel_);
  SetContent(frame_);

  show_ = vp::MakeRef<Storyboard>();
  showAnims_ = {Animate(frame_, "Opacity", kFadeInMs), Animate(frame_, "ScaleX", kShowMs),
                Animate(frame_, "ScaleY", kShowMs), Animate(frame_, "TranslateY", kShowMs)};
  // The end values are fixed here; ShowFrame sets the start values and the easing for each fresh
  // show.
  showAnims_[0]->To = 1.0;
  showAnims_[1]->To = 1.0;
  showAnims_[2]->To = 1.0;
  showAnims_[3]->To = 0.0;
  for (auto& a : showAnims_) show_->Children.push_back(a);

  hide_ = vp::MakeRef<Storyboard>();
  hideAnims_ = {Animate(frame_, "Opacity", kHideMs), Animate(frame_, "ScaleX", kHideMs),
                Animate(frame_, "ScaleY", kHideMs)};
  hideAnims_[0]->To = 0.0;
  hideAnims_[1]->EasingFunction = Exponential(3.0, EasingMode::EaseIn);
  hideAnims_[2]->EasingFunction = Exponential(3.0, EasingMode::EaseIn);
  for (auto& a : hideAnims_) hide_->Children.push_back(a);
  hide_->Completed.Add([this](Storyboard*) {
    SetVisibility(Visibility::Collapsed);
    current_->SetSource(nullptr);
  });

  move_ = vp::MakeRef<Storyboard>();
  moveAnims_ = {Animate(movePanel_, "TranslateX", kMoveMs), Animate(movePanel_, "TranslateY", kMoveMs),
                Animate(movePanel_, "Opacity", kMoveMs)};
  moveAnims_[0]->To = 0.0;
  moveAnims_[1]->To = 0.0;
  moveAnims_[2]->To = 1.0;
  for (auto& a : moveAnims_) move_->Children.push_back(a);
}

// Takes the smaller of a fifth of the width and half the height: 1920 x 1080 gives min(384, 540) =
// 384, and 2000 x 400 gives min(400, 200) = 200.
double UcVideoPreview::FrameWidthFor(double hostW, double hostH) {
  const double w = std::min(hostW / 5, hostH * 0.5);
  return w > kMaxFrameWidth ? kMaxFrameWidth : w;
}

void UcVideoPreview::ShowFrame(const FrameBitmap& frame, double x, double y, double hostW, double hostH, bool move) {
  const double oldX = lastX_, oldY = lastY_;
  lastX_ = x;
  lastY_ = y;
  // Must be read before the next line replaces it, as the cross-fade needs the old picture.
  if (move) previousFrame_ = current_->Source();
  current_->SetSource(FrameImageSource(frame));

  if (!backdrop_ && ApiContractPresent(3)) {
    backdrop_ = vp::MakeRef<UcBackDrop>();
    backdrop_->Apply({0.0f, 0xFFFFFFFF, false, 16.0f, 0.75f, 0xFF000000});
    movePanel_->Children().InsertAt(0, backdrop_);
  }

  const double fw = FrameWidthFor(hostW, hostH);
  const double fh = frame.width ? fw * frame.height / frame.width : 0;
  frame_->SetWidth(fw);
  frame_->SetHeight(fh);
  // Centres the frame on x with its bottom edge 20 above y. For a 384 x 216 frame at (500, 1000)
  // the left is 500 - 192 = 308 and the top 1000 - 20 - 216 = 764.
  SetMargin(Thickness(x - fw * 0.5, y - kAbovePointer - fh, 0, 0));
  SetVisibility(Visibility::Visible);

  const int anim = g_options.ctrlPreviewAnim.load();
  if (move) {
    if (anim <= 0) {
      frame_->SetOpacity(1.0);
      return;
    }
    // The margin already holds the new place, so the slide starts at the old one as an offset:
    // from x 100 to 130 it runs from -30 to 0.
    moveAnims_[0]->From = oldX - x;
    moveAnims_[1]->From = oldY - y;
    movePanel_->SetRenderTransform(vp::MakeRef<CompositeTransform>());
    // Past half opacity the last picture becomes the backing and the new one fades in from 0.
    // Below that, a cross-fade is still in its first half: the older backing stays and the fade
    // continues from where it is. Restarting at 0 for each quick frame would keep the new picture
    // from ever showing.
    if (movePanel_->Opacity() > 0.5) {
      previous_->SetSource(previousFrame_);
      previous_->SetVisibility(Visibility::Visible);
      moveAnims_[2]->From = 0.0;
    } else {
      moveAnims_[2]->From = movePanel_->Opacity();
    }
    move_->Begin();
    return;
  }

  previous_->SetVisibility(Visibility::Collapsed);
  show_->Stop();
  frame_->SetRenderTransform(vp::MakeRef<CompositeTransform>());
  if (anim <= 0) {
    frame_->SetOpacity(1.0);
    return;
  }
  // A reused slot may still be hiding; if that ran on, its Completed handler would collapse the
  // new preview and drop its picture.
  hide_->Stop();
  auto e1 = Exponential(2.0, EasingMode::EaseOut);
  auto e2 = Exponential(3.0, EasingMode::EaseOut);
  showAnims_[0]->EasingFunction = e2;
  const PreviewStyle s = StyleFor(anim, fh);
  showAnims_[1]->From = s.scaleFrom;
  showAnims_[2]->From = s.scaleFrom;
  hideAnims_[1]->To = s.scaleOutTo;
  hideAnims_[2]->To = s.scaleOutTo;
  showAnims_[0]->From = 0.0;
  showAnims_[3]->From = s.riseFrom;
  // Replaces the exponent given at creation; the scale and the rise share this easing, while the
  // fade keeps its own.
  e1->Exponent = s.exponent;
  for (int i = 1; i < 4; ++i) showAnims_[static_cast<std::size_t>(i)]->EasingFunction = e1;
  show_->Begin();
}

void UcVideoPreview::HidePreview() {
  if (!AnimationsOn()) {
    SetVisibility(Visibility::Collapsed);
  } else {
    move_->Stop();
    // Starting from the present opacity lets a half faded-in preview fade out without a jump.
    hideAnims_[0]->From = frame_->Opacity();
    show_->Stop();
    if (hide_->GetCurrentState() == ClockState::Stopped) hide_->Begin();
  }
  previous_->SetVisibility(Visibility::Collapsed);
}

// ---- VideoPreviews

VideoPreviews::VideoPreviews(Panel* host, UIElement* anchor) : host_(host), anchor_(anchor) {}

void VideoPreviews::SetCount(int count) {
  count_ = std::clamp(count, 1, kMaxSlots);
  // Keeps the next slot inside a smaller ring: with next_ at 4, a count of 3 gives 1.
  next_ %= count_;
}

UcVideoPreview* VideoPreviews::SlotPreview(int i) const {
  return i >= 0 && i < kMaxSlots ? slots_[static_cast<std::size_t>(i)].get() : nullptr;
}

void VideoPreviews::ShowPreview(const std::shared_ptr<FrameBitmap>& frame, double x, double y, std::int64_t position,
                                int tag) {
  const double hostW = host_->ActualWidth(), hostH = host_->ActualHeight();
  y = std::min(y, hostH - kBottomInset);
  if (hostW < kMinHost || hostH < kMinHost) return;
  // A frame without pixels has no aspect to size the picture from.
  if (!frame || frame->width == 0 || frame->height == 0) return;

  if (UcVideoPreview* p = SlotPreview(current_)) {
    const double dx = x - p->LastX(), dy = y - p->LastY();
    // Without a swipe seek the reach is half the picture's width but at least 50, so 384 wide
    // gives 192; with one it is 16. The distance is measured from the last shown point, so a long
    // drag in small steps keeps gliding.
    const double limit = tag < 0 ? std::max(50.0, p->Frame().ActualWidth() / 2) : 16.0;
    if (p->GetVisibility() == Visibility::Visible && p->Frame().Opacity() > 0.05 && std::fabs(dx) < limit &&
        std::fabs(dy) < limit && p->HideStoryboard().GetCurrentState() != ClockState::Active) {
      p->Position = position;
      p->ShowFrame(*frame, x, y, hostW, hostH, true);
      return;
    }
    p->HidePreview();
    p->SetZIndex(0);
  }

  current_ = next_;
  auto& slot = slots_[static_cast<std::size_t>(current_)];
  if (!slot) {
    slot = vp::MakeRef<UcVideoPreview>(this);
    slot->Slot = current_;
    // Without an anchor among the children the preview goes to the end.
    std::size_t at = host_->Children().Size(), anchorAt = 0;
    if (anchor_ && host_->Children().IndexOf(anchor_, anchorAt)) at = anchorAt;
    host_->Children().InsertAt(at, slot);
    slot->OnPreviewTapped = OnPreviewTapped;
  }
  slot->SetZIndex(1);
  slot->ShowFrame(*frame, x, y, hostW, hostH, false);
  slot->SetIsHitTestVisible(Tappable);
  slot->Position = position;
  // With animations off the old preview is gone at once, so slot 0 can serve each time.
  next_ = AnimationsOn() ? (next_ + 1) % count_ : 0;
}

void VideoPreviews::HideAll() {
  // Goes over all slots, not just the first count_, as SetCount may have shrunk the ring while
  // later ones were in use.
  for (auto& s : slots_)
    if (s) s->HidePreview();
}

}  // namespace Quenda

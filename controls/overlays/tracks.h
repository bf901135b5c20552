// UcTracks: the track and timing panel of the player page. Two views share one
// frame: the subtitle view (subtitle-track list, subtitle delay with its step
// buttons, loading an external subtitle file, the art-font panel) and the audio
// view (audio-track list, audio delay with its step buttons). One text box sets
// the half-width of both delay ranges ("trkOfsRange" of the global store).
// Every choice goes back to the page through a callback or a page command; the
// panel never talks to the player itself. UI thread of the page's view.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/common/backdrop.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"
#include "platform/ui/listview.h"

namespace Quenda {

class IOverlayPage;

// One row of a track list: its text and the decimal text of its index ("-1":
// the no-subtitles row).
struct TrackListItem {
  std::wstring text;
  std::wstring tag;
};

class UcTracks : public vp::ui::UserControl {
 public:
  static constexpr double kDelayStep = 0.05;       // seconds per step button
  static constexpr double kDefaultRange = 5.0;     // "trkOfsRange" when unset or too small
  static constexpr std::int64_t kTicksPerSecond = 10'000'000;

  // The page that receives the commands (load subtitle file 31, art fonts 51);
  // it must outlive the panel.
  explicit UcTracks(IOverlayPage* owner);

  // 1: the audio view; any other value: the subtitle view.
  void SetMode(int mode);
  int Mode() const { return mode_; }
  // The audio delay back to 0 (reported when it changes).
  void ResetDelay();
  // Shown: the backdrop on the first show (composition support), the show
  // animation, visible. Hidden: collapsed.
  void SetShown(bool shown);

  // Rebuild the lists. The subtitle list ends with the no-subtitles row;
  // `selected` equal to the number of names selects it. The audio list with no
  // names greys out the audio delay and selects nothing; a selected index
  // outside the list selects nothing. A rebuild reports only its final
  // selection, once (the emptied list in between reports nothing).
  void SetSubtitleTracks(const std::vector<std::wstring>& names, int selected);
  void SetAudioTracks(const std::vector<std::wstring>& names, int selected);
  // The subtitle delay in 100-ns units (reported through the slider's change).
  void SetDelay(std::int64_t ticks);
  // The audio-delay part takes input at full opacity, or is greyed out (0.5, no hit testing).
  void SetDelayEnabled(bool enabled);

  // Seconds, as the sliders hold them.
  double SubtitleDelay() const { return subtitleDelay_; }
  double AudioDelay() const { return audioDelay_; }

  // Installed by the page once after construction.
  std::function<void(int index)> OnSubtitleTrackChosen;  // -1: no subtitles
  std::function<void(int index)> OnAudioTrackChosen;
  std::function<void(std::int64_t ticks)> OnSubtitleDelayChanged;
  std::function<void(std::int64_t ticks)> OnAudioDelayChanged;

  // The label of a delay: "trkDelay", two spaces, the seconds, " s".
  static std::wstring DelayLabel(double seconds);

  // Parts, for the page's layout and for tests.
  vp::ui::Grid& RootPanel() const { return *root_; }
  vp::ui::Panel& SubtitleView() const { return *subView_; }
  vp::ui::Panel& AudioView() const { return *audioView_; }
  vp::ui::ListView& SubtitleList() const { return *subList_; }
  vp::ui::ListView& AudioList() const { return *audioList_; }
  const TrackListItem& SubtitleItem(std::size_t i) const { return subItems_->GetAt(i); }
  const TrackListItem& AudioItem(std::size_t i) const { return audioItems_->GetAt(i); }
  vp::ui::Slider& SubtitleDelaySlider() const { return *subSlider_; }
  vp::ui::Slider& AudioDelaySlider() const { return *audioSlider_; }
  vp::ui::Button& SubtitleDelayLabel() const { return *subLabel_; }
  vp::ui::TextBlock& AudioDelayLabel() const { return *audioLabel_; }
  vp::ui::Grid& AudioDelayPart() const { return *audioPart_; }
  // Step buttons of a view (0 subtitle, 1 audio): -0.05 s, zero, +0.05 s.
  vp::ui::Button& StepButton(int view, int which) const;
  vp::ui::Button& LoadSubtitleButton() const { return *loadButton_; }
  vp::ui::Button& ArtFontButton() const { return *artFontButton_; }
  vp::ui::Button& CloseButton() const { return *closeButton_; }
  vp::ui::TextBox& RangeBox() const { return *rangeBox_; }
  UcBackDrop* Backdrop() const { return backdrop_.get(); }
  vp::ui::Storyboard& ShowStoryboard() const { return *show_; }

 private:
  using Items = vp::ui::ObservableVector<TrackListItem>;
  void ApplyRange(double range);
  void OnRangeTextChanged();
  void OnSubtitleSelection();
  void OnAudioSelection();
  void OnButton(vp::ui::UIElement* sender);
  vp::Ref<vp::ui::ListView> MakeList(const vp::Ref<Items>& items);

  IOverlayPage* owner_;
  int mode_ = 0;
  double subtitleDelay_ = 0, audioDelay_ = 0;
  bool rebuilding_ = false, constructing_ = true;
  vp::Ref<vp::ui::Grid> root_, audioPart_;
  vp::Ref<vp::ui::StackPanel> subView_, audioView_;
  vp::Ref<Items> subItems_, audioItems_;
  vp::Ref<vp::ui::ListView> subList_, audioList_;
  vp::Ref<vp::ui::Slider> subSlider_, audioSlider_;
  vp::Ref<vp::ui::Button> subLabel_;
  vp::Ref<vp::ui::TextBlock> audioLabel_;
  vp::Ref<vp::ui::Button> steps_[2][3];
  vp::Ref<vp::ui::Button> loadButton_, artFontButton_, closeButton_;
  vp::Ref<vp::ui::TextBox> rangeBox_;
  vp::Ref<UcBackDrop> backdrop_;
  vp::Ref<vp::ui::Storyboard> show_;
};

}  // namespace Quenda

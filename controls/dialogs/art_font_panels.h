// The art-font pickers. UcArtFontPanel pops up over the video with the three
// art-font items' pictures, a button to the subtitle settings and a caption
// counting three seconds down, after which it closes by itself.
// UcArtFontSpecialEffect shows one item's picture and the six special effects
// and keeps the chosen effect's id in that item's option ("afse0".."afse2").
// The pictures "afbtn0.png".."afbtn2.png" are the stage's own drawings in the
// local folder when "afbtn0.png" is there, else the packaged ones; the two
// sources are never mixed. UI thread of the page.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/ui/animation.h"
#include "platform/ui/controls.h"
#include "platform/ui/panels.h"
#include "platform/ui/text.h"

class IFileAgent;
class RtTimer;

namespace Quenda {

// Where the pictures come from: the local folder ("ms-appdata:///local/afbtnN.png")
// when its "afbtn0.png" exists, else the package ("ms-appx:///assets/img/afbtnN.png").
struct ArtFontPictures {
  bool local = false;
  std::filesystem::path localFolder;
  std::filesystem::path Path(int item) const;
  // agent: whose local folder is looked at (null: GetFileAgent()).
  static ArtFontPictures Find(IFileAgent* agent = nullptr);
};

// Loads a picture off the UI thread and puts it into the image when it is
// ready and the ticket is still current; an unreadable file leaves the image empty.
void LoadArtFontPicture(vp::Ref<vp::ui::Image> image, std::filesystem::path file,
                        std::shared_ptr<const std::uint32_t> generation);

class UcArtFontPanel : public vp::ui::UserControl {
 public:
  static constexpr int kCountdownSeconds = 3;
  static constexpr std::uint32_t kTickMs = 1000;

  // Needs a dispatcher on the calling thread (the countdown ticks there).
  // agent: the local folder's file agent (null: GetFileAgent()).
  explicit UcArtFontPanel(IFileAgent* agent = nullptr);
  ~UcArtFontPanel() override;

  // Shown: the pictures loaded, the show animation, the countdown from 3.
  // Hidden: collapsed, the countdown stopped and the pictures released.
  void SetShown(bool shown);
  bool IsShown() const { return GetVisibility() == vp::ui::Visibility::Visible; }

  vp::ui::Button& PictureButton(int item) const { return *buttons_.at(std::size_t(item)); }
  vp::ui::Image& Picture(int item) const { return *pictures_.at(std::size_t(item)); }
  vp::ui::Button& SubtitleSettingsButton() const { return *settings_; }
  vp::ui::TextBlock& Caption() const { return *caption_; }
  int Countdown() const { return countdown_; }
  bool CountdownRunning() const;

 private:
  void ShowCaption();
  void Choose(int item);
  IFileAgent* agent_;
  std::array<vp::Ref<vp::ui::Button>, 3> buttons_;
  std::array<vp::Ref<vp::ui::Image>, 3> pictures_;
  vp::Ref<vp::ui::Button> settings_;
  vp::Ref<vp::ui::TextBlock> caption_;
  vp::Ref<vp::ui::Storyboard> show_, hide_;
  std::unique_ptr<RtTimer> timer_;
  std::int32_t countdown_ = 0;
  std::shared_ptr<std::uint32_t> generation_ = std::make_shared<std::uint32_t>(0);
};

class UcArtFontSpecialEffect : public vp::ui::UserControl {
 public:
  static constexpr int kEntries = 6;  // none, then the five effects

  // item: the art-font item 0..2 whose option ("afse" + item) the panel edits.
  explicit UcArtFontSpecialEffect(int item, IFileAgent* agent = nullptr);
  ~UcArtFontSpecialEffect() override;

  int Item() const { return item_; }
  // The selected list entry (-1: none selected).
  int SelectedIndex() const;
  // Selects an entry as the user would (the option follows); outside 0..5 changes nothing.
  void Select(int index);

  vp::ui::TextBlock& Title() const { return *title_; }
  vp::ui::RadioButton& Entry(int index) const { return *entries_.at(std::size_t(index)); }
  vp::ui::Image& Picture() const { return *picture_; }

 private:
  void OnSelected(int index);
  int item_;
  bool suppress_ = false;
  vp::Ref<vp::ui::TextBlock> title_;
  std::array<vp::Ref<vp::ui::RadioButton>, kEntries> entries_;
  vp::Ref<vp::ui::Image> picture_;
  std::shared_ptr<std::uint32_t> generation_ = std::make_shared<std::uint32_t>(0);
};

// The option ("afse0".."afse2") of an art-font item; null outside 0..2.
std::atomic<std::int32_t>* ArtFontEffectOption(int item);

}  // namespace Quenda

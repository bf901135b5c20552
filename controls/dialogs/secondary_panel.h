// UcSecondaryPanel: the player page's panel of visual extras for music. It
// cycles the built-in EQ visualisers, opens the visualiser options and the
// online style library, switches background playback, and drives the stage's
// ink and firework effects. Everything it does to the engine goes through the
// process-wide visualiser feed (EqvFeed) and PostStageCommand; the page's side
// (notices, the scene, the render lock, the stage's feed) through
// ISecondaryPanelPage. UI thread of the page.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/sync.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"
#include "platform/ui/panels.h"

class IFileAgent;

namespace Quenda {

// What the panel needs of the main page.
class ISecondaryPanelPage {
 public:
  virtual ~ISecondaryPanelPage() = default;
  // A timed notice (DirectXPage::ShowMessage).
  virtual void ShowMessage(const std::wstring& text, double seconds, int flag) = 0;
  // Creates the graphics scene once; FeatureLevel is its Direct3D feature level afterwards (0xb000 is 11_0).
  virtual void StartDXScene() = 0;
  virtual std::uint32_t FeatureLevel() const = 0;
  // The render host's render lock (null: no scene yet).
  virtual vp::CriticalSection* RenderLock() = 0;
  // The player stage has applied the feed at least once (its feedApplied).
  virtual bool FeedApplied() const = 0;
  // When a player stage exists and has started: its ApplyEqvFeed. Called with the render lock held.
  virtual void ApplyEqvFeedToStage() = 0;
  // The visualiser options panel's UpdateDependentRows, when the page has that panel.
  virtual void UpdateVisualiserOptionRows() = 0;
};

class UcSecondaryPanel : public vp::ui::UserControl {
 public:
  // The local settings ("lcglobal.jss") that hold the two web addresses; empty collapses the button.
  static constexpr const char* kStyleLibraryUrlKey = "miscEqvLibUrl";
  static constexpr const char* kStrokeLibraryUrlKey = "miscInkLibUrl";
  static constexpr std::uint32_t kHintBit = 1;  // of "flagHinted": the next-style button was used
  static constexpr std::uint32_t kFeatureLevel11 = 0xb000;
  static constexpr int kBuiltInCount = 3, kInkCount = 3, kKaleidoCount = 3, kXFwCount = 5;

  // agent: the file agent of the stroke import (null: GetFileAgent()).
  explicit UcSecondaryPanel(std::weak_ptr<ISecondaryPanelPage> owner, IFileAgent* agent = nullptr);
  ~UcSecondaryPanel() override;

  // The background-play toggle follows the process-wide flag (g_options.miscBgContPlay).
  void SyncToggles();
  // The next built-in visualiser (button and the page's shortcut); nothing before the stage applied the feed.
  void NextVisualiserStyle();

  vp::ui::Button& NextStyleButton() const { return *next_; }
  vp::ui::Button& OptionsButton() const { return *options_; }
  vp::ui::Button& StyleLibraryButton() const { return *styleLib_; }
  vp::ui::Button& MoreButton() const { return *more_; }
  vp::ui::UIElement& ExtraOptions() const { return *extra_; }
  vp::ui::Button& SubPanelToggle() const { return *subToggle_; }
  vp::ui::UIElement& SubPanel() const { return *sub_; }
  vp::ui::ToggleSwitch& BackgroundPlayToggle() const { return *bgPlay_; }
  vp::ui::CheckBox& BackgroundPlayCheck() const { return *bgPlayCheck_; }
  vp::ui::Button& InkButton() const { return *ink_; }
  vp::ui::Border& InkBanner() const { return *inkBanner_; }
  vp::ui::Button& KaleidoButton() const { return *kaleido_; }
  vp::ui::Button& XFireworkButton() const { return *xfw_; }
  vp::ui::Button& LoadStrokeButton() const { return *loadStroke_; }
  vp::ui::Button& StrokeLibraryButton() const { return *strokeLib_; }
  bool HintRunning() const;

  // The address the online-library button opens: the setting plus the feature level's
  // major number ("fl", empty below 10_0) and the package build ("build").
  static std::wstring StyleLibraryAddress(const std::wstring& base, std::uint32_t featureLevel, int build);

 private:
  std::shared_ptr<ISecondaryPanelPage> Owner() const { return owner_.lock(); }
  void Notice(const std::wstring& text, double seconds);
  void OnBackgroundPlay(bool on);
  void OnInk();
  void OnKaleido();
  void OnXFirework();
  // The next of `count` styles of a firework effect: its command, the ink refresh and the notice.
  void StepFireworks(std::atomic<std::int32_t>& style, int count, const wchar_t* command, const wchar_t* label);
  void OnLoadStroke();
  void OnStyleLibrary();

  std::weak_ptr<ISecondaryPanelPage> owner_;
  IFileAgent* agent_;
  vp::ui::Brush normalForeground_;
  vp::Ref<vp::ui::Button> next_, options_, styleLib_, more_, subToggle_, ink_, kaleido_, xfw_, loadStroke_, strokeLib_;
  vp::Ref<vp::ui::ToggleSwitch> bgPlay_;
  vp::Ref<vp::ui::CheckBox> bgPlayCheck_;
  vp::Ref<vp::ui::StackPanel> extra_, sub_;
  vp::Ref<vp::ui::Border> inkBanner_;
  vp::Ref<vp::ui::Storyboard> hint_, banner_;
  bool syncing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Quenda

// "Quenda.SettingsPage": the settings view. A split view whose pane lists the
// sections and whose content frame shows the chosen option page; it keeps the
// last page of each kind it showed, makes them all save when the view closes
// and asks the main page to close the view.
#pragma once
#include <atomic>
#include <cstdint>

#include "controls/options/option_pages.h"
#include "platform/ui/listview.h"

namespace Quenda {

class SettingsPage : public vp::ui::Page {
 public:
  // Section index -> page type: 0 misc, 1 subtitles, 2 controls, 3 codecs, 4 about.
  static constexpr int kSectionCount = 5;
  static const char* const kSectionPageTypes[kSectionCount];
  // The entries' tags; the section name is the text of the tag followed by "2".
  static const wchar_t* const kSectionTags[kSectionCount];
  // The section selected when a settings page was last left (the shell's
  // SettingsSection; "ShowSetSbt" sets 1).
  static std::atomic<std::int32_t>& RememberedSection;

  SettingsPage();
  void FocusNavigation();
  void OpenPane(bool open);
  void ShowExpertPage();
  // true at once on a page marked closed; otherwise saves the codec, subtitle,
  // misc, control and expert pages that were shown, in that order, and
  // returns false.
  bool SaveAllPages();
  void TogglePane();
  void HideSettings();
  // The main page replaces this instance: its own saving does nothing from now on.
  void MarkClosed() { closed_ = true; }
  bool IsClosed() const { return closed_; }

  void OnNavigatedTo(vp::ui::NavigationEventArgs&) override;
  void OnNavigatedFrom(vp::ui::NavigationEventArgs&) override;

  vp::ui::ListView& NavigationList() { return *navigation_; }
  vp::ui::Frame& ContentFrame() { return *frame_; }
  vp::ui::SplitView& Split() { return *split_; }
  vp::ui::TextBlock& TitleText() { return *title_; }
  vp::ui::Button& PaneButton() { return *paneButton_; }
  vp::ui::Button& CloseButton() { return *closeButton_; }
  bool PaneClosesAfterNavigation() const { return paneClosesAfterNavigation_; }
  // The option page the content frame shows (null: none or the about page's base).
  OptionPage* CurrentOptionPage() const;
  CodecPage* KeptCodecPage() const { return codec_.get(); }
  SubtitleSettingsPage* KeptSubtitlePage() const { return subtitle_.get(); }
  MiscPage* KeptMiscPage() const { return misc_.get(); }
  ControlPage* KeptControlPage() const { return control_.get(); }
  ExpertPage* KeptExpertPage() const { return expert_.get(); }

  // Handlers (the list's selection change, the root's size change).
  void OnNavigationSelectionChanged();
  void OnLayoutSizeChanged(double width);

 protected:
  vp::ui::Size MeasureOverride(vp::ui::Size available) override;

 private:
  template <class T>
  vp::Ref<T> NavigateTo(const char* type);
  vp::Ref<vp::ui::Grid> root_;
  vp::Ref<vp::ui::SplitView> split_;
  vp::Ref<vp::ui::ListView> navigation_;
  vp::Ref<vp::ui::Button> closeButton_;
  vp::Ref<vp::ui::Frame> frame_;
  vp::Ref<vp::ui::Button> paneButton_;
  vp::Ref<vp::ui::TextBlock> title_;
  vp::Ref<CodecPage> codec_;
  vp::Ref<SubtitleSettingsPage> subtitle_;
  vp::Ref<MiscPage> misc_;
  vp::Ref<ControlPage> control_;
  vp::Ref<ExpertPage> expert_;
  bool paneClosesAfterNavigation_ = false;
  bool closed_ = false;
};

// Registers "Quenda.SettingsPage", the section pages, "Quenda.ExpertPage" and
// "Quenda.CdScreenInfo"'s page types with the frame (once; later calls do nothing).
void RegisterOptionPages();

}  // namespace Quenda

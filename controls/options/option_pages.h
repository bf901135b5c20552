// The sections of the settings view. Each loads its controls from the stores
// when it is shown and writes them back when it is left; store keys go into
// GlobalSettings (written to disk when the view closes), in-memory options
// into the main page's variables (g_options, the position-memory values),
// which SaveGlobalSettings stores.
#pragma once
#include <memory>
#include <string>

#include "controls/options/option_page.h"

namespace Quenda {

// "Quenda.CodecPage": decoders.
class CodecPage : public OptionPage {
 public:
  CodecPage();
  void LoadSettings() override;
  void SaveSettings() override;

 private:
  void OnSwitchToggled(vp::ui::UIElement* sender);
  vp::Ref<vp::ui::ToggleSwitch> force_, softVideo_, softAudio_;
  vp::Ref<vp::ui::CheckBox> mp4_, avi_, allowDrop_, forceDrop_;
};

// "Quenda.ControlPage": touch, mouse and keyboard.
class ControlPage : public OptionPage {
 public:
  // The tags of the two volume-step selectors, in entry order (0: gradient).
  static constexpr int kVolumeStepTags[5] = {1, 2, 5, 10, 0};
  ControlPage();
  void LoadSettings() override;
  void SaveSettings() override;
  vp::ui::ContentControl& NoneCaption() { return *none_; }

 private:
  vp::Ref<vp::ui::ContentControl> none_;
};

// "Quenda.MiscPage": window, panels, playlist, position memory, theme,
// language, tiles and background.
class MiscPage : public OptionPage {
 public:
  // Entries of the list-size selector (their captions are the numbers).
  static constexpr int kListSizes[5] = {50, 100, 200, 500, 1000};
  MiscPage();
  void LoadSettings() override;
  void SaveSettings() override;
  // "12 / 100", or "? / 100" while no position store exists.
  std::wstring CountText() const;
  vp::ui::StackPanel& PositionGroup() { return *pplGroup_; }
  vp::ui::StackPanel& ChineseGroup() { return *chineseGroup_; }
  vp::ui::ComboBox& LanguageBox() { return *language_; }
  vp::ui::Button& ButtonNamed(const std::wstring& name);

  // The shell actions of the page (also run by its buttons and check boxes).
  void PinTile();
  void ChooseBackground();
  void RemoveBackground();
  void OnThumbnailTileClicked();
  void OnRecentListOptionClicked();

 private:
  void OnPositionMemoryChecked(bool checked);
  void OnNoFitSizeChecked(bool checked);
  void RefreshCount();
  vp::Ref<vp::ui::StackPanel> chineseGroup_, pplGroup_;
  vp::Ref<vp::ui::TextBlock> hiddenText_, count_;
  vp::Ref<vp::ui::ComboBox> language_;
  vp::Ref<vp::ui::CheckBox> pplOn_;
};

// "Quenda.SubtitleSettingsPage": subtitles.
class SubtitleSettingsPage : public OptionPage {
 public:
  SubtitleSettingsPage();
  void LoadSettings() override;
  void SaveSettings() override;
  vp::ui::StackPanel& ArtFontGroup() { return *artGroup_; }
  vp::ui::StackPanel& EffectsPanel() { return *effects_; }
  vp::ui::TextBlock& HardwareNotice() { return *notice_; }
  std::size_t EffectPickerCount() const { return pickers_.size(); }

 private:
  void OnDefaultFontChanged(int index);
  vp::Ref<vp::ui::StackPanel> artGroup_, effects_;
  vp::Ref<vp::ui::TextBlock> notice_;
  std::vector<vp::Ref<vp::ui::UIElement>> pickers_;
};

// "Quenda.ExpertPage": reached from the misc page only.
class ExpertPage : public OptionPage {
 public:
  ExpertPage();
  void LoadSettings() override;
  void SaveSettings() override;
};

// "Quenda.AboutPage": name, version, feedback mail and the web view. Never saved.
class AboutPage : public OptionPage {
 public:
  // The store key of the support address ("" collapses the feedback link).
  static constexpr const char* kSupportAddressKey = "miscSupportMail";
  AboutPage();
  vp::ui::Button& FeedbackLink() { return *feedback_; }
  vp::ui::Button& WebViewButton() { return *webView_; }
  vp::ui::TextBlock& NameText() { return *name_; }
  vp::ui::TextBlock& VersionText() { return *version_; }
  // The mail the feedback link opens (after the question).
  static std::string FeedbackMailUri();

 private:
  vp::Ref<vp::ui::Button> feedback_, webView_;
  vp::Ref<vp::ui::TextBlock> name_, version_;
};

// Percent-encodes UTF-8 text for a URI (everything but A-Z a-z 0-9 - . _ ~).
std::string PercentEncode(const std::string& utf8);

}  // namespace Quenda

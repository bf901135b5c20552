// The base of the option pages: a page whose controls are bound to stored
// options by key, loaded when the page is navigated to and saved when it is
// navigated from (and again when the settings view closes). The builders make
// the rows of a page; every control bound to a key is named by that key, so
// FindName(L"SbtSize") finds the size slider.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class IFileAgent;

namespace Quenda {

// What the pages ask of controls and services that other folders provide.
// The program sets them when it starts; unset, the pages go without.
struct OptionPageHooks {
  // The scroll hint of an option page (UcScrollArrows), attached to the
  // page's scroll viewer; made during the first five runs.
  std::function<vp::Ref<vp::ui::UIElement>(vp::ui::ScrollViewer& viewer)> makeScrollArrows;
  // Art-font special-effect picker 0, 1 or 2 (UcArtFontSpecialEffect).
  std::function<vp::Ref<vp::ui::UIElement>(int index)> makeSpecialEffectPicker;
  // The file agent of the misc page's picture actions (null: GetFileAgent()).
  IFileAgent* fileAgent = nullptr;
};
OptionPageHooks& OptionHooks();

struct GlobalOptions;

// A check row bound to a stored key; shown checked by default when the
// program's option is set (null: the page default is 0).
struct CheckKey {
  const char* key;
  const wchar_t* caption;
  std::atomic<std::int32_t> GlobalOptions::*current;
};

// One stored option as the page shows it: its key, the shown value (0/1, a
// number, or a selector's index followed by its caption in double quotes) and
// whether its control is disabled or dimmed.
struct OptionLine {
  std::string key;
  std::string shown;
  bool disabled = false;
};

class OptionPage : public vp::ui::Page {
 public:
  OptionPage();
  virtual void LoadSettings() {}
  virtual void SaveSettings() {}
  // Loads the controls and notes what they show; a page saves only what the user changed since.
  void OnNavigatedTo(vp::ui::NavigationEventArgs&) override;
  void OnNavigatedFrom(vp::ui::NavigationEventArgs&) override { SaveSettings(); }
  // True when the control bound to the key shows another value than after the page was loaded
  // (always on a page that was never loaded). An unchanged control leaves its option as stored,
  // also a value the control cannot show.
  bool Changed(const std::string& key) const;

  // One line per option bound on this page, in the order the page shows them.
  std::vector<OptionLine> Describe() const;
  // The control bound to the key (null when the page has none).
  vp::ui::Control* Bound(const std::string& key) const;
  template <class T>
  T* BoundAs(const std::string& key) const {
    return dynamic_cast<T*>(Bound(key));
  }
  vp::ui::ScrollViewer& Scroller() { return *scroller_; }
  vp::ui::StackPanel& Body() { return *body_; }

 protected:
  // Rows. Captions are resource keys of the default map.
  vp::Ref<vp::ui::TextBlock> AddHeading(vp::ui::Panel& into, const wchar_t* captionKey);
  vp::Ref<vp::ui::TextBlock> AddNote(vp::ui::Panel& into, const wchar_t* captionKey);
  vp::Ref<vp::ui::CheckBox> AddCheck(vp::ui::Panel& into, const char* key, const wchar_t* captionKey);
  vp::Ref<vp::ui::ToggleSwitch> AddSwitch(vp::ui::Panel& into, const char* key, const wchar_t* captionKey);
  vp::Ref<vp::ui::ToggleButton> AddToggleButton(vp::ui::Panel& into, const char* key, const wchar_t* captionKey);
  vp::Ref<vp::ui::Slider> AddSlider(vp::ui::Panel& into, const char* key, const wchar_t* captionKey, double min,
                                    double max, double step);
  vp::Ref<vp::ui::ComboBox> AddCombo(vp::ui::Panel& into, const char* key, const wchar_t* captionKey,
                                     std::vector<std::wstring> entries);
  vp::Ref<vp::ui::Button> AddButton(vp::ui::Panel& into, const wchar_t* name, const wchar_t* captionKey);
  // A group of rows (a vertical panel) appended to the panel.
  vp::Ref<vp::ui::StackPanel> AddGroup(vp::ui::Panel& into, const wchar_t* name);
  // Attaches the scroll hint when the hook makes one (first five runs only).
  void AttachScrollArrows();
  // True while LoadSettings writes the controls: their change handlers then store nothing.
  bool Loading() const { return loading_; }
  // The check rows' states from the store, and back to it (the changed ones).
  void LoadChecks(std::span<const CheckKey> checks) const;
  void SaveChecks(std::span<const CheckKey> checks) const;

 private:
  struct Binding {
    std::string key;
    vp::ui::Control* control;
  };
  void Bind(const char* key, vp::ui::Control& control);
  // The page's panel: the scroll viewer, and what lies over it.
  vp::Ref<vp::ui::Grid> panel_;
  vp::Ref<vp::ui::ScrollViewer> scroller_;
  vp::Ref<vp::ui::StackPanel> body_;
  std::vector<Binding> bindings_;
  bool loading_ = false;
  std::vector<OptionLine> shownAtLoad_;
};

// ---- Store access of the pages (GlobalSettings; defaults without a store)

int StoredInt(const char* key, int defaultValue);
void StoreInt(const char* key, int value);
void StoreReal(const char* key, double value);
// A selector's index from the store: the default when the stored value is
// not an index of the selector's entries.
int StoredIndex(const char* key, int defaultValue, std::size_t entryCount);

// A check box or toggle button reads as 1 when checked (indeterminate: 0).
inline int CheckedValue(const vp::ui::ToggleButton& t) { return t.IsChecked().value_or(false) ? 1 : 0; }
// Disabled, dimmed below full opacity or cut off from input, itself or a parent up to the page.
bool IsDisabledOrDimmed(const vp::ui::UIElement& e);
// Dims a control (opacity 0.3, no hit test) or brings it back (1.0, hit test).
void SetDimmed(vp::ui::UIElement& e, bool dimmed);

}  // namespace Quenda

/*
 * Builds the rows of an option page and ties their controls to stored keys. The builders append
 * each control to a panel, and those that take a key also record it in the bindings, from which
 * Describe reads back what the page shows. Navigating to a page loads the controls and keeps such
 * a description as the baseline; Changed compares a fresh one with it, and SaveChecks stores just
 * the rows that differ. The free functions at the end reach the store, which may be null, and
 * handle dimming.
 */
#include "controls/options/option_page.h"

#include <cmath>
#include <cstdio>

#include "platform/core/text.h"
#include "services/app_runtime_info.h"
#include "services/json_setting.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {
const Color kText = Color::FromArgb(255, 240, 240, 240);
const Color kDimText = Color::FromArgb(255, 170, 170, 170);
}  // namespace

OptionPageHooks& OptionHooks() {
  static OptionPageHooks hooks;
  return hooks;
}

OptionPage::OptionPage()
    : panel_(vp::MakeRef<Grid>()), scroller_(vp::MakeRef<ScrollViewer>()), body_(vp::MakeRef<StackPanel>()) {
  panel_->SetName(L"grPage");
  scroller_->SetName(L"svContent");
  body_->SetName(L"spContent");
  body_->SetSpacing(6);
  body_->SetMargin(Thickness(20, 12, 20, 24));
  scroller_->SetContent(body_);
  // A grid without rows or columns stacks its children in one cell, which lets the scroll arrows
  // lie over this viewer when they are appended later.
  panel_->Children().Append(scroller_);
  SetContent(panel_);
}

// The binding holds a plain pointer that does not keep the control alive, so the control must
// exist for as long as the page reads its bindings.
void OptionPage::Bind(const char* key, Control& control) {
  control.SetName(vp::Utf8ToWide(key));
  bindings_.push_back({key, &control});
}

// Keys have to be unique within a page, because the search stops at the first match.
Control* OptionPage::Bound(const std::string& key) const {
  for (const auto& b : bindings_)
    if (b.key == key) return b.control;
  return nullptr;
}

Ref<TextBlock> OptionPage::AddHeading(Panel& into, const wchar_t* captionKey) {
  auto t = vp::MakeRef<TextBlock>(GetLocalizedString(captionKey));
  t->Style.FontSize = 20;
  t->Style.FontWeight = 600;
  t->Foreground = kText;
  t->SetMargin(Thickness(0, 14, 0, 2));
  into.Children().Append(t);
  return t;
}

Ref<TextBlock> OptionPage::AddNote(Panel& into, const wchar_t* captionKey) {
  auto t = vp::MakeRef<TextBlock>(GetLocalizedString(captionKey));
  t->Style.Wrapping = TextWrapping::Wrap;
  t->Style.FontSize = 13;
  t->Foreground = kDimText;
  into.Children().Append(t);
  return t;
}

Ref<CheckBox> OptionPage::AddCheck(Panel& into, const char* key, const wchar_t* captionKey) {
  auto c = vp::MakeRef<CheckBox>();
  c->SetContent(GetLocalizedString(captionKey));
  c->Foreground = kText;
  Bind(key, *c);
  into.Children().Append(c);
  return c;
}

Ref<ToggleSwitch> OptionPage::AddSwitch(Panel& into, const char* key, const wchar_t* captionKey) {
  auto s = vp::MakeRef<ToggleSwitch>();
  s->Header = GetLocalizedString(captionKey);
  s->OnContent = GetLocalizedString(L"a_On");
  s->OffContent = GetLocalizedString(L"a_Off");
  s->Foreground = kText;
  s->SetHorizontalAlignment(HorizontalAlignment::Left);
  Bind(key, *s);
  into.Children().Append(s);
  return s;
}

Ref<ToggleButton> OptionPage::AddToggleButton(Panel& into, const char* key, const wchar_t* captionKey) {
  auto t = vp::MakeRef<ToggleButton>();
  t->SetContent(GetLocalizedString(captionKey));
  t->Foreground = kText;
  t->SetHorizontalAlignment(HorizontalAlignment::Left);
  Bind(key, *t);
  into.Children().Append(t);
  return t;
}

Ref<Slider> OptionPage::AddSlider(Panel& into, const char* key, const wchar_t* captionKey, double min, double max,
                                  double step) {
  auto caption = vp::MakeRef<TextBlock>(GetLocalizedString(captionKey));
  caption->Foreground = kText;
  caption->SetMargin(Thickness(0, 6, 0, 0));
  into.Children().Append(caption);
  auto s = vp::MakeRef<Slider>();
  s->SetMinimum(min);
  s->SetMaximum(max);
  s->StepFrequency = step;
  s->SmallChange = step;
  s->SetMaxWidth(420);
  s->SetHorizontalAlignment(HorizontalAlignment::Left);
  s->SetWidth(360);
  Bind(key, *s);
  into.Children().Append(s);
  return s;
}

Ref<ComboBox> OptionPage::AddCombo(Panel& into, const char* key, const wchar_t* captionKey,
                                   std::vector<std::wstring> entries) {
  auto caption = vp::MakeRef<TextBlock>(GetLocalizedString(captionKey));
  caption->Foreground = kText;
  caption->SetMargin(Thickness(0, 6, 0, 0));
  into.Children().Append(caption);
  auto c = vp::MakeRef<ComboBox>();
  // The entries are display text already; only the caption goes through the resource lookup.
  c->Items() = std::move(entries);
  c->Foreground = kText;
  c->SetMinWidth(220);
  c->SetHorizontalAlignment(HorizontalAlignment::Left);
  Bind(key, *c);
  into.Children().Append(c);
  return c;
}

// Takes a name instead of a key: the button is not bound and so does not appear in Describe.
Ref<Button> OptionPage::AddButton(Panel& into, const wchar_t* name, const wchar_t* captionKey) {
  auto b = vp::MakeRef<Button>();
  b->SetName(name);
  b->SetContent(GetLocalizedString(captionKey));
  b->Foreground = kText;
  b->Background = Color::FromArgb(255, 60, 60, 66);
  b->SetHorizontalAlignment(HorizontalAlignment::Left);
  b->SetMargin(Thickness(0, 4, 0, 0));
  into.Children().Append(b);
  return b;
}

Ref<StackPanel> OptionPage::AddGroup(Panel& into, const wchar_t* name) {
  auto g = vp::MakeRef<StackPanel>();
  g->SetName(name);
  g->SetSpacing(6);
  into.Children().Append(g);
  return g;
}

void OptionPage::AttachScrollArrows() {
  // A run count of 5 still gets the arrows, 6 does not.
  if (g_AppRuntimeInfo.RoamingRunCount >= 6 || !OptionHooks().makeScrollArrows) return;
  // Over the bottom of the view, not in the scrolled rows.
  if (auto arrows = OptionHooks().makeScrollArrows(*scroller_)) {
    if (auto* fe = dynamic_cast<FrameworkElement*>(arrows.get())) {
      fe->SetVerticalAlignment(VerticalAlignment::Bottom);
      fe->SetHorizontalAlignment(HorizontalAlignment::Center);
      fe->SetMargin(Thickness(0, 0, 0, 8));
    }
    panel_->Children().Append(arrows);
  }
}

void OptionPage::LoadChecks(std::span<const CheckKey> checks) const {
  for (const auto& c : checks)
    LoadToggleFromSetting(BoundAs<ToggleButton>(c.key), c.key, c.current ? (g_options.*c.current).load() : 0);
}

void OptionPage::SaveChecks(std::span<const CheckKey> checks) const {
  for (const auto& c : checks)
    if (Changed(c.key)) SaveToggleToSetting(BoundAs<ToggleButton>(c.key), c.key);
}

void OptionPage::OnNavigatedTo(vp::ui::NavigationEventArgs&) {
  loading_ = true;
  LoadSettings();
  loading_ = false;
  // Taken after loading, so the baseline is what the controls really show; taken earlier, the
  // loading itself would count as a change.
  shownAtLoad_ = Describe();
}

// Compares shown text only, so dimming or disabling a control is no change. A slider loaded at 40
// and moved to 45 compares "40" with "45" and gives true; moved back to 40 it gives false. A key
// absent from the baseline counts as changed.
bool OptionPage::Changed(const std::string& key) const {
  if (shownAtLoad_.empty()) return true;
  std::string now;
  for (const auto& l : Describe())
    if (l.key == key) now = l.shown;
  for (const auto& l : shownAtLoad_)
    if (l.key == key) return l.shown != now;
  return true;
}

std::vector<OptionLine> OptionPage::Describe() const {
  std::vector<OptionLine> lines;
  for (const auto& b : bindings_) {
    OptionLine l;
    l.key = b.key;
    if (auto* t = dynamic_cast<ToggleButton*>(b.control)) {
      l.shown = std::to_string(CheckedValue(*t));
    } else if (auto* s = dynamic_cast<ToggleSwitch*>(b.control)) {
      l.shown = s->IsOn() ? "1" : "0";
    } else if (auto* r = dynamic_cast<RangeBase*>(b.control)) {
      char buf[64];
      // %g keeps six significant digits and drops trailing zeros: 50.0 becomes "50", and values
      // that differ only beyond the sixth digit compare as equal.
      std::snprintf(buf, sizeof buf, "%g", r->Value());
      l.shown = buf;
    } else if (auto* c = dynamic_cast<ComboBox*>(b.control)) {
      const int i = c->SelectedIndex();
      l.shown = std::to_string(i);
      auto& items = c->Items();
      // With the third entry "200" selected the text is 2 "200"; without a selection it is just
      // -1. Since the caption is part of the text, rewording the selected entry after loading
      // counts as a change.
      if (i >= 0 && static_cast<std::size_t>(i) < items.size() && !items[static_cast<std::size_t>(i)].empty())
        l.shown += " \"" + vp::WideToUtf8(items[static_cast<std::size_t>(i)]) + "\"";
    } else if (auto* tb = dynamic_cast<TextBox*>(b.control)) {
      l.shown = "\"" + vp::WideToUtf8(tb->Text()) + "\"";
    }
    l.disabled = IsDisabledOrDimmed(*b.control);
    lines.push_back(std::move(l));
  }
  return lines;
}

// ---- store access

int StoredInt(const char* key, int defaultValue) {
  return GlobalSettings ? GlobalSettings->GetInt(key, defaultValue) : defaultValue;
}

void StoreInt(const char* key, int value) {
  if (GlobalSettings) GlobalSettings->SetInt(key, value);
}

void StoreReal(const char* key, double value) {
  // Narrowed to float, so 0.1 is handed over as about 0.100000001 and will not compare equal to
  // the original double.
  if (GlobalSettings) GlobalSettings->SetReal(key, static_cast<float>(value));
}

// With 5 entries and a default of 1, a stored 4 is returned, while 7 or -1 gives 1. The default
// itself is not checked, so it must suit the selector.
int StoredIndex(const char* key, int defaultValue, std::size_t entryCount) {
  const int v = StoredInt(key, defaultValue);
  return v >= 0 && static_cast<std::size_t>(v) < entryCount ? v : defaultValue;
}

// Walks from the element up to its page. The page is tested before the loop ends, but what hosts
// it is not, so a fade or lock outside the page does not make its options look disabled.
bool IsDisabledOrDimmed(const UIElement& e) {
  for (const UIElement* p = &e; p; p = p->Parent()) {
    if (auto* c = dynamic_cast<const Control*>(p); c && !c->IsEnabled()) return true;
    if (p->Opacity() < 1.0 || !p->IsHitTestVisible()) return true;
    if (dynamic_cast<const Page*>(p)) break;
  }
  return false;
}

// Leaves IsEnabled alone, and bringing the control back sets full opacity whatever it had before.
void SetDimmed(UIElement& e, bool dimmed) {
  e.SetIsHitTestVisible(!dimmed);
  e.SetOpacity(dimmed ? 0.3 : 1.0);
}

}  // namespace Quenda

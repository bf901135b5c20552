/*
 * Implements three independent controls. The scale row reports clicks through a callback, and the
 * scroll hint watches a viewer until its end is reached. The compact panel forwards transport,
 * exit and menu actions to its owner page, and these do nothing while no owner is set; its two
 * hide buttons send a page command instead.
 */
#include "controls/overlays/small_panels.h"

#include "controls/overlays/overlay_parts.h"
#include "appshared/localized.h"
#include "appshared/overlay_page.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

// ---- UcScalePanel

UcScalePanel::UcScalePanel() {
  auto row = vp::MakeRef<StackPanel>();
  row->SetOrientation(Orientation::Horizontal);
  row->SetSpacing(4);
  row->SetBackground(OverlayParts::kPanelBackground);
  zoom_ = OverlayParts::Label(L"100% ", 16);
  zoom_->SetVerticalAlignment(VerticalAlignment::Center);
  zoom_->SetMargin(Thickness(10, 0, 6, 0));
  row->Children().Append(zoom_);
  // Restore, accept, zoom in, zoom out, centre.
  const char32_t glyphs[] = {U'\u21BA', U'\u2714', U'+', U'\u2212', U'\u25CE'};
  // glyphs and kTags are parallel lists, and SetShown treats index 2 and up as optional, so a new
  // button must keep both orders in step.
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    auto b = OverlayParts::GlyphButton(glyphs[i], 44);
    b->SetName(kTags[i]);
    const std::wstring tag = kTags[i];
    b->Click.Add([this, tag](UIElement*, RoutedEventArgs&) {
      if (OnScaleButton) OnScaleButton(tag);
    });
    row->Children().Append(b);
    buttons_[i] = b;
  }
  SetContent(row);
}

void UcScalePanel::SetShown(bool shown) {
  SetVisibility(shown ? Visibility::Visible : Visibility::Collapsed);
  // Read again on each call, so a changed option takes effect the next time SetShown runs. A
  // nonzero value leaves just restore and accept visible.
  const Visibility optional = g_options.ctrlScaleHD.load() == 0 ? Visibility::Visible : Visibility::Collapsed;
  for (std::size_t i = 2; i < buttons_.size(); ++i) buttons_[i]->SetVisibility(optional);
}

// ---- UcScrollArrows

UcScrollArrows::UcScrollArrows() {
  SetIsHitTestVisible(false);
  arrows_ = OverlayParts::Label(L"\u25BE", 28);
  arrows_->SetHorizontalAlignment(HorizontalAlignment::Center);
  arrows_->SetOpacity(0.8);
  SetContent(arrows_);
  bounce_ = vp::MakeRef<Storyboard>();
  auto a = vp::MakeRef<DoubleAnimation>();
  a->Target = TargetProperty(arrows_, "TranslateY");
  a->From = 0.0;
  a->To = 8.0;
  a->Duration = 600;
  a->AutoReverse = true;
  // Together with AutoReverse this moves the arrow 8 down and back without end, until Check stops
  // the storyboard.
  a->RepeatCount = kInf;
  bounce_->Children.push_back(a);
  bounce_->MinStepMs = 50;
  bounce_->Begin();
}

// The viewer can outlive this control, and its handlers capture this, so they must be removed
// before the object goes away.
UcScrollArrows::~UcScrollArrows() { Detach(); }

// If the viewer is already gone, there is nothing to unsubscribe from and the tokens are simply
// left unused.
void UcScrollArrows::Detach() {
  if (auto v = viewer_.lock()) {
    v->ViewChanged.Remove(viewToken_);
    v->SizeChanged.Remove(sizeToken_);
  }
  viewer_.reset();
}

void UcScrollArrows::Attach(ScrollViewer* viewer) {
  // Drops the previous viewer first, so handlers are registered on one viewer at a time. Passing
  // null therefore just detaches.
  Detach();
  if (!viewer) return;
  // shared_from_this requires the viewer to be owned by a shared pointer already. Nothing is
  // checked at this point; the hint first reacts to a later view or size change.
  viewer_ = std::static_pointer_cast<ScrollViewer>(viewer->shared_from_this());
  viewToken_ = viewer->ViewChanged.Add([this](UIElement*) { Check(); });
  sizeToken_ = viewer->SizeChanged.Add([this](UIElement*, SizeChangedEventArgs&) { Check(); });
}

void UcScrollArrows::Check() {
  auto viewer = viewer_.lock();
  if (!viewer || arrows_->GetVisibility() == Visibility::Collapsed) return;
  // With a scrollable height of 300 the hint goes at offset 290. Content that fits has height 0,
  // and offset 0 >= -10 hides it at the first event. Once collapsed, the test above returns early.
  if (viewer->VerticalOffset() >= viewer->ScrollableHeight() - kEndSlack) {
    arrows_->SetVisibility(Visibility::Collapsed);
    bounce_->Stop();
  }
}

// ---- UcCompactPanel

UcCompactPanel::UcCompactPanel() {
  root_ = vp::MakeRef<Grid>();
  // The two star columns share the leftover width equally and hold the hide buttons, which keeps
  // the transport and tool columns between them.
  root_->ColumnDefinitions() = {ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Pixel(kWideColumn)},
                                ColumnDefinition{GridLength::Auto()}, ColumnDefinition{GridLength::Star()}};
  for (int i = 0; i < 2; ++i) {
    auto h = OverlayParts::GlyphButton(0xE011, 40);  // chevron down
    // GlyphButton fixes a square width; NaN means automatic width, which lets the button stretch
    // across its column.
    h->SetWidth(kNaN);
    h->SetHorizontalAlignment(HorizontalAlignment::Stretch);
    h->Background = Color{60, 0, 0, 0};
    h->Click.Add([](UIElement*, RoutedEventArgs&) { Common::SendPageCommand(L"HidePanel", 0, 0); });
    Grid::SetColumn(h.get(), i == 0 ? 0 : 3);
    root_->Children().Append(h);
    hide_[static_cast<std::size_t>(i)] = h;
  }
  auto transport = vp::MakeRef<StackPanel>();
  transport->SetOrientation(Orientation::Horizontal);
  transport->SetHorizontalAlignment(HorizontalAlignment::Center);
  prev_ = OverlayParts::GlyphButton(0xE100, 50);
  play_ = OverlayParts::GlyphButton(0xE102, 50);
  next_ = OverlayParts::GlyphButton(0xE101, 50);
  const std::pair<Button*, std::uint32_t> commands[] = {{prev_.get(), 11}, {play_.get(), 8}, {next_.get(), 12}};
  for (auto [b, id] : commands) {
    // The id is captured by an initializer because C++17 lambdas cannot capture a structured
    // binding directly. The owner is looked up at click time, so it can be set after construction.
    b->Click.Add([this, id = id](UIElement*, RoutedEventArgs&) {
      if (owner_) owner_->ExecuteCommand(id);
    });
    transport->Children().Append(b->shared_from_this());
  }
  Grid::SetColumn(transport.get(), 1);
  root_->Children().Append(transport);

  auto tools = vp::MakeRef<StackPanel>();
  tools->SetOrientation(Orientation::Horizontal);
  exit_ = OverlayParts::GlyphButton(0xE9A9, 40);  // expand
  exit_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    if (owner_) owner_->ExitCompactOverlay(true);
  });
  ToolTipService::SetToolTip(exit_.get(), GetLocalizedString(L"cb_ExitCompactOverlay"));
  menu_ = OverlayParts::GlyphButton(0xE179, 40);  // menu
  flyout_.Placement = FlyoutPlacementMode::Top;
  MenuFlyoutItem fit;
  fit.Text = GetLocalizedString(L"cb_AutoAdjWinSize");
  fit.Click = [this] { FitWindow(); };
  MenuFlyoutItem help;
  help.Text = GetLocalizedString(L"cpoHelp");
  help.Click = [this] { ShowHelp(); };
  // The list receives copies of both items, so their text and click handlers must be filled in
  // before this line.
  flyout_.Items = {fit, help};
  menu_->Click.Add([this](UIElement*, RoutedEventArgs&) { flyout_.ShowAt(menu_.get()); });
  tools->Children().Append(exit_);
  tools->Children().Append(menu_);
  Grid::SetColumn(tools.get(), 2);
  root_->Children().Append(tools);
  SetContent(root_);

  // Until the first size change the panel keeps the wide layout it was built with.
  SizeChanged.Add([this](UIElement*, SizeChangedEventArgs& e) { ApplyWidth(e.NewSize.Width); });
}

double UcCompactPanel::ColumnWidth() const { return root_->Columns()[1].Width.Value; }

// At width 250 the column is 150, room for three 50-wide buttons; at 249 it shrinks to 50 and only
// play remains.
void UcCompactPanel::ApplyWidth(double w) {
  const bool wide = w >= kWideFrom;
  prev_->SetVisibility(wide ? Visibility::Visible : Visibility::Collapsed);
  next_->SetVisibility(wide ? Visibility::Visible : Visibility::Collapsed);
  root_->ColumnDefinitions()[1].Width = GridLength::Pixel(wide ? kWideColumn : kNarrowColumn);
}

void UcCompactPanel::SetPlaying(bool playing) {
  // Relies on GlyphButton having put a TextBlock into the button; with other content the call
  // changes nothing.
  auto* glyph = dynamic_cast<TextBlock*>(play_->Content());
  if (!glyph) return;
  const char32_t mapped = vp::ui::MapIconGlyph(playing ? 0xE103 : 0xE102);
  glyph->SetText(std::wstring(1, static_cast<wchar_t>(mapped)));
}

void UcCompactPanel::FitWindow() {
  // The menu closes even when there is no owner. The picture size is requested on each call, so it
  // belongs to the video current at that moment.
  flyout_.Hide();
  if (!owner_) return;
  const VideoPictureSize size = owner_->CurrentVideoPictureSize();
  owner_->FitWindowToVideo(static_cast<int>(size.width), static_cast<int>(size.height));
}

void UcCompactPanel::ShowHelp() {
  flyout_.Hide();
  if (owner_) owner_->PostFullDialog(GetLocalizedString(L"msgCompactOvl"));
}

}  // namespace Quenda

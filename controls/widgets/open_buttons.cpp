/*
 * Builds two controls that start an open action: a bar of three command buttons and an address
 * row. The bar is driven by four opacity storyboards. SetShown begins the show fade, whose
 * completion may start an idle timer; a click, a background press, the timer or, in auto mode, the
 * pointer leaving begins the close fade, and the end of that fade collapses the control. Commands
 * go through Run, to the owner or the current page. The address row only hands its text to
 * OnAddress.
 */
#include "controls/widgets/open_buttons.h"

#include "controls/commandbar/command_table.h"
#include "platform/ui/resources.h"
#include "services/sys_util.h"
#include "services/ui_services.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"
#include "appshared/page_options.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {

// The cast cuts off the fraction, so 255 x 0.5 = 127.5 gives 127. The factor must stay within 0 to
// 1 for the product to fit in a byte.
std::uint8_t Scale(std::uint8_t c, double f) { return static_cast<std::uint8_t>(c * f); }
Color Shade(Color c, double f) { return Color{255, Scale(c.R, f), Scale(c.G, f), Scale(c.B, f)}; }

bool AutoMenu() { return g_options.ctrlOpenMenuAuto.load() != 0; }

// Makes one animation per target, all in one storyboard, so they run together and Completed fires
// once for the group. An empty from sets no start value, which lets a fade pick up at the opacity
// the target has.
Ref<Storyboard> OpacityBoard(const std::vector<Ref<UIElement>>& targets, std::optional<double> from, double to,
                             double ms) {
  auto board = vp::MakeRef<Storyboard>();
  for (const auto& t : targets) {
    auto a = vp::MakeRef<DoubleAnimation>();
    a->Target = TargetProperty(t, "Opacity");
    a->From = from;
    a->To = to;
    a->Duration = ms;
    board->Children.push_back(a);
  }
  return board;
}

}  // namespace

OpenButtonShades MakeOpenButtonShades(Color accent) {
  // A channel of 255 gives 127 for the half shade and 255, 229 and 206 for the three buttons.
  return {Shade(accent, 0.5), {Shade(accent, 1.0), Shade(accent, 0.9), Shade(accent, 0.81)}};
}

UcOpenButtons::UcOpenButtons(IPageCommands* owner) : owner_(owner) {
  styleSet_ = ApiContractPresent(5) ? L"DictionaryOpenButtonsAPI5" : L"DictionaryOpenButtonsOld";
  const bool rounded = ApiContractPresent(5);
  const OpenButtonShades shades = MakeOpenButtonShades(ThemeColors::For(CurrentTheme()).Accent);
  resources_[L"SystemAccentColor50"] = shades.accent50;

  bar_ = vp::MakeRef<Grid>();
  bar_->SetBackground(kTransparent);
  decoration_ = vp::MakeRef<Rectangle>();
  decoration_->Fill = Color{150, 0, 0, 0};
  decoration_->SetHeight(150);
  decoration_->SetVerticalAlignment(VerticalAlignment::Center);
  decoration_->SetIsHitTestVisible(false);
  container_ = vp::MakeRef<StackPanel>();
  container_->SetOrientation(Orientation::Horizontal);
  container_->SetSpacing(2);
  container_->SetBackground(kTransparent);
  container_->SetHorizontalAlignment(HorizontalAlignment::Center);
  container_->SetVerticalAlignment(VerticalAlignment::Center);
  for (int i = 0; i < 3; ++i) {
    const CustomButtonCommand record = FindCustomButtonCommand(kCommands[static_cast<std::size_t>(i)]);
    auto b = vp::MakeRef<Button>();
    b->SetWidth(150);
    b->SetHeight(110);
    b->Background = shades.buttons[static_cast<std::size_t>(i)];
    b->Foreground = Color{255, 255, 255, 255};
    if (rounded) b->BorderBrush = shades.accent50;
    b->BorderThickness = Thickness(rounded ? 1 : 0);
    auto stack = vp::MakeRef<StackPanel>();
    stack->SetSpacing(6);
    auto glyph = vp::MakeRef<TextBlock>(GlyphDisplayText(record));
    glyph->Style.FontFamily = GetGlyphFontFamily(record.glyphKind);
    glyph->Style.FontSize = 36;
    glyph->SetHorizontalAlignment(HorizontalAlignment::Center);
    auto caption = vp::MakeRef<TextBlock>(GetLocalizedString(record.key));
    caption->Style.FontSize = 14;
    caption->SetHorizontalAlignment(HorizontalAlignment::Center);
    stack->Children().Append(glyph);
    stack->Children().Append(caption);
    b->SetContent(stack);
    // With the container collapsed, the PointerExited handler below returns early, so a click in
    // auto mode is not followed by a second command when the pointer leaves.
    b->Click.Add([this, i](UIElement*, RoutedEventArgs&) {
      Run(kCommands[static_cast<std::size_t>(i)]);
      container_->SetVisibility(Visibility::Collapsed);
      close_->Begin();
    });
    b->PointerEntered.Add([this, i](UIElement*, PointerRoutedEventArgs&) {
      hovered_ = i;
      // Entering a button starts the idle count again; moving about within it does not.
      idleTicks_ = 0;
    });
    container_->Children().Append(b);
    buttons_[static_cast<std::size_t>(i)] = b;
  }
  bar_->Children().Append(decoration_);
  bar_->Children().Append(container_);
  SetContent(bar_);

  std::vector<Ref<UIElement>> choices(buttons_.begin(), buttons_.end());
  show_ = OpacityBoard(choices, 0.01, 1.0, 250);
  close_ = OpacityBoard({bar_}, std::nullopt, 0.0, 150);
  leave_ = OpacityBoard({container_}, std::nullopt, 0.35, 250);
  return_ = OpacityBoard({container_}, std::nullopt, 1.0, 150);

  // The idle countdown starts only once the buttons have faded in. The timer is made on first use
  // and then reused: 16 ticks of 100 ms close the bar after about 1.6 seconds without entering a
  // button.
  show_->Completed.Add([this](Storyboard*) {
    if (IsXboxDevice() || !AutoMenu()) return;
    if (!idle_) {
      idle_ = std::make_unique<RtTimer>(kIdleTickMs, [this](RtTimer* t) {
        if (++idleTicks_ < kIdleTicksToClose) return;
        t->Stop();
        close_->Begin();
      });
    }
    idleTicks_ = 0;
    idle_->Start(kIdleTickMs);
  });
  close_->Completed.Add([this](Storyboard*) {
    if (idle_) idle_->Stop();
    // Stopping the boards drops the values they hold. SetShown does not reset the opacity of bar_,
    // so the next show relies on this to undo the 0 that close_ ended on.
    for (auto* b : {show_.get(), leave_.get(), return_.get(), close_.get()}) b->Stop();
    SetVisibility(Visibility::Collapsed);
  });
  bar_->PointerPressed.Add([this](UIElement*, PointerRoutedEventArgs& e) {
    if (e.OriginalSource != bar_.get()) return;  // a press on the background, not on a button
    // A paused show_ does not complete, so it cannot start the idle timer while the bar is
    // closing.
    show_->Pause();
    leave_->Pause();
    close_->Begin();
  });
  container_->PointerExited.Add([this](UIElement*, PointerRoutedEventArgs&) {
    if (GetVisibility() != Visibility::Visible || container_->GetVisibility() != Visibility::Visible) return;
    if (AutoMenu()) {
      // Collapsed before Run, so that a further exit event meets the visibility check above and
      // runs nothing more.
      container_->SetVisibility(Visibility::Collapsed);
      show_->Pause();
      close_->Begin();
      // Repeats the order of kCommands by hand: button 1 runs 2, button 2 runs 4, and otherwise 3
      // runs. Change both together. hovered_ keeps the last button entered and starts at 0.
      Run(hovered_ == 1 ? 2 : hovered_ == 2 ? 4 : 3);
    } else {
      leave_->Begin();
    }
  });
  container_->PointerEntered.Add([this](UIElement*, PointerRoutedEventArgs&) {
    // Only a leave_ fade that is under way is answered; entering at any other time leaves the
    // opacity alone.
    if (leave_->GetCurrentState() != ClockState::Active || leave_->IsPaused()) return;
    leave_->Pause();
    return_->Begin();
  });

  // The layout is fixed here from the option's value at construction, while the handlers read the
  // option again at each event.
  if (!AutoMenu()) {
    SetHorizontalAlignment(HorizontalAlignment::Stretch);
    SetVerticalAlignment(VerticalAlignment::Stretch);
    bar_->SetHorizontalAlignment(HorizontalAlignment::Stretch);
    bar_->SetVerticalAlignment(VerticalAlignment::Stretch);
    decoration_->SetOpacity(0);
  }
  SetVisibility(Visibility::Collapsed);
}

// Defined here because the header only declares RtTimer, and unique_ptr needs the full type to
// delete it.
UcOpenButtons::~UcOpenButtons() = default;

// idle_ stays null until a show has completed in auto mode.
bool UcOpenButtons::IdleTimerRunning() const { return idle_ && idle_->IsRunning(); }

void UcOpenButtons::Run(std::uint32_t command) {
  if (owner_)
    owner_->ExecuteCommand(command);
  else
    ExecutePageCommand(command);
}

void UcOpenButtons::SetShown(bool shown) {
  if (!shown) {
    SetVisibility(Visibility::Collapsed);
    return;
  }
  // A click or an auto-mode exit leaves the container collapsed, so each show must bring it back.
  container_->SetVisibility(Visibility::Visible);
  if (IsXboxDevice()) buttons_[2]->SetVisibility(Visibility::Collapsed);
  SetVisibility(Visibility::Visible);
  // Matches the start value of show_, so the buttons do not flash at full opacity before the first
  // animation step.
  for (auto& b : buttons_) b->SetOpacity(0.01);
  show_->Begin();
}

// ---- UcOpenURL

UcOpenURL::UcOpenURL() {
  auto row = vp::MakeRef<Grid>();
  row->ColumnDefinitions() = {ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Auto()},
                              ColumnDefinition{GridLength::Auto()}};
  row->ColumnSpacing = 6;
  box_ = vp::MakeRef<TextBox>();
  box_->PlaceholderText = L"https://";
  open_ = vp::MakeRef<Button>();
  open_->SetContent(GetLocalizedString(L"cb_StreamURL"));
  paste_ = vp::MakeRef<Button>();
  paste_->SetContent(L"Paste");
  Grid::SetColumn(open_.get(), 1);
  Grid::SetColumn(paste_.get(), 2);
  row->Children().Append(box_);
  row->Children().Append(open_);
  row->Children().Append(paste_);
  SetContent(row);
  open_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    if (OnAddress) OnAddress(box_->Text());
  });
  paste_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    std::array<wchar_t, kPasteBufferSize> buffer{};
    // Passes the buffer's capacity in. The last element is then forced to null, so at most 1023
    // characters reach the box, and if nothing is written the zeroed buffer gives an empty
    // address, which is still reported.
    int length = kPasteBufferSize;
    vp::GetSysUtil()->GetClipboardTextSync(buffer.data(), &length);
    buffer.back() = L'\0';
    box_->SetText(buffer.data());
    if (OnAddress) OnAddress(box_->Text());
  });
}

}  // namespace Quenda

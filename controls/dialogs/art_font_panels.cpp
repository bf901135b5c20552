/*
 * Lets the user pick one of three art fonts and choose the particle effect stored for each. The
 * quick picker shows for a countdown, then fades out and collapses; a tap sends the font choice to
 * the stage, asks the page to close the panel and hides it at once. The effect picker reads the
 * item's option when built and writes it back when an entry is checked. Both load pictures on the
 * thread pool under a generation number, which is raised when a showing or the view ends so that
 * late results are dropped.
 */
#include "controls/dialogs/art_font_panels.h"

#include <system_error>

#include "controls/dialogs/art_font_effects.h"
#include "media/ui/panel_style.h"
#include "platform/core/dispatcher.h"
#include "platform/core/path_text.h"
#include "platform/core/text.h"
#include "platform/core/threadpool.h"
#include "services/file_agent.h"
#include "services/package.h"
#include "services/ui_services.h"
#include "appshared/localized.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {
constexpr double kPictureSize = 64;

std::wstring PictureName(int item) { return L"afbtn" + std::to_wstring(item) + L".png"; }

Ref<Image> MakePicture(int item) {
  auto img = vp::MakeRef<Image>();
  img->SetName(L"imgAf" + std::to_wstring(item));
  img->SetWidth(kPictureSize);
  img->SetHeight(kPictureSize);
  return img;
}

Ref<Storyboard> Fade(const Ref<UIElement>& target, double from, double to, double ms) {
  auto sb = vp::MakeRef<Storyboard>();
  auto a = vp::MakeRef<DoubleAnimation>();
  a->Target = TargetProperty(target, "Opacity");
  a->From = from;
  a->To = to;
  a->Duration = ms;
  sb->Children.push_back(a);
  return sb;
}
}  // namespace

// ---- pictures

std::filesystem::path ArtFontPictures::Path(int item) const {
  if (local) return localFolder / vp::PathFromWide(PictureName(item));
  return AssetPath("img/" + vp::WideToUtf8(PictureName(item)));
}

ArtFontPictures ArtFontPictures::Find(IFileAgent* agent) {
  ArtFontPictures p;
  if (!agent) agent = GetFileAgent();
  if (!agent) return p;
  p.localFolder = vp::PathFromWide(agent->LocalPath(L""));
  std::error_code ec;
  // Picture 0 stands for the whole set: when it is a regular file in the local folder, Path takes
  // each picture from there. The error_code form makes a missing folder count as false instead of
  // throwing.
  p.local = std::filesystem::is_regular_file(p.localFolder / vp::PathFromWide(PictureName(0)), ec);
  return p;
}

void LoadArtFontPicture(Ref<Image> image, std::filesystem::path file, std::shared_ptr<const std::uint32_t> generation) {
  vp::Dispatcher* ui = vp::Dispatcher::ForCurrentThread();
  if (!ui || !image || !generation) return;
  // The number at the time of the request; the picture is applied just when the caller's counter
  // still holds it. If the request was made at 4 and a hide has raised the counter to 5, the
  // picture is dropped.
  const std::uint32_t ticket = *generation;
  std::weak_ptr<const std::uint32_t> current = generation;
  std::weak_ptr<Image> target = image;
  // The picture is read on the pool; the view may have gone by then.
  vp::ThreadPool::Default().Post([ui = ui->Weak(), file = std::move(file), ticket, current, target] {
    Ref<ImageSource> source = ImageSource::FromFile(file.string());
    if (!source) return;  // missing or unreadable: the button stays empty
    ui.RunAsync([source, ticket, current, target] {
      auto g = current.lock();
      auto img = target.lock();
      if (g && img && *g == ticket) img->SetSource(source);
    });
  });
}

// Gives the shared global option itself, so a store through the pointer takes effect directly.
// Items outside 0..2 have none, and callers must test for null.
std::atomic<std::int32_t>* ArtFontEffectOption(int item) {
  switch (item) {
    case 0: return &g_options.afse0;
    case 1: return &g_options.afse1;
    case 2: return &g_options.afse2;
    default: return nullptr;
  }
}

// ---- quick picker

UcArtFontPanel::UcArtFontPanel(IFileAgent* agent) : agent_(agent) {
  SetName(L"UcArtFontPanel");
  SetHorizontalAlignment(HorizontalAlignment::Center);
  SetVerticalAlignment(VerticalAlignment::Center);
  auto card = vp::MakeRef<Grid>();
  card->SetBackground(kPanelBackground);
  auto root = vp::MakeRef<StackPanel>();
  root->SetMargin(Thickness(16, 12));
  root->SetSpacing(8);
  caption_ = PanelTitle(L"");
  caption_->SetName(L"tbSelFont");
  root->Children().Append(caption_);
  auto row = vp::MakeRef<StackPanel>();
  row->SetOrientation(Orientation::Horizontal);
  row->SetSpacing(8);
  for (int k = 0; k < 3; ++k) {
    pictures_[std::size_t(k)] = MakePicture(k);
    auto b = vp::MakeRef<Button>();
    b->SetName(L"btnAf" + std::to_wstring(k));
    b->SetContent(pictures_[std::size_t(k)]);
    b->Click.Add([this, k](UIElement*, RoutedEventArgs&) { Choose(k); });
    buttons_[std::size_t(k)] = b;
    row->Children().Append(b);
  }
  settings_ = PanelButton(L"\u2699");
  settings_->SetName(L"btnSbtSettings");
  settings_->SetVerticalAlignment(VerticalAlignment::Stretch);
  settings_->Click.Add([](UIElement*, RoutedEventArgs&) { Common::SendPageCommand(L"ShowSetSbt", 0, 0); });
  row->Children().Append(settings_);
  root->Children().Append(row);
  card->Children().Append(root);
  SetContent(card);

  show_ = Fade(card, 0, 1, 200);
  hide_ = Fade(card, 1, 0, 300);
  hide_->Completed.Add([this](Storyboard*) { SetShown(false); });
  // One tick lowers the countdown and rewrites the caption. From 3 it shows 2, 1 and 0, and at 0
  // the fade-out starts and the timer stops itself.
  timer_ = std::make_unique<RtTimer>(kTickMs, [this](RtTimer*) {
    --countdown_;
    ShowCaption();
    if (countdown_ <= 0) {
      hide_->Begin();
      timer_->Stop();
    }
  });
  SetVisibility(Visibility::Collapsed);
}

UcArtFontPanel::~UcArtFontPanel() {
  // The handler on hide_ uses a raw this, so the storyboards are stopped before the members go,
  // and pictures still loading are made stale.
  ++*generation_;
  show_->Stop();
  hide_->Stop();
}

bool UcArtFontPanel::CountdownRunning() const { return timer_->IsRunning(); }

void UcArtFontPanel::ShowCaption() {
  caption_->SetText(GetLocalizedString(L"a_SelFont") + L" " + std::to_wstring(countdown_));
}

// Both the end of the fade-out and Choose come here to hide. Each showing looks up the picture
// folder again and restarts the countdown from the top.
void UcArtFontPanel::SetShown(bool shown) {
  ++*generation_;  // a picture still loading for an earlier showing is dropped
  if (!shown) {
    SetVisibility(Visibility::Collapsed);
    timer_->Stop();
    show_->Stop();
    for (auto& p : pictures_) p->SetSource(nullptr);
    return;
  }
  const ArtFontPictures where = ArtFontPictures::Find(agent_);
  for (int k = 0; k < 3; ++k) LoadArtFontPicture(pictures_[std::size_t(k)], where.Path(k), generation_);
  SetVisibility(Visibility::Visible);
  // A fade-out still running would compete with the fade-in for the same opacity.
  hide_->Stop();
  show_->Begin();
  countdown_ = kCountdownSeconds;
  ShowCaption();
  timer_->Start(static_cast<std::int32_t>(kTickMs));
}

void UcArtFontPanel::Choose(int item) {
  // The hook may be unset, and the choice is then not posted; the panel closes all the same.
  if (Common::PostStageCommand) Common::PostStageCommand(L"SetFontId", item, 0);
  Common::SendPageCommand(L"CloseAFPnl", 0, 0);
  SetShown(false);
}

// ---- special-effect picker

UcArtFontSpecialEffect::UcArtFontSpecialEffect(int item, IFileAgent* agent) : item_(item) {
  SetName(L"UcArtFontSpecialEffect");
  auto card = vp::MakeRef<Grid>();
  card->SetBackground(kPanelBackground);
  card->ColumnDefinitions() = {ColumnDefinition{GridLength::Auto()}, ColumnDefinition{GridLength::Star()}};
  picture_ = MakePicture(item);
  picture_->SetVerticalAlignment(VerticalAlignment::Top);
  picture_->SetMargin(Thickness(16, 12, 8, 12));
  card->Children().Append(picture_);
  auto list = vp::MakeRef<StackPanel>();
  list->SetMargin(Thickness(8, 12, 16, 12));
  list->SetSpacing(2);
  Grid::SetColumn(list.get(), 1);
  // 1. The title.
  title_ = PanelTitle(GetLocalizedString(L"a_ArtFont") + L" " + std::to_wstring(item + 1));
  title_->SetName(L"tbArtFont");
  list->Children().Append(title_);
  for (int i = 0; i < kEntries; ++i) {
    auto e = vp::MakeRef<RadioButton>();
    e->SetName(L"rbAfse" + std::to_wstring(i));
    e->Foreground = Color{255, 255, 255, 255};
    // 2. and 3. The "none" entry and the five effects by the table's names.
    e->SetContent(i == 0 ? L"( " + GetLocalizedString(L"a_none") + L" )"
                         : std::wstring(ArtFontEffectTable[std::size_t(i)].name));
    // The exclusive choice is made here: checking an entry unchecks the others, then passes its
    // index on. Entries not built yet are null and are skipped.
    e->Checked.Add([this, i](UIElement*, RoutedEventArgs&) {
      for (int j = 0; j < kEntries; ++j)
        if (j != i && entries_[std::size_t(j)]) entries_[std::size_t(j)]->SetIsChecked(false);
      OnSelected(i);
    });
    entries_[std::size_t(i)] = e;
    list->Children().Append(e);
  }
  card->Children().Append(list);
  SetContent(card);
  // 4. The item's picture.
  LoadArtFontPicture(picture_, ArtFontPictures::Find(agent).Path(item), generation_);
  // 5. The markup's selection ("none"), then the item's current effect; 0 or
  // an unknown id keeps the markup's. Neither is the user's choice.
  suppress_ = true;
  // Checked with suppress_ on, the first entry does not overwrite the option with 0 before it is
  // read below. A stored 301 then finds index 3, whose handler unchecks entry 0.
  entries_[0]->SetIsChecked(true);
  if (auto* option = ArtFontEffectOption(item))
    if (auto index = FindArtFontEffect(static_cast<std::uint32_t>(option->load())))
      entries_[*index]->SetIsChecked(true);
  suppress_ = false;
}

UcArtFontSpecialEffect::~UcArtFontSpecialEffect() { ++*generation_; }

int UcArtFontSpecialEffect::SelectedIndex() const {
  for (int i = 0; i < kEntries; ++i)
    if (entries_[std::size_t(i)]->IsChecked().value_or(false)) return i;
  return -1;
}

// With suppress_ off, checking the entry runs the same handler as a tap does, so the option is
// stored as well.
void UcArtFontSpecialEffect::Select(int index) {
  if (index < 0 || index >= kEntries) return;
  entries_[std::size_t(index)]->SetIsChecked(true);
}

// Index 2 stores 201 for the item. Index 0 stores 0, which FindArtFontEffect does not find, so the
// next picker opens on the first entry.
void UcArtFontSpecialEffect::OnSelected(int index) {
  if (suppress_ || index < 0 || index >= kEntries) return;
  if (auto* option = ArtFontEffectOption(item_))
    *option = static_cast<std::int32_t>(ArtFontEffectTable[std::size_t(index)].id);
}

}  // namespace Quenda

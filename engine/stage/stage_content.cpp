// The stage's side of the art-font notepad and its font builder: the
// "CustomText" GUI font in the selected item's style, the builder's apply
// callable, a downloaded text-style pack taken as the current item, and the
// glass tile of the ink mode.
#include <algorithm>
#include <cstring>

#include "artfont/common/font_style.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/gui_port.h"
#include "engine/stage/glass_tile.h"
#include "appshared/window_data.h"

namespace ZuEngine {

namespace {

// The selected item of the working document, none when no item is selected.
FontStyle* SelectedItem(PlayerStage& stage) {
  const int item = stage.selectedArtFontItem;
  if (item < 0 || item > 2 || std::size_t(item) >= stage.workingDocument.styles.size()) return nullptr;
  return &stage.workingDocument.styles[std::size_t(item)];
}

}  // namespace

void PlayerStage::PlaceFontBuilderPanel() {
  if (fontBuilder) fontBuilder->Place(int(Globals().viewWidth), int(Globals().viewHeight));
}
void PlayerStage::UpdateCustomTextFont() {
  const FontStyle* item = SelectedItem(*this);
  if (!item) return;
  FontStyle s = *item;
  s.fFontSize = float(notepadFontSize);
  // The left and right margins of the art-font renderer's layout.
  s.fMarginLeft = s.fMarginRight = 8.0f;
  s.iWordWrapping = 3;
  s.fShadowDis = std::min(s.fShadowDis, 2.0f);
  s.fShadowDev = std::min(s.fShadowDev, 2.0f);
  const ArtTextBinding& b = CurrentArtTextBinding();
  if (b.setCustomTextFont) b.setCustomTextFont(s);
  if (notepad) notepad->SetEditorFont("CustomText");
}
void PlayerStage::UseNormalTextStyle() {
  if (notepad) notepad->SetEditorFont("NormalText");
  selectedArtFontItem = -1;
}
irr::scene::ISceneNode* PlayerStage::EnsureGlassTile() {
  if (glassTile || !sceneManager) return glassTile;
  auto* tile = new irr::scene::SnGlassTile(nullptr, sceneManager, -1);
  if (inkCanvas) tile->setMaterialTexture(0, inkCanvas->Texture());
  glassTile = tile;  // the stage holds the one reference
  return glassTile;
}

void PlayerStage::EnsureNotepad() {
  if (notepad) return;
  const ArtTextBinding& b = CurrentArtTextBinding();
  if (!b.makeNotepad) return;
  // A GUI that came up after the stage started has no message box yet; the
  // notepad's messages stand on the notepad without the dark band.
  if (Globals().guiActive && !widgetsCreated) CreateStageWidgets();
  if (messageBackground) messageBackground->SetAlpha(0.0f);
  notepad = b.makeNotepad(driver);
  if (!notepad) return;
  notepad->SetRootVisible(false);
  customTextRefresh = 1;
}

IFontBuilderPanel* PlayerStage::GetFontBuilderPanel(bool create) {
  if (!fontBuilder && create) {
    const ArtTextBinding& b = CurrentArtTextBinding();
    if (b.makeFontBuilder) fontBuilder = b.makeFontBuilder([this](int apply) { OnFontBuilderApply(apply); });
    if (fontBuilder) {
      PlaceFontBuilderPanel();
      fontBuilder->SetRootVisible(false);
    }
  }
  return fontBuilder.get();
}

void PlayerStage::OnFontBuilderApply(int apply) {
  if (!fontBuilder) return;
  const FontStyle style = fontBuilder->CurrentStyle();
  // The notepad's size follows the builder's, at most 50.
  notepadFontSize = int(std::min(style.fFontSize, 50.0f));
  workingDocument.fontsize = notepadFontSize;
  if (FontStyle* item = SelectedItem(*this)) {
    *item = style;
    if (notepad) notepad->RenderArtFontButton(selectedArtFontItem);
  }
  if (apply) {
    customTextRefresh = 1;
    RenderArtFontButtons();
  }
}

void PlayerStage::OnArtFontDownloaded(int, int) {
  ShowMessage(L"Art Font Download Finished!", 3.0f);
  if (!stylePack || stylePack->style.size() != sizeof(FontStyle)) return;
  // The download may end before the notepad was ever opened: the pack still
  // becomes the current item (the first one when none is chosen).
  EnsureGuiResources();
  const bool wasShown = notepad && notepad->RootVisible();
  EnsureNotepad();
  if (notepad && selectedArtFontItem < 0) selectedArtFontItem = 0;
  FontStyle style;
  std::memcpy(static_cast<void*>(&style), stylePack->style.data(), sizeof(FontStyle));
  style.fFontSize = float(notepadFontSize);
  if (fontBuilder) fontBuilder->Show(style, L"");
  FontStyle* item = SelectedItem(*this);
  if (!item || !notepad) return;
  *item = style;
  notepad->RenderArtFontButton(selectedArtFontItem);
  customTextRefresh = 1;
  if (fontBuilder) fontBuilder->UpdateScrollCanvas();
  notepad->OpenFontBuilder();
  // Closed meanwhile (or never opened): the page gives the screen back to the tools.
  if (!wasShown) Quenda::Common::HostMessage(L"AFEditor", 0, 0);
}

}  // namespace ZuEngine

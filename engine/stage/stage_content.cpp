// The stage content's operations as they stand before the fireworks, art
// text, styled subtitles and the visualiser feed are built: each keeps what
// the rest of the stage reads (texts, sizes, the notepad) and draws nothing.
#include <algorithm>

#include "artfont/font_style.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "engine/stage/glass_tile.h"

namespace ZuEngine {

void PlayerStage::PlaceFontBuilderPanel() {
  if (fontBuilder) fontBuilder->Place(int(Globals().viewWidth), int(Globals().viewHeight));
}
void PlayerStage::UpdateCustomTextFont() {
  const int item = selectedArtFontItem;
  if (item < 0 || item > 2 || std::size_t(item) >= workingDocument.styles.size()) return;
  FontStyle s = workingDocument.styles[std::size_t(item)];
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
  notepad = b.makeNotepad(driver);
  if (!notepad) return;
  notepad->SetRootVisible(false);
  customTextRefresh = 1;
}

IFontBuilderPanel* PlayerStage::GetFontBuilderPanel(bool create) {
  if (!fontBuilder && create) {
    const ArtTextBinding& b = CurrentArtTextBinding();
    if (b.makeFontBuilder) fontBuilder = b.makeFontBuilder([this](int apply) { OnFontBuilderApply(apply); });
    if (fontBuilder) fontBuilder->SetRootVisible(false);
  }
  return fontBuilder.get();
}

void PlayerStage::OnFontBuilderApply(int) {}
void PlayerStage::OnArtFontDownloaded(int, int) {}

}  // namespace ZuEngine

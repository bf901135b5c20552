// The stage content's operations as they stand before the fireworks, art
// text, styled subtitles and the visualiser feed are built: each keeps what
// the rest of the stage reads (texts, sizes, the notepad) and draws nothing.
#include "artfont/font_style.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "engine/stage/glass_tile.h"

namespace ZuEngine {

void PlayerStage::PlaceFontBuilderPanel() {
  if (fontBuilder) fontBuilder->Place(int(Globals().viewWidth), int(Globals().viewHeight));
}
void PlayerStage::UpdateCustomTextFont() {}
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

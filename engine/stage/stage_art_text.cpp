// The stage's art text: the plain subtitle line drawn in the selected art-font
// item's style on a panel over the video, faded in and out, with the item's
// special effect along the drawn glyphs; the title text; the art-font item
// preview images.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "artfont/common/art_text_metrics.h"
#include "artfont/common/font_style.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/engine_util.h"
#include "engine/stage/stage_art_text.h"
#include "engine/stage/xui.h"
#include "services/file_agent.h"
#include "appshared/page_options.h"

namespace ZuEngine {

namespace {
constexpr float kHalfPi = 1.5707964f;
}  // namespace

SubtitleOptions ReadSubtitleOptions() {
  SubtitleOptions o;
  // Without a current record the defaults of SubtitleOptions stand.
  if (const Quenda::SubtitleLayoutRecord* r = Quenda::CurrentSubtitleLayoutRecord()) {
    o.anime = r->animation.load();
    o.position = r->position.load();
    o.size = r->size.load();
  }
  return o;
}

int EffectOption(int item) {
  const auto& o = Quenda::g_options;
  return item == 1 ? o.afse1.load() : item == 2 ? o.afse2.load() : o.afse0.load();
}

float OutlineWidth(const FontStyle& s) { return s.iOutlineCount > 0 ? s.Outlines[0].fOlWidth : 0.0f; }

// Averages the first two colours byte by byte, so no channel carries into the next: 0xFFFF0000 and
// 0xFF0000FF give 0xFF7F007F. With fewer than two colours the first is used as it is.
std::uint32_t EffectColour(const FontStyle& s) {
  if (s.iColor < 2) return s.Colors[0];
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t a = (s.Colors[0] >> shift) & 0xFF, b = (s.Colors[1] >> shift) & 0xFF;
    out |= ((a + b) / 2) << shift;
  }
  return out;
}

OutlineList OutlinesOf(const ArtTextMetrics& metrics) {
  OutlineList list;
  list.reserve(metrics.outlines.size());
  for (const auto& line : metrics.outlines) {
    std::vector<irr::core::vector2df> points;
    points.reserve(line.size());
    for (const auto& p : line) points.emplace_back(p.x, p.y);
    list.push_back(std::move(points));
  }
  return list;
}

// Only stores the text and raises the flags; nothing is drawn here.
void PlayerStage::SetTitleText(const std::wstring& text) {
  titleText = text;
  titleCountdown = 1;
  titleRedraw = 1;
}

void PlayerStage::ApplySubtitleStyle() {
  const EngineGlobals& g = Globals();
  const float m = float(std::min(g.screenWidth, g.screenHeight));
  const SubtitleOptions o = ReadSubtitleOptions();
  const int item = selectedArtFontItem >= 0 && selectedArtFontItem <= 2 ? selectedArtFontItem : 0;
  if (!subtitleStyle) subtitleStyle = std::make_unique<FontStyle>();
  FontStyle& s = *subtitleStyle;
  // Starts from a fresh copy each time. The outline width is multiplied below, so working on the
  // previous result would make it grow with each subtitle.
  s = std::size_t(item) < workingDocument.styles.size() ? workingDocument.styles[std::size_t(item)] : FontStyle();
  s.iTextAlignment = 2;
  s.iParagraphAlignment = 1;
  // The size is a percentage of the shorter screen side: 5 on a 1920 by 1080 screen gives 54.
  s.fFontSize = float(o.size) * m / 100.0f;
  s.iWordWrapping = 0;
  s.xBackColor = 0;
  if (s.iOutlineCount == 1 && s.Outlines[0].fOlWidth >= 0.1f) s.Outlines[0].fOlWidth *= m / 800.0f;
  // Must follow the outline scaling: a width of 2 at a shorter side of 1080 becomes 2.7, and the
  // margins 9.35.
  s.fMarginLeft = s.fMarginRight = OutlineWidth(s) * 0.5f + 8.0f;
  pendingEffect = ArtFontEffectIndex(std::uint32_t(EffectOption(item)));
  effectPending = pendingEffect > 0 ? 1 : 0;
  const std::uint8_t on = effectPending;
  // The particles are marked only when the effect goes on or off, not for each new line.
  if (on != subtitleEffectOn) particles.particleVisibilityDirty = true;
  subtitleEffectOn = on;
  outlineRedraw = 1;
}

// Makes the render target and the button fit the text. The target is rebuilt only when the clamped
// size changes, the panel and button are created once, and their positions are set again on each
// call.
void PlayerStage::EnsureSubtitlePanel(int width, int height) {
  const EngineGlobals& g = Globals();
  const int W = g.screenWidth, H = g.screenHeight;
  // The lower bound is applied last and wins: on a 1920 wide screen a width of 5000 becomes 1920
  // and one of 10 becomes 64.
  const int w = std::max(std::min(W, width), 64), h = std::max(std::min(H, height), 64);
  // Without a driver or scene manager only the size is recorded.
  if (!driver || !sceneManager) {
    subtitlePanelWidth = w, subtitlePanelHeight = h;
    return;
  }
  const bool resized = subtitleTarget && (w != subtitlePanelWidth || h != subtitlePanelHeight);
  if (!subtitleTarget || resized) {
    irr::video::ITexture* old = subtitleTarget;
    // Named apart from the screenshot's temporary "rt", which is removed by name.
    subtitleTarget = driver->addRenderTargetTexture(irr::core::dimension2du(irr::u32(w), irr::u32(h)), "sbtrt");
    if (old) driver->removeTexture(old);
    // Leaves before the new size is stored; the target is null, so the next call tries again.
    if (!subtitleTarget) return;
    if (subtitleButton && subtitleButton->meshNode)
      subtitleButton->meshNode->setMaterialTexture(0, subtitleTarget);
    if (subtitleButton) subtitleButton->texture = subtitleTarget;
  }
  subtitlePanelWidth = w, subtitlePanelHeight = h;
  if (!subtitleStyle) {
    subtitleStyle = std::make_unique<FontStyle>();
    if (!workingDocument.styles.empty()) *subtitleStyle = workingDocument.styles[0];
    subtitleStyle->fFontSize = 50;
    subtitleStyle->iTextAlignment = 2;
    subtitleStyle->iParagraphAlignment = 1;
  }
  // Relative to the panel, which sits at (-W/2, H/2), so the button ends up centred in X. With H =
  // 1080 and h = 90, Y is -1050, or -510 after the panel's offset.
  const irr::core::vector3df home(float(W) / 2, float(h) / 3 - float(H), 0);
  if (!subtitlePanel) {
    subtitlePanel = XuiPanel::Create(sceneManager->getRootSceneNode(), sceneManager);
    XuiDesc d(0xFFFFFFFFu, L"", home, irr::core::vector3df(float(w), float(h), 0), false, false);
    d.shape = 0;
    d.texture = subtitleTarget;
    d.startPosition = irr::core::vector3df(0, 0, -200);
    d.clearColour = 0xA0A0A0A0u;
    subtitleButton = subtitlePanel->AddButton(d);
    if (subtitleButton && subtitleButton->meshNode) {
      // Any value other than 0 takes the quad into the engine's sorted pass; the sort itself goes
      // by distance and does not read the number.
      SetSortMode(subtitleButton->meshNode, -200);
      subtitleButton->meshNode->setMaterialFlag(irr::video::EMF_LIGHTING, false);
      subtitleButton->meshNode->setMaterialType(irr::video::EMT_TRANSPARENT_ALPHA_CHANNEL);
    }
    if (subtitleButton) {
      // Both callbacks capture this stage, so it must outlive the button or clear them first.
      subtitleButton->OnXuiStep = [this](IXuiElement* e) { SubtitleFadeStep(e); };
      subtitleButton->OnXuiFinished = [this](IXuiElement* e) { SubtitleShown(e); };
      subtitleButton->setVisible(false);
    }
  }
  subtitlePanel->setPosition(irr::core::vector3df(-float(W) / 2, float(H) / 2, 0));
  if (subtitleButton) {
    subtitleButton->setPosition(home);
    subtitleButton->desc.homePosition = home;
    subtitleButton->desc.size = irr::core::vector3df(float(w), float(h), 0);
    if (subtitleButton->meshNode) subtitleButton->meshNode->setScale(irr::core::vector3df(float(w), float(h), 0));
  }
}

// Lays the line out twice: once only to measure it, so that the panel can be sized, then again
// into the resized target. Empty text takes the current line away, by a fade or at once. The
// effect starts here if the line is already showing, else from SubtitleShown when the fade-in
// ends.
void PlayerStage::ShowSubtitleText(const std::wstring& text) {
  subtitleText = text;
  const EngineGlobals& g = Globals();
  const SubtitleOptions o = ReadSubtitleOptions();
  if (text.empty()) {
    if (!subtitleButton) return;
    if (o.anime != 0) {
      subtitleButton->OnXuiUpdate(XuiUpdate{2, 0.3f, 0, 0});
    } else {
      subtitleButton->ext.xuiState = kXuiHidden;
      subtitleButton->setVisible(false);
    }
    return;
  }
  ApplySubtitleStyle();
  const ArtTextBinding& art = CurrentArtTextBinding();
  if (!art.drawToTexture) return;
  const float ow = OutlineWidth(*subtitleStyle);
  ArtTextMetrics metrics;
  metrics.measureOnly = 1;
  metrics.wantMetrics = 1;
  metrics.boxWidth = std::max(g.screenWidth - 32, 256);
  metrics.boxHeight = 256;
  art.drawToTexture(text, subtitleTarget, *subtitleStyle, &metrics, nullptr);
  const float boxW = std::max(0.0f, metrics.textMetrics.width), boxH = std::max(0.0f, metrics.textMetrics.height);
  // Rounded up: a target a fraction narrower than the line would wrap it.
  EnsureSubtitlePanel(int(std::ceil(std::min(boxW + 16 + ow, 1e6f))), int(std::ceil(std::min(boxH + 16 + ow, 1e6f))));
  // The panel call can leave either one null, for example when there is no driver.
  if (!subtitleTarget || !subtitleButton) return;
  // Clears measureOnly from the first pass, which would otherwise still be set for the drawing.
  metrics = ArtTextMetrics{};
  metrics.collectOutlines = effectPending;
  art.drawToTexture(text, subtitleTarget, *subtitleStyle, &metrics, nullptr);
  // Kept in the stage because the launch may come later, from SubtitleShown.
  subtitleOutlines = OutlinesOf(metrics);

  bool shown = false;
  if (o.anime != 0) {
    // Read before the update below, which can change the state.
    shown = subtitleButton->State() == kXuiShown && subtitleButton->isVisible();
    subtitleButton->OnXuiUpdate(XuiUpdate{1, 0.15f, 0, 0});
  } else {
    subtitleButton->ext.xuiState = kXuiShown;
    subtitleButton->ext.fadeValue = 1.0f;
    subtitleButton->setVisible(true);
    subtitleButton->setRotation(irr::core::vector3df(0, 0, 0));
    // No fade will run, so one step by hand in the shown state sets full alpha and puts the mesh
    // back to offset 0.
    SubtitleFadeStep(subtitleButton);
    shown = true;
  }
  irr::core::vector3df p = subtitleButton->getPosition();
  // Puts the lower edge at the chosen percentage above the screen bottom: with a panel height of
  // 90, position 10 and a screen height of 1080, Y is 45 + 108 - 1080 = -927. It has to come after
  // EnsureSubtitlePanel, which moves the button to its home position.
  p.Y = float(subtitlePanelHeight) / 2 + float(o.position) * float(g.screenHeight) / 100 - float(g.screenHeight);
  subtitleButton->setPosition(p);
  subtitleButton->desc.homePosition.Y = p.Y;
  if (effectPending && shown) {
    // Cleared before launching, so SubtitleShown does not start the same effect again.
    effectPending = 0;
    LaunchOutlineFireworks(pendingEffect, subtitleOutlines, subtitleButton->meshNode, float(subtitlePanelWidth),
                           float(subtitlePanelHeight), EffectColour(*subtitleStyle));
  }
}

// Turns the fade value into alpha and a shift of the mesh along a sine that starts fast and
// settles gently. Appearing at v = 1/3 gives s of 0.5, alpha of about 128 and an offset of -0.25,
// or -13.5 at font size 54. Disappearing uses the opposite sign, so the line leaves on the other
// side. The element must be an XuiButton.
void PlayerStage::SubtitleFadeStep(IXuiElement* element) {
  auto* button = static_cast<XuiButton*>(element);
  const float v = element->Value();
  float s = 1, offset = 0;
  if (element->State() == kXuiAppearing) {
    s = std::sin(v * kHalfPi);
    offset = -(1 - s) * 0.5f;
  } else if (element->State() == kXuiDisappearing) {
    s = std::sin((1 - v) * kHalfPi);
    offset = (1 - s) * 0.5f;
  }
  if (!button->meshNode) return;
  const std::uint32_t alpha = std::uint32_t(std::clamp(std::floor(s * 255 + 0.5f), 0.0f, 255.0f));
  for (irr::u32 i = 0; i < button->meshNode->getMaterialCount(); ++i)
    button->meshNode->getMaterial(i).DiffuseColor = irr::video::SColor(alpha, 255, 255, 255);
  const float fontSize = subtitleStyle ? subtitleStyle->fFontSize : 0.0f;
  irr::core::vector3df p = button->meshNode->getPosition();
  // 1 shifts along Y and 2 along Z; with other values the mesh stays where it is and only the
  // alpha changes.
  const int motion = Quenda::g_options.sbtAnmId.load();
  if (motion == 1) p.Y = offset * fontSize;
  if (motion == 2) p.Z = offset * fontSize;
  button->meshNode->setPosition(p);
}

void PlayerStage::SubtitleShown(IXuiElement* element) {
  // effectPending is already 0 if ShowSubtitleText launched the effect itself.
  if (element->State() != kXuiShown || !effectPending || !subtitleStyle) return;
  effectPending = 0;
  LaunchOutlineFireworks(pendingEffect, subtitleOutlines, subtitleButton ? subtitleButton->meshNode : nullptr,
                         float(subtitlePanelWidth), float(subtitlePanelHeight), EffectColour(*subtitleStyle));
}

// Draws the letter A in each of the three item styles and saves it as afbtn0.png to afbtn2.png. An
// item without a style uses the default one.
void PlayerStage::RenderArtFontButtons() {
  const ArtTextBinding& art = CurrentArtTextBinding();
  IFileAgent* agent = GetFileAgent();
  if (!driver || !art.drawToTexture || !agent) return;
  for (int i = 0; i < 3; ++i) {
    irr::video::ITexture* target = driver->addRenderTargetTexture(irr::core::dimension2du(50, 50), "afbtrt");
    // Gives up on the remaining images too; those already saved stay.
    if (!target) return;
    FontStyle style = std::size_t(i) < workingDocument.styles.size() ? workingDocument.styles[std::size_t(i)]
                                                                     : FontStyle();
    style.fFontSize = 50;
    art.drawToTexture(L"A", target, style, nullptr, nullptr);
    wchar_t name[32];
    std::swprintf(name, 32, L"afbtn%d.png", i);
    SaveTextureImage(target, agent->LocalPathBuffer(name), false);
    // Each round removes its target, so the next can use the same name.
    driver->removeTexture(target);
  }
}

}  // namespace ZuEngine

// Styled (ASS) subtitle rectangles: each cue that is due becomes an AssSubRect,
// its text drawn once into a texture shown on a button of the subtitle panel,
// placed where the script asks (margins, \pos, \move, alignment), faded and
// stacked every frame by the media position, with the art-font special
// effect along its glyphs once it has settled. The rectangle map, the
// converted script styles and the measuring target are one set for the
// program (AssRects()); the player stage drives it on the render thread. The
// page's thread only posts its frame record (PostAssFrame): the measuring and
// drawing of a cue, which can take longer than a frame for the largest ones,
// never runs on it.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "artfont/common/font_style.h"
#include "engine/irr.h"
#include "engine/stage/stage_fireworks.h"
#include "media/subtitle_cue.h"

struct SubtitleRenderState;  // media/subtitle_sample_provider.h
struct ass_style;            // libass

namespace ZuEngine {

class PlayerStage;
class XuiPanel;
class XuiButton;

// libass's RRGGBBAA (alpha 0 opaque, FF transparent) as ARGB.
std::uint32_t AssColourToArgb(std::uint32_t rrggbbaa);

// The fade of a cue at m milliseconds after its start: the script alpha
// (0 opaque .. 255 transparent) and the direction (+1 coming in, -1 going out).
struct AssFadeState {
  float alpha = 0;
  int direction = 1;
};
AssFadeState AssFadeAt(const SubtitleCue& cue, double ms);
// Gives a cue without a fade of its own the automatic fade (in over 100 ms,
// out over the last 200 ms, times kept in order for short cues).
void SetAutomaticFade(SubtitleCue& cue);
// The \move progress 0..1 at m milliseconds after the cue's start.
float AssMoveFraction(const SubtitleCue& cue, double ms);

// What a rectangle reads of its script style (a copy: the track is read only
// while the rectangle is built).
struct AssScriptStyle {
  double fontSize = 20, outline = 0, shadow = 0, angle = 0, blur = 0;
  std::uint32_t primary = 0xFFFFFFFFu, outlineColour = 0xFF000000u;  // ARGB
  std::uint32_t primaryAlpha = 0xFF;                                  // ARGB alpha of the primary colour
  int marginL = 0, marginR = 0, marginV = 0;
};
AssScriptStyle ReadAssScriptStyle(const ass_style& s);
// The FontStyle of a script style: the subtitle style's face (the script's
// font when installed; a leading at sign asks for vertical text), size 50,
// centred, a black shadow, the primary colour as both fills, bold, italic.
FontStyle MakeAssFontStyle(const ass_style& s, const FontStyle* subtitleStyle);

// The frame values a rectangle is built with.
struct AssFrameInfo {
  std::uint32_t mode = 0;
  int playResX = 384, playResY = 288;
};

class AssSubRect {
 public:
  // Builds the style, measures and draws the cue and makes its button in the
  // panel. Built() is false when the texture could not be made or the budget
  // (live rectangles, texels) has no room; such a rectangle holds nothing.
  AssSubRect(PlayerStage& stage, const SubtitleCue& cue, const AssFrameInfo& frame, const FontStyle& style,
             const AssScriptStyle& script, XuiPanel* panel, int item, std::size_t texelsFree);
  ~AssSubRect();
  AssSubRect(const AssSubRect&) = delete;
  AssSubRect& operator=(const AssSubRect&) = delete;

  bool Built() const { return button != nullptr; }
  // One frame at the media position (100-ns ticks); others are the map's
  // rectangles (for stacking).
  void Update(std::int64_t position, const std::map<std::int64_t, std::shared_ptr<AssSubRect>>& others);
  void LaunchEffect();
  bool Shown() const;
  std::size_t Texels() const { return std::size_t(textureWidth) * std::size_t(textureHeight); }

  PlayerStage& stage;
  SubtitleCue cue;
  FontStyle style;
  XuiPanel* panel = nullptr;
  XuiButton* button = nullptr;  // grabbed
  irr::video::ITexture* texture = nullptr;
  OutlineList outlines;
  int textWidth = 0, textHeight = 0, textureWidth = 0, textureHeight = 0;
  irr::core::vector3df position;
  std::uint32_t vertical = 0;    // 0 bottom, 4 top, 8 middle
  std::uint32_t horizontal = 2;  // 1 left, 2 centre, 3 right
  float sx = 1, sy = 1, k = 1;
  bool verticalText = false;
  irr::core::vector2df anchorOffset;  // of the mesh node
  int item = -1;
  int effect = 0;
  bool effectPending = false, effectLaunched = false;
  bool settled = false;
};

// What the stage reads of a libass style, copied (the track stays the pipeline's).
struct AssStyleCopy {
  AssScriptStyle script;
  std::uint32_t primaryColour = 0;  // RRGGBBAA
  bool bold = false, italic = false;
  std::wstring fontName;
};
AssStyleCopy CopyAssStyle(const ass_style& s);
FontStyle MakeAssFontStyle(const AssStyleCopy& s, const FontStyle* subtitleStyle);

// What the page's thread hands the stage for its next frame: copies of the
// frame record's values, styles (when changed) and due cues, so that the page
// neither waits for the stage's drawing nor shares the record with it.
struct AssFrameMail {
  std::int64_t time = 0;
  double rate = 1.0;
  std::uint32_t mode = 0;
  std::uint8_t pageFlag = 0;
  bool hasTrack = false;
  int playResX = 384, playResY = 288;
  int styleCount = 0;       // the track's
  bool hasStyles = false;  // styles carried: the track's changed, or the stage asked for them
  std::vector<AssStyleCopy> styles;
  // The record's cues that start no later than the build-ahead and end after the time.
  std::map<std::int64_t, SubtitleCue> cues;
};
// The mail of a frame record; the record's styles-changed byte is cleared when
// its styles go with it (also when `wantStyles`).
AssFrameMail MakeAssFrameMail(SubtitleRenderState& frame, bool wantStyles);

// The program's set of styled-subtitle rectangles.
struct AssRectSet {
  // Limits against a hostile script: due cues beyond them wait.
  static constexpr std::size_t kMaxRects = 256;
  static constexpr std::size_t kMaxTexels = 4096u * 4096u;

  std::map<std::int64_t, std::shared_ptr<AssSubRect>> rects;
  // The texels of measured cues that got no rectangle (no room, or more than
  // the whole budget), by start: they are not measured again.
  std::map<std::int64_t, std::size_t> waiting;
  std::vector<FontStyle> styles;          // one per libass style, in the track's order
  std::vector<AssScriptStyle> scriptStyles;
  // Read by the page's thread when it posts a record (the styles then go with it).
  std::atomic<bool> stylesDirty{true};
  // The due cues of the last record taken, its position and frame values;
  // `buildPending` until the stage's frame has drawn them.
  std::map<std::int64_t, SubtitleCue> cues;
  std::int64_t time = 0;
  AssFrameInfo info;
  bool buildPending = false;
  // The record posted for the next frame (the page's thread writes it, the
  // render thread takes it; mailLock guards only these).
  std::mutex mailLock;
  std::unique_ptr<AssFrameMail> mail;
  std::vector<std::int64_t> mailedStarts;  // the cue starts of the last posted record
  std::int64_t mailedTime = 0;
  irr::video::ITexture* measureTarget = nullptr;
  int measureWidth = 0;
  // The screen size the rectangles were laid out for.
  int layoutWidth = 0, layoutHeight = 0;

  std::size_t Texels() const;
};
AssRectSet& AssRects();

// The page's side (any thread but the render thread; takes no render lock):
// the record's mail replaces one the stage has not taken yet (keeping its
// styles when the new one carries none). True when the stage has work in it
// (new cues, styles, or a new position while paused).
bool PostAssFrame(SubtitleRenderState& frame);
// Drops a mail not taken yet.
void DropPostedAssFrame();

}  // namespace ZuEngine

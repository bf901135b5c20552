// What the player stage needs of the art-font layer, declared here so the
// engine builds before it: the text drawing entry point, the notepad document
// and its reader and writer, the notepad layout, the font builder panel and
// the text-style pack download. The art-font layer installs its binding with
// SetArtTextBinding; until then every member is empty and the stage's steps
// that need one do nothing (a missing "af.xml" reader leaves the defaults).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/irr.h"

struct FontStyle;       // artfont/common/font_style.h (header only)
struct ArtTextMetrics;  // artfont/common/art_text_metrics.h (header only)
struct ArtTextRun;      // media/subtitle_cue.h

namespace ZuEngine {

struct StylePackDownload;

// The notepad document "af.xml": the header words, then the tile style and
// the item styles (kDocumentStyles records; the notepad uses items 0 to 2).
struct NotepadDocument {
  static constexpr int kDocumentStyles = 17;
  std::int32_t itemCount = 3;
  std::int32_t curId = -1;
  std::int32_t fontsize = 40;
  std::int32_t wordwrap = 1;
  std::int32_t saved = 1;
  std::int32_t reserved = 0;
  // kDocumentStyles records, made by MakeNotepadDocument.
  std::vector<FontStyle> styles;
};
// A document with its defaults and kDocumentStyles default styles.
NotepadDocument MakeNotepadDocument();

// The notepad layout (the art-font layer's LoPlayer) as the stage drives it.
class IStageNotepad {
 public:
  virtual ~IStageNotepad() = default;
  virtual bool RootVisible() const = 0;
  virtual void SetRootVisible(bool visible) = 0;
  virtual void SetRootCoord(int x, int y, int width, int height) = 0;
  // The tool strip's left edge plus its width, in pixels.
  virtual int ToolStripRight() const = 0;
  virtual void SetToolStripVisible(bool visible) = 0;
  // The word-wrap switch of the notepad.
  virtual bool WordWrap() const = 0;
  // Sets the editor's GUI font ("CustomText", "NormalText").
  virtual void SetEditorFont(const std::string& font) = 0;
  virtual void OpenFontBuilder() = 0;
  virtual void OpenOnlineFontLibrary() = 0;
  // The back handling: renders the art-font buttons, posts "showAppBar" (1, 0)
  // and hides the notepad, the font builder and the tool strip.
  virtual void ShowAppBar() = 0;
  // Redraws the preview button of item 0 to 2.
  virtual void RenderArtFontButton(int item) = 0;
};

// The font builder panel as the stage drives it.
class IFontBuilderPanel {
 public:
  virtual ~IFontBuilderPanel() = default;
  virtual void Show(const FontStyle& style, const std::wstring& name) = 0;
  virtual void UpdateScrollCanvas() = 0;
  virtual void SetRootVisible(bool visible) = 0;
  // Places the panel at the view's right edge, its bottom at the view's bottom
  // (the notepad fills the view).
  virtual void Place(int viewWidth, int viewHeight) = 0;
  virtual const FontStyle& CurrentStyle() const = 0;
};

struct ArtTextBinding {
  // Draws the text in the style into the target (measuring only when the
  // metrics say so); 1 when drawn, 0 without a target or canvas.
  std::function<int(const std::wstring& text, irr::video::ITexture* target, const FontStyle& style,
                    ArtTextMetrics* metrics, void* canvas)>
      drawToTexture;
  // Draws styled subtitle runs in the style into the target, as drawToTexture
  // does for a text; empty: the cue's plain text is drawn instead.
  std::function<int(const std::vector<ArtTextRun>& runs, irr::video::ITexture* target, const FontStyle& style,
                    ArtTextMetrics* metrics)>
      drawRunsToTexture;
  // The GUI font resource "CustomText" takes the style and is rebuilt.
  std::function<void(const FontStyle& style)> setCustomTextFont;
  // Whether a font family of the name is installed; empty: every name is.
  std::function<bool(const std::wstring& family)> fontInstalled;
  // Reads "af.xml" (full path, UTF-8) into the document; false leaves it as it was.
  std::function<bool(NotepadDocument& document, const std::string& pathUtf8)> loadDocument;
  // Writes the document to the path; false when it could not be written.
  std::function<bool(const NotepadDocument& document, const std::wstring& path)> saveDocument;
  // The notepad on the video driver (none: no notepad).
  std::function<std::unique_ptr<IStageNotepad>(irr::video::IVideoDriver* driver)> makeNotepad;
  // The font builder with the stage's apply callable (taking the apply flag).
  std::function<std::unique_ptr<IFontBuilderPanel>(std::function<void(int apply)> onApply)> makeFontBuilder;
  // Starts a pending pack download of the protocol activation; true when one
  // started, with the pack's name.
  std::function<bool(StylePackDownload& download, std::wstring* packName)> downloadStylePack;
};

// An empty binding turns the art-font parts off again (tests).
void SetArtTextBinding(ArtTextBinding binding);
const ArtTextBinding& CurrentArtTextBinding();

}  // namespace ZuEngine

/*
 * Holds the process-wide art text, visualiser and canvas bindings; a setter replaces a binding
 * whole, and the references handed out by the getters then show the new one.
 */
#include "artfont/common/font_style.h"
#include "engine/stage/art_text_port.h"
#include "engine/stage/canvas_port.h"
#include "engine/stage/visualiser_port.h"

namespace ZuEngine {

namespace {
ArtTextBinding g_artText;
VisualiserBinding g_visualiser;
CanvasBinding g_canvas;
}  // namespace

NotepadDocument MakeNotepadDocument() {
  NotepadDocument d;
  d.styles.resize(NotepadDocument::kDocumentStyles);
  return d;
}

void SetArtTextBinding(ArtTextBinding binding) { g_artText = std::move(binding); }
const ArtTextBinding& CurrentArtTextBinding() { return g_artText; }
void SetVisualiserBinding(VisualiserBinding binding) { g_visualiser = std::move(binding); }
const VisualiserBinding& CurrentVisualiserBinding() { return g_visualiser; }
void SetCanvasBinding(CanvasBinding binding) { g_canvas = std::move(binding); }
const CanvasBinding& CurrentCanvasBinding() { return g_canvas; }

// A binding without a factory, or a factory that returns null, falls back to a
// RecordingStyleScene, so callers get a scene either way.
std::unique_ptr<IStyleScene> MakeStyleScene() {
  if (g_visualiser.makeStyleScene)
    if (auto scene = g_visualiser.makeStyleScene()) return scene;
  return std::make_unique<RecordingStyleScene>();
}

}  // namespace ZuEngine

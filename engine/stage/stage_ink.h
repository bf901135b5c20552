// The stage's ink canvas, made through the canvas's binding.
#pragma once

struct PintleInitRecord;

namespace ZuEngine {

class PlayerStage;

// The creation record of the stage's canvas ("todo_fsp", 512 x 512, the
// stage's message callables and engine device).
PintleInitRecord MakeInkCanvasRecord(PlayerStage& stage);
// Makes the canvas once (brushes "res/tql/default.xml", 12 kaleidoscope
// segments, the two pen colours) and shows it over the screen; false while
// no canvas is bound.
bool CreateInkCanvas(PlayerStage& stage);
// The stage's last audio-ink line on a cleared canvas.
void DrawAudioInk(PlayerStage& stage);

}  // namespace ZuEngine

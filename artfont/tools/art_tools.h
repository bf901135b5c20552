// The art-font tools' entry point: binds the notepad document reader and
// writer, the text-style pack download, the notepad and the font builder to
// the player stage's art-text port (after BindArtTextToStage).
#pragma once

void BindArtFontToolsToStage();

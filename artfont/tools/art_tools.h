// The art-font tools' entry point: binds the notepad document reader and
// writer, the text-style pack download, the notepad and the font builder to
// the player stage's art-text port (after BindArtTextToStage).
#pragma once

void BindArtFontToolsToStage();

#include <functional>
#include <string>

// A text-style pack transfer of the stage is in flight (tools wait for it).
bool ArtFontPackTransferBusy();
// Sees every message the notepad shows in the stage's message box (tools).
std::function<void(const std::wstring& text)>& ArtToolsMessageObserver();

// The engine's entry points for the page (UI thread, input worker). Each one
// does nothing unless a player stage is running and ready. The locked ones
// take the host's render lock (the library's renderLock) and test the stage
// again under it, so a release in between never lets them enter a freed
// stage. EnginePostPointerEvent only queues (never waits for a frame).
#pragma once
#include <cstdint>
#include <string>

#include "engine/runtime/engine_event.h"

struct SubtitleRenderState;  // media/subtitle_sample_provider.h

namespace ZuEngine {

class PlayerStage;

// The running stage (set at the end of its Start, cleared by its Clear).
PlayerStage* CurrentPlayerStage();
void SetCurrentPlayerStage(PlayerStage* stage);

}  // namespace ZuEngine

void EngineSetSubtitleText(std::wstring text);
void EngineSetTitleText(std::wstring text);
void EnginePostPointerEvent(float x, float y, std::uint32_t pointerId);
// Key 65 launches one firework of kind 6 at the screen centre; other keys do nothing.
void EngineHandleKey(std::uint32_t keyCode);
void EngineSetAssSubRects(SubtitleRenderState* state);
void EngineApplyEqvFeed();
void EngineUpdate2DCamera();

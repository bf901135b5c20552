// The process-wide engine state record: written by the engine (and by the
// render host through the engine library), read by the GUI layer, the art-font
// renderer, the visualiser and the drawing canvas. Zero at load; the engine
// library's release resets it to zero.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/irr.h"
#include "appshared/engine_lib.h"

class ZeJsonSetting;

namespace ZuEngine {

class IGuiPlatform;
class IGuiRoot;

struct EngineGlobals {
  std::uint32_t isMobile = 0;
  std::uint32_t isXbox = 0;
  // Copy of the init record's display part; every field zero until the first Init.
  Quenda::EngineDisplayBlock display;
  std::string guiRootFolder;
  std::uint8_t noGui = 0;
  std::uint8_t guiActive = 0;
  IGuiRoot* gui = nullptr;
  IGuiPlatform* guiPlatform = nullptr;
  irr::video::ITexture* skinTexture = nullptr;
  irr::video::ITexture* skinCopyTexture = nullptr;
  std::int32_t screenWidth = 0, screenHeight = 0;
  std::uint32_t viewWidth = 0, viewHeight = 0;
  float camera2D[3] = {0, 0, 0};
  float originX = 0, originY = 0;
  float pointerScenePos[3] = {0, 0, 0};
  std::int32_t lastPointerX = 0, lastPointerY = 0;
  std::uint8_t pointerButtonDown = 0;
  float time = 0;
  float frameTime = 0;
  float lastInputTime = 0;
  float uiScale = 0;
  std::uint32_t fps = 0;
  std::uint32_t frameCounter = 0;
  std::uint8_t chineseUi = 0;
  ZeJsonSetting* settings = nullptr;
  std::uint32_t runCount = 0;
  std::uint32_t videoMemoryMB = 0;

  EngineGlobals();
  // Every field back to zero (the display block included), pending activation texts too.
  void Reset();
};

// The one record.
EngineGlobals& Globals();

// The display block with every field zero (not the host's defaults).
Quenda::EngineDisplayBlock ZeroDisplayBlock();

// The protocol-activation texts (host at most 255 units, path and scheme at most
// 1023). Written on the UI thread, read on the render thread: both sides go
// through these calls, which share one small lock.
struct ActivationTexts {
  std::wstring host, path, scheme;
};
// Copies the texts, each cut to fit; a null path copies nothing. Returns 0.
int SetEngineFolderPaths(const wchar_t* host, const wchar_t* path, const wchar_t* scheme);
// A copy of the texts as they are now.
ActivationTexts PeekActivation();
// The texts, with the path cleared in the same step: a consumer that starts a
// download on the path takes it here, so it never sees a half-written name and
// never starts the same download twice.
ActivationTexts TakeActivationPath();

}  // namespace ZuEngine

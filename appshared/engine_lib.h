// What the shell needs of the engine library: its life cycle, one frame, the
// user-event entry, the render-lock pointer and the engine globals the host
// writes. The engine proper implements IEngineLib; until it is linked in, the
// clearing engine of clearing_engine.h stands behind the same entry points.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/dispatcher.h"
#include "platform/core/sync.h"
#include "platform/gfx/d3d11.h"

namespace Quenda {

// The display block the engine copies whole into its globals.
struct EngineDisplayBlock {
  std::int32_t width = 0, height = 0;
  std::int32_t screenWidth = 0, screenHeight = 0;  // the same values again
  IDXGISwapChain1* swapChain = nullptr;
  std::int32_t one = 1;  // ignored by the engine
  D3D_FEATURE_LEVEL featureLevel = D3D_FEATURE_LEVEL_9_1;
  ID3D11Device* d3dDevice = nullptr;
  ID3D11DeviceContext* d3dContext = nullptr;
  ID3D11RenderTargetView* renderTargetView = nullptr;
  ID3D11DepthStencilView* depthStencilView = nullptr;
  DXGI_ADAPTER_DESC1 adapter{};  // all zero when the adapter in use is unknown
  float uiScale = 1.0f;
  std::int32_t deferGui = 1;
  // Non-zero keeps the engine from mounting its resource archive and making its
  // GUI environment, scene manager and built-in materials (the host leaves it 0).
  std::uint32_t skipBuiltins = 0;
};

// Built on the stack at each initialisation; the engine copies it.
struct EngineInitParams {
  bool localizedGui = true;
  bool noGui = false;
  // Shows text in a system message dialog on the main page's thread; returns 0 at once.
  std::function<int(const std::wstring& text, int kind)> showHostMessage;
  vp::Dispatcher* coreWindow = nullptr;
  EngineDisplayBlock display;
  void* d2dFactory = nullptr;
  void* d2dContext = nullptr;
  void* dwriteFactory = nullptr;
};

// The engine mouse-input event, fields in this order.
struct EngineMouseEvent {
  std::uint32_t type = 1;
  std::uint32_t reserved = 0;
  float x = 0, y = 0;
  float wheel = 0;
  std::uint8_t flags = 0;  // bit 2 touch, bit 3 pen, bit 4 mouse
  std::uint32_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
  std::uint32_t kind = 0;  // 0..2 pressed, 3..5 released, 6 moved, 7 wheel
  std::uint32_t button = 0;
  std::uint32_t pointerId = 0;
};

class IEngineLib {
 public:
  virtual ~IEngineLib() = default;
  // Builds the engine on the first call after construction or release, later
  // calls apply the display block. Failures are thrown.
  virtual void Init(const EngineInitParams& params) = 0;
  virtual void Release() = 0;
  virtual bool IsInitialised() const = 0;
  virtual bool HasInstance() const = 0;
  // The host's render lock, taken by every entry point called from UI code.
  virtual void SetRenderLock(vp::CriticalSection* lock) = 0;
  // One engine frame of the elapsed 100-ns ticks (the host presents).
  virtual void RunFrame(std::uint64_t elapsedTicks) = 0;
  // The device's user-event entry (render lock held); true when consumed.
  virtual bool PostUserEvent(const EngineMouseEvent& event) = 0;
  // A key to the device (render lock held): a Windows virtual-key code, the
  // character it typed (0: none), pressed or let go; true when consumed.
  virtual bool PostKeyEvent(std::uint32_t /*virtualKey*/, char16_t /*character*/, bool /*pressed*/) { return false; }
  // Saves the stage state (render lock held).
  virtual void SaveSettings() = 0;
  // Current engine time in milliseconds.
  virtual std::uint32_t EngineTimeMs() const = 0;
  // The host's writes into the engine's globals: the device-family flags
  // (before each Init) and the last-input time in engine seconds.
  virtual void SetDeviceFlags(bool /*mobile*/, bool /*xbox*/) {}
  virtual void SetLastInputTime(float /*seconds*/) {}
  virtual float EngineTimeSeconds() const { return float(EngineTimeMs()) / 1000.0f; }
  // The protocol-activation texts for the engine (UI thread; the engine keeps
  // them under its own lock). A null path copies nothing.
  virtual int SetEngineFolderPaths(const wchar_t* /*host*/, const wchar_t* /*path*/, const wchar_t* /*scheme*/) {
    return 0;
  }
};

// The one process-wide engine library object, made on first use by the
// installed factory (the clearing engine when none is installed).
IEngineLib& EngineLibInstance();
// Installs the factory of the library object; replaces the current object
// (tests). Passing an empty factory returns to the default.
void SetEngineLibFactory(std::function<std::unique_ptr<IEngineLib>()> factory);

// Engine globals the host writes.
struct EngineGlobals {
  std::atomic<bool> isMobile{false};
  std::atomic<bool> isXbox{false};
  std::atomic<std::uint32_t> lastInputTime{0};
};
EngineGlobals& GetEngineGlobals();

// The pending protocol request the player stage polls.
struct ProtocolRequest {
  std::wstring host, path, scheme;
};
// Copies the texts (255, 1023 and 1023 characters at most) and hands them to
// the engine library; nothing is copied when path is empty.
void SetEngineFolderPaths(const std::wstring& host, const std::wstring& path, const std::wstring& scheme);
ProtocolRequest PendingProtocolRequest();
// The stage clears the request when it starts the download.
void ClearProtocolRequest();

// Set when the render loop stops or restarts; the stage clears it at its next update.
extern std::atomic<bool> RenderLoopResync;
// Set by the stage when a command is queued: the render host draws a pass soon
// even when nothing else asked for one, so the command runs.
inline std::atomic<bool> StageWorkPending{false};
// Set by the stage at each update while something of its own moves (live
// particles): the render host keeps its full pace for it, however quiet the page is.
inline std::atomic<bool> StageAnimating{false};
// Set by the page's media-opened handler; the stage clears it at its next update.
inline std::atomic<bool> MediaOpenedRequest{false};
// The engine's frames per second as the stage publishes them at each update
// (the page's statistics overlay reads it).
inline std::atomic<float> StageFps{0.0f};

}  // namespace Quenda

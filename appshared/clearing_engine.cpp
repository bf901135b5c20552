/*
 * Provides the process-wide engine object, a simple engine that clears the frame, and the pending
 * protocol request. The engine object is made on first use under g_libMutex. Init stores the
 * parameters and binds the stage-command hook, RunFrame clears the target given there, and Release
 * unbinds the hook and resets the parameters. The lock m_ guards parameters, commands and events,
 * which the getters return as copies.
 */
#include "appshared/clearing_engine.h"

#include "platform/core/trace.h"
#include "appshared/window_data.h"

namespace Quenda {

std::atomic<bool> RenderLoopResync{false};

namespace {
std::mutex g_libMutex;
std::function<std::unique_ptr<IEngineLib>()> g_factory;
std::unique_ptr<IEngineLib> g_lib;

std::mutex g_protocolMutex;
ProtocolRequest g_protocol;
}  // namespace

// The reference outlives the lock, so it must not be kept across SetEngineLibFactory, which
// destroys the object.
IEngineLib& EngineLibInstance() {
  std::lock_guard<std::mutex> g(g_libMutex);
  if (!g_lib) g_lib = g_factory ? g_factory() : std::make_unique<ClearingEngine>();
  return *g_lib;
}

void SetEngineLibFactory(std::function<std::unique_ptr<IEngineLib>()> factory) {
  // Declared outside the block so that the old engine is destroyed after g_libMutex is released; a
  // destructor that calls EngineLibInstance would otherwise lock the same mutex twice.
  std::unique_ptr<IEngineLib> old;
  {
    std::lock_guard<std::mutex> g(g_libMutex);
    g_factory = std::move(factory);
    old = std::move(g_lib);
  }
}

EngineGlobals& GetEngineGlobals() {
  static EngineGlobals globals;
  return globals;
}

void SetEngineFolderPaths(const std::wstring& host, const std::wstring& path, const std::wstring& scheme) {
  // An empty path also leaves an earlier pending request in place; ClearProtocolRequest is what
  // empties it.
  if (path.empty()) return;
  {
    std::lock_guard<std::mutex> g(g_protocolMutex);
    g_protocol.host = host.substr(0, 255);
    g_protocol.path = path.substr(0, 1023);
    g_protocol.scheme = scheme.substr(0, 1023);
  }
  EngineLibInstance().SetEngineFolderPaths(host.c_str(), path.c_str(), scheme.c_str());
}

ProtocolRequest PendingProtocolRequest() {
  std::lock_guard<std::mutex> g(g_protocolMutex);
  return g_protocol;
}

void ClearProtocolRequest() {
  std::lock_guard<std::mutex> g(g_protocolMutex);
  g_protocol = ProtocolRequest{};
}

ClearingEngine::ClearingEngine() = default;

ClearingEngine::~ClearingEngine() {
  // The bound callback captures this, so it must not outlive the object.
  if (initialised_) Common::PostStageCommand.Unbind();
}

void ClearingEngine::Init(const EngineInitParams& params) {
  inits++;
  {
    std::lock_guard<std::mutex> g(m_);
    params_ = params;
  }
  // A repeated Init only replaces the parameters, which the next frame picks up; the hook is bound
  // again only after a Release.
  if (!initialised_) {
    builds++;
    initialised_ = true;
    // The stage is up: stage commands are queued from now on.
    Common::PostStageCommand.Bind([this](const wchar_t* name, std::int64_t a, std::int64_t b) {
      std::lock_guard<std::mutex> g(m_);
      commands_.push_back({name ? name : L"", a, b});
      return 0;
    });
    vp::TraceF("engine: built for %dx%d", params.display.width, params.display.height);
  }
}

void ClearingEngine::Release() {
  releases++;
  if (!initialised_) return;
  Common::PostStageCommand.Unbind();
  initialised_ = false;
  // Recorded commands and events are kept, so they can still be read after a release.
  std::lock_guard<std::mutex> g(m_);
  params_ = EngineInitParams{};
  vp::TraceLine("engine: released");
}

void ClearingEngine::RunFrame(std::uint64_t elapsedTicks) {
  if (!initialised_) {
    framesWhileReleased++;
    return;
  }
  // Runs before m_ is taken, so the callback may call the getters without deadlock.
  if (onFrame) onFrame();
  // Whole ticks are summed and divided only in EngineTimeMs, so fractions are not lost: three
  // frames of 166667 ticks give 500001, or 50 ms, not 3 x 16.
  totalTicks_ += elapsedTicks;
  ID3D11DeviceContext* ctx;
  ID3D11RenderTargetView* rtv;
  {
    std::lock_guard<std::mutex> g(m_);
    // Only the pointers are copied under the lock and no reference is added, so the context and
    // view must stay alive until the clear below is done.
    ctx = params_.display.d3dContext;
    rtv = params_.display.renderTargetView;
  }
  if (ctx && rtv) {
    ctx->OMSetRenderTargets(1, &rtv, nullptr);
    ctx->ClearRenderTargetView(rtv, clearColor);
  }
  if (frames++ == 0) vp::TraceLine("engine: first frame cleared");
}

bool ClearingEngine::PostUserEvent(const EngineMouseEvent& event) {
  std::lock_guard<std::mutex> g(m_);
  events_.push_back(event);
  GetEngineGlobals().lastInputTime = EngineTimeMs();
  return true;
}

std::vector<StageCommandRecord> ClearingEngine::StageCommands() const {
  std::lock_guard<std::mutex> g(m_);
  return commands_;
}

std::vector<EngineMouseEvent> ClearingEngine::Events() const {
  std::lock_guard<std::mutex> g(m_);
  return events_;
}

EngineInitParams ClearingEngine::LastParams() const {
  std::lock_guard<std::mutex> g(m_);
  return params_;
}

}  // namespace Quenda

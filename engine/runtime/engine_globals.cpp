/*
 * Holds the process-wide engine record and, apart from it, the activation texts. Only the texts
 * are guarded by g_activationLock; access to the record itself takes no lock.
 */
#include "engine/runtime/engine_globals.h"

#include <cstring>
#include <type_traits>

namespace ZuEngine {

namespace {
std::mutex g_activationLock;
ActivationTexts g_activation;

std::wstring Cut(const wchar_t* text, size_t max) {
  if (!text) return {};
  std::wstring s(text);
  if (s.size() > max) s.resize(max);
  return s;
}
}  // namespace

Quenda::EngineDisplayBlock ZeroDisplayBlock() {
  // The memset is valid only for a trivially copyable type, and unlike ordinary construction it
  // overrides any member defaults.
  static_assert(std::is_trivially_copyable_v<Quenda::EngineDisplayBlock>);
  Quenda::EngineDisplayBlock b;
  std::memset(static_cast<void*>(&b), 0, sizeof b);
  return b;
}

EngineGlobals::EngineGlobals() : display(ZeroDisplayBlock()) {}

void EngineGlobals::Reset() {
  *this = EngineGlobals();
  std::lock_guard<std::mutex> g(g_activationLock);
  g_activation = ActivationTexts{};
}

EngineGlobals& Globals() {
  static EngineGlobals g;
  return g;
}

int SetEngineFolderPaths(const wchar_t* host, const wchar_t* path, const wchar_t* scheme) {
  if (!path) return 0;
  // The strings are cut and copied before locking, so the lock covers just the move.
  ActivationTexts t{Cut(host, 255), Cut(path, 1023), Cut(scheme, 1023)};
  std::lock_guard<std::mutex> g(g_activationLock);
  g_activation = std::move(t);
  return 0;
}

ActivationTexts PeekActivation() {
  std::lock_guard<std::mutex> g(g_activationLock);
  return g_activation;
}

ActivationTexts TakeActivationPath() {
  std::lock_guard<std::mutex> g(g_activationLock);
  ActivationTexts t = g_activation;
  // Host and scheme stay, so a second call returns them with an empty path.
  g_activation.path.clear();
  return t;
}

}  // namespace ZuEngine

/*
 * Moves clipboard text through SDL while its video subsystem is up and otherwise through a string
 * kept in the process, and derives language tags from the environment. The clipboard choice is
 * made anew on each call, so text stored before video starts is not returned once SDL has taken
 * over.
 */
#include <SDL.h>

#include <cstdlib>
#include <mutex>

#include "platform/system/system.h"

namespace vp::sys {
namespace {

std::mutex g_m;
std::optional<std::string> g_text;  // the in-memory clipboard

bool SdlVideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// "en_US.UTF-8" -> "en-US"; "" for "C" and "POSIX".
std::string ToTag(std::string s) {
  if (auto at = s.find_first_of(".@"); at != std::string::npos) s.resize(at);
  if (s.empty() || s == "C" || s == "POSIX") return {};
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

}  // namespace

HRESULT SetClipboardText(const std::string& utf8) {
  if (SdlVideoUp()) return SDL_SetClipboardText(utf8.c_str()) == 0 ? S_OK : E_FAIL;
  std::lock_guard<std::mutex> l(g_m);
  g_text = utf8;
  return S_OK;
}

std::optional<std::string> GetClipboardText() {
  if (SdlVideoUp()) {
    if (!SDL_HasClipboardText()) return std::nullopt;
    char* t = SDL_GetClipboardText();
    if (!t) return std::nullopt;
    std::string s = t;
    SDL_free(t);
    return s;
  }
  std::lock_guard<std::mutex> l(g_m);
  return g_text;
}

std::vector<std::string> PreferredLanguages() {
  std::vector<std::string> out;
  if (const char* l = std::getenv("LANGUAGE"); l && *l) {
    std::string all = l;
    std::size_t start = 0;
    // The <= lets an empty last piece run once, which ToTag drops; end + 1 then passes the size
    // and ends the loop. "de_DE:en" gives "de-DE", then "en".
    while (start <= all.size()) {
      std::size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      std::string tag = ToTag(all.substr(start, end - start));
      if (!tag.empty()) out.push_back(tag);
      start = end + 1;
    }
  }
  if (out.empty())
    if (const char* l = std::getenv("LANG"); l && *l) {
      std::string tag = ToTag(l);
      if (!tag.empty()) out.push_back(tag);
    }
  // The list is never empty: "C" or unset variables end here.
  if (out.empty()) out.push_back("en-US");
  return out;
}

}  // namespace vp::sys

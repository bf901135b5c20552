#include "platform/window/scripted_input.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "platform/core/trace.h"

namespace vp::window {

namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool ParsePoint(const std::string& word, int* x, int* y) {
  char tail = 0;
  return std::sscanf(word.c_str(), "%d,%d%c", x, y, &tail) == 2;
}

// "ctrl+shift+A": the modifiers in front of the key's name, in any order.
std::uint16_t TakeModifiers(std::string* name) {
  std::uint16_t mods = 0;
  for (;;) {
    const auto plus = name->find('+');
    if (plus == std::string::npos || plus == 0 || plus + 1 >= name->size()) return mods;
    std::string word = name->substr(0, plus);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    if (word == "ctrl" || word == "control")
      mods |= KMOD_LCTRL;
    else if (word == "shift")
      mods |= KMOD_LSHIFT;
    else if (word == "alt")
      mods |= KMOD_LALT;
    else
      return mods;
    name->erase(0, plus + 1);
  }
}

// The length of the UTF-8 sequence that starts with byte c (1 for a stray byte).
std::size_t Utf8Length(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

}  // namespace

bool ParseScriptedInput(const std::string& text, std::vector<ScriptedInputStep>* steps, std::string* error) {
  steps->clear();
  std::stringstream all(text);
  std::string part;
  int index = 0;
  while (std::getline(all, part, ';')) {
    part = Trim(part);
    if (part.empty()) continue;
    ++index;
    auto fail = [&](const std::string& why) {
      *error = "input step " + std::to_string(index) + " (\"" + part + "\"): " + why;
      return false;
    };
    std::istringstream in(part);
    std::string time, action;
    in >> time >> action;
    ScriptedInputStep step;
    char* end = nullptr;
    step.at = std::strtod(time.c_str(), &end);
    if (time.empty() || *end != '\0' || !std::isfinite(step.at) || step.at < 0)
      return fail("the time is not a number of seconds");
    std::string a, b, c, extra;
    if (action == "key") {
      std::getline(in, a);
      a = Trim(a);
      if (a.empty()) return fail("no key name");
      step.kind = ScriptedInputStep::Kind::Key;
      step.mods = TakeModifiers(&a);
      step.key = SDL_GetKeyFromName(a.c_str());
      if (step.key == SDLK_UNKNOWN) return fail("no key is named \"" + a + "\"");
    } else if (action == "wheel") {
      in >> a >> b >> extra;
      step.kind = ScriptedInputStep::Kind::Wheel;
      char tail = 0;
      if (!ParsePoint(a, &step.x0, &step.y0) || std::sscanf(b.c_str(), "%d%c", &step.notches, &tail) != 1 ||
          step.notches == 0 || std::abs(step.notches) > 1000 || !extra.empty())
        return fail("a wheel step takes X,Y and a number of notches other than 0");
    } else if (action == "type") {
      std::getline(in, a);
      if (!a.empty() && a[0] == ' ') a.erase(0, 1);
      if (a.empty()) return fail("no text to type");
      step.kind = ScriptedInputStep::Kind::Type;
      step.text = a;
    } else if (action == "shot") {
      std::getline(in, a);
      a = Trim(a);
      if (a.empty()) return fail("a shot takes the path of the PNG file");
      step.kind = ScriptedInputStep::Kind::Shot;
      step.text = a;
    } else if (action == "close") {
      in >> extra;
      if (!extra.empty()) return fail("a close takes nothing after it");
      step.kind = ScriptedInputStep::Kind::Close;
    } else if (action == "window") {
      in >> a >> extra;
      step.kind = ScriptedInputStep::Kind::Window;
      char tail = 0;
      if (std::sscanf(a.c_str(), "%d%c", &step.notches, &tail) != 1 || step.notches < 1 || step.notches > 64 ||
          !extra.empty())
        return fail("a window step takes the window's number, 1 for the first");
    } else if (action == "wait") {
      std::getline(in, a);
      a = Trim(a);
      if (a.empty()) return fail("a wait takes the text of the trace line to wait for");
      step.kind = ScriptedInputStep::Kind::Wait;
      step.text = a;
    } else if (action == "click") {
      in >> a >> extra;
      step.kind = ScriptedInputStep::Kind::Click;
      step.mods = TakeModifiers(&a);
      // "right+": the right button (a right tap), before or among the modifiers.
      if (a.size() > 6 && (a.compare(0, 6, "right+") == 0 || a.compare(0, 6, "RIGHT+") == 0)) {
        step.button = SDL_BUTTON_RIGHT;
        a.erase(0, 6);
        step.mods |= TakeModifiers(&a);
      }
      if (!ParsePoint(a, &step.x0, &step.y0) || !extra.empty()) return fail("a click takes X,Y");
    } else if (action == "drag") {
      in >> a >> b >> c >> extra;
      step.kind = ScriptedInputStep::Kind::Drag;
      step.ms = -1;
      if (!ParsePoint(a, &step.x0, &step.y0) || !ParsePoint(b, &step.x1, &step.y1) ||
          std::sscanf(c.c_str(), "%d", &step.ms) != 1 || step.ms < 0 || step.ms > 600000 || !extra.empty())
        return fail("a drag takes X0,Y0 X1,Y1 MS");
    } else {
      return fail("the action is not key, click, drag, wheel, type, shot, wait, close or window");
    }
    steps->push_back(step);
  }
  // A wait splits the script: a step runs after the last wait written before it, never
  // before, whatever its time; within the stretch between two waits, by time.
  auto from = steps->begin();
  for (auto it = steps->begin();; ++it) {
    if (it == steps->end() || it->kind == ScriptedInputStep::Kind::Wait) {
      std::stable_sort(from, it, [](const ScriptedInputStep& l, const ScriptedInputStep& r) { return l.at < r.at; });
      if (it == steps->end()) break;
      from = it + 1;
    }
  }
  return true;
}

struct ScriptedInput::Watch {
  std::mutex m;
  // What the armed wait and the waits straight after it wait for, in order; empty:
  // nothing armed. A line that comes while an earlier wait of the run is still
  // unhandled already counts for the next one, however late the pump comes.
  std::vector<std::string> texts;
  std::size_t seen = 0;  // how many of them have had their line
};

ScriptedInput::ScriptedInput(std::vector<ScriptedInputStep> steps, std::uint32_t windowId) : windowId_(windowId) {
  int stepIndex = 0;
  int stretch = 0;    // the waits so far
  double lastAt = 0;  // the latest event of the steps so far
  for (const auto& s : steps) {
    const std::size_t first = events_.size();
    switch (s.kind) {
      case ScriptedInputStep::Kind::Wait:
        // A wait holds nothing of the steps before it (a key's release included).
        ++stretch;
        events_.push_back({std::max(s.at, lastAt), 8, 0, 0, 0, 0, s.text});
        break;
      case ScriptedInputStep::Kind::Key:
        events_.push_back({s.at, 0, s.key, 0, 0, s.mods});
        events_.push_back({s.at + 0.05, 1, s.key, 0, 0, s.mods});
        break;
      case ScriptedInputStep::Kind::Wheel:
        events_.push_back({s.at, 3, 0, s.x0, s.y0});
        events_.push_back({s.at, 5, s.notches, s.x0, s.y0});
        break;
      case ScriptedInputStep::Kind::Type: {
        // One character every 30 ms: its key (if it has one) down, the text, the key up.
        double at = s.at;
        for (std::size_t i = 0; i < s.text.size(); at += 0.03) {
          const std::size_t n = std::min(Utf8Length(static_cast<unsigned char>(s.text[i])), s.text.size() - i);
          const std::string ch = s.text.substr(i, n);
          i += n;
          std::int32_t key = 0;
          std::uint16_t mods = 0;
          if (n == 1 && ch[0] >= 0x20 && ch[0] < 0x7F) {
            const char c = ch[0];
            key = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
            if (c >= 'A' && c <= 'Z') mods = KMOD_LSHIFT;
          }
          if (key) events_.push_back({at, 0, key, 0, 0, mods});
          events_.push_back({at, 6, 0, 0, 0, 0, ch});
          if (key) events_.push_back({at, 1, key, 0, 0, mods});
        }
        break;
      }
      case ScriptedInputStep::Kind::Shot:
        events_.push_back({s.at, 7, 0, 0, 0, 0, s.text});
        break;
      case ScriptedInputStep::Kind::Close:
        events_.push_back({s.at, 9, 0, 0, 0});
        break;
      case ScriptedInputStep::Kind::Window:
        events_.push_back({s.at, 10, s.notches, 0, 0});
        break;
      case ScriptedInputStep::Kind::Click:
        events_.push_back({s.at, 3, 0, s.x0, s.y0});
        events_.push_back({s.at, 2, s.button, s.x0, s.y0, s.mods});
        events_.push_back({s.at + 0.05, 4, s.button, s.x0, s.y0, s.mods});
        // The modifiers are let go after the button.
        if (s.mods) events_.push_back({s.at + 0.1, 11, 0, 0, 0});
        break;
      case ScriptedInputStep::Kind::Drag: {
        events_.push_back({s.at, 3, 0, s.x0, s.y0});
        events_.push_back({s.at, 2, 0, s.x0, s.y0});
        const int moves = std::max(1, s.ms / 16);
        for (int i = 1; i <= moves; ++i) {
          const double f = static_cast<double>(i) / moves;
          events_.push_back({s.at + s.ms / 1000.0 * f, 3, 0, static_cast<int>(std::lround(s.x0 + (s.x1 - s.x0) * f)),
                             static_cast<int>(std::lround(s.y0 + (s.y1 - s.y0) * f))});
        }
        events_.push_back({s.at + s.ms / 1000.0, 4, 0, s.x1, s.y1});
        break;
      }
    }
    for (std::size_t i = first; i < events_.size(); ++i) {
      events_[i].step = stepIndex;
      events_[i].stretch = stretch;
      lastAt = std::max(lastAt, events_[i].at);
    }
    ++stepIndex;
  }
  // A wait's stretch starts with the wait; its steps keep their times, so one written
  // with a time before the wait's goes out as soon as the wait is over.
  std::stable_sort(events_.begin(), events_.end(), [](const Event& l, const Event& r) {
    if (l.stretch != r.stretch) return l.stretch < r.stretch;
    if ((l.type == 8) != (r.type == 8)) return l.type == 8;
    return l.at < r.at;
  });
  if (std::any_of(events_.begin(), events_.end(), [](const Event& e) { return e.type == 8; })) {
    watch_ = std::make_shared<Watch>();
    std::weak_ptr<Watch> weak = watch_;
    ArmNextWait(-1);
    vp::SetTraceSink([weak](std::string_view line) {
      // The script's own lines never satisfy a wait.
      if (line.substr(0, 7) == "input: ") return;
      if (auto w = weak.lock()) {
        std::lock_guard<std::mutex> g(w->m);
        if (w->seen < w->texts.size() && line.find(w->texts[w->seen]) != std::string_view::npos) ++w->seen;
      }
    });
  }
}

ScriptedInput::~ScriptedInput() {
  if (watch_ && !sinkDropped_) vp::SetTraceSink(nullptr);
}

// Lines count for a wait from the moment the first event of the step before it
// went out (a key's effect may be traced before the key is let go).
void ScriptedInput::ArmNextWait(int stepWentOut) {
  if (!watch_) return;
  std::size_t w = next_;
  while (w < events_.size() && events_[w].type != 8) ++w;
  if (w >= events_.size() || armed_ == w) return;
  if (w != next_ && events_[w].step != stepWentOut + 1) return;
  std::lock_guard<std::mutex> g(watch_->m);
  watch_->texts.clear();
  for (std::size_t k = w; k < events_.size() && events_[k].type == 8; ++k) watch_->texts.push_back(events_[k].text);
  watch_->seen = 0;
  armed_ = w;
}

double ScriptedInput::NextAt() const {
  if (Done()) return -1.0;
  if (events_[next_].type == 8) return std::max(lastPump_ + 0.02, events_[next_].at + offset_);
  return events_[next_].at + offset_;
}

void ScriptedInput::Pump(double seconds) {
  lastPump_ = seconds;
  bool buttonWent = false;
  while (next_ < events_.size() && events_[next_].at + offset_ <= seconds) {
    // The modifiers of a click are let go only once its button events have
    // been handled (at a later pump), however late this pump comes.
    if (events_[next_].type == 11 && buttonWent) return;
    if (events_[next_].type == 8) {
      {
        std::lock_guard<std::mutex> g(watch_->m);
        if (watch_->seen == 0) return;
        watch_->texts.erase(watch_->texts.begin());
        --watch_->seen;
        // The wait straight after this one is armed already.
        if (!watch_->texts.empty()) armed_ = next_ + 1;
      }
      // The steps after the wait keep their distance from it.
      offset_ = std::max(offset_, seconds - events_[next_].at);
      vp::TraceF("input: step %d waited until %.3f s", events_[next_].step + 1, seconds);
      ++next_;
      ArmNextWait(-1);
      if (!sinkDropped_ && std::none_of(events_.begin() + static_cast<std::ptrdiff_t>(next_), events_.end(),
                                        [](const Event& e) { return e.type == 8; })) {
        // No wait is left: the trace goes back to costing nothing when it is off.
        vp::SetTraceSink(nullptr);
        sinkDropped_ = true;
      }
      continue;
    }
    // A wait right after this event's step watches from before the event goes out.
    const std::size_t at = next_++;
    ArmNextWait(events_[at].step);
    const Event& ev = events_[at];
    SDL_Event e{};
    const Uint32 now = SDL_GetTicks();
    switch (ev.type) {
      case 7:
        if (onShot) onShot(ev.text);
        continue;
      case 10:
        if (const std::uint32_t id = windowFor ? windowFor(ev.key) : 0) {
          windowId_ = id;
          vp::TraceF("input: window %d (id %u) takes the steps", ev.key, id);
        } else {
          vp::TraceF("input: no window %d; the steps stay with window id %u", ev.key, windowId_);
        }
        continue;
      case 11:
        SDL_SetModState(KMOD_NONE);
        continue;
      case 9:
        e.type = SDL_WINDOWEVENT;
        e.window.timestamp = now;
        e.window.windowID = windowId_;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        break;
      case 6:
        e.type = SDL_TEXTINPUT;
        e.text.timestamp = now;
        e.text.windowID = windowId_;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", ev.text.c_str());
        break;
      case 5:
        e.type = SDL_MOUSEWHEEL;
        e.wheel.timestamp = now;
        e.wheel.windowID = windowId_;
        e.wheel.y = ev.key;
        e.wheel.preciseY = static_cast<float>(ev.key);
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        e.wheel.mouseX = ev.x;
        e.wheel.mouseY = ev.y;
        break;
      case 0:
      case 1:
        // The modifiers are held from the press to the release, as a user holds them.
        SDL_SetModState(static_cast<SDL_Keymod>(ev.type == 0 ? ev.mods : 0));
        e.type = ev.type == 0 ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.mod = ev.mods;
        e.key.timestamp = now;
        e.key.windowID = windowId_;
        e.key.state = ev.type == 0 ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = ev.key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(ev.key);
        break;
      case 2:
      case 4:
        // A click with modifiers holds them from the press to the release.
        if (ev.mods) SDL_SetModState(static_cast<SDL_Keymod>(ev.mods));
        e.type = ev.type == 2 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.timestamp = now;
        e.button.windowID = windowId_;
        e.button.button = static_cast<Uint8>(ev.key ? ev.key : SDL_BUTTON_LEFT);
        e.button.state = ev.type == 2 ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = ev.x;
        e.button.y = ev.y;
        break;
      default:
        e.type = SDL_MOUSEMOTION;
        e.motion.timestamp = now;
        e.motion.windowID = windowId_;
        e.motion.x = ev.x;
        e.motion.y = ev.y;
        e.motion.xrel = ev.x - lastX_;
        e.motion.yrel = ev.y - lastY_;
        e.motion.state = held_ ? SDL_BUTTON_LMASK : 0;  // a drag's moves hold the button
        break;
    }
    if (ev.type >= 2 && ev.type <= 4) lastX_ = ev.x, lastY_ = ev.y;
    if (ev.type == 2 || ev.type == 4) buttonWent = true;
    if (ev.type == 2) held_ = true;
    if (ev.type == 4) held_ = false;
    SDL_PushEvent(&e);
  }
}

}  // namespace vp::window

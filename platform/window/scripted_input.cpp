#include "platform/window/scripted_input.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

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
      step.key = SDL_GetKeyFromName(a.c_str());
      if (step.key == SDLK_UNKNOWN) return fail("no key is named \"" + a + "\"");
    } else if (action == "click") {
      in >> a >> extra;
      step.kind = ScriptedInputStep::Kind::Click;
      if (!ParsePoint(a, &step.x0, &step.y0) || !extra.empty()) return fail("a click takes X,Y");
    } else if (action == "drag") {
      in >> a >> b >> c >> extra;
      step.kind = ScriptedInputStep::Kind::Drag;
      step.ms = -1;
      if (!ParsePoint(a, &step.x0, &step.y0) || !ParsePoint(b, &step.x1, &step.y1) ||
          std::sscanf(c.c_str(), "%d", &step.ms) != 1 || step.ms < 0 || step.ms > 600000 || !extra.empty())
        return fail("a drag takes X0,Y0 X1,Y1 MS");
    } else {
      return fail("the action is not key, click or drag");
    }
    steps->push_back(step);
  }
  std::stable_sort(steps->begin(), steps->end(),
                   [](const ScriptedInputStep& l, const ScriptedInputStep& r) { return l.at < r.at; });
  return true;
}

ScriptedInput::ScriptedInput(std::vector<ScriptedInputStep> steps, std::uint32_t windowId) : windowId_(windowId) {
  for (const auto& s : steps) {
    switch (s.kind) {
      case ScriptedInputStep::Kind::Key:
        events_.push_back({s.at, 0, s.key, 0, 0});
        events_.push_back({s.at + 0.05, 1, s.key, 0, 0});
        break;
      case ScriptedInputStep::Kind::Click:
        events_.push_back({s.at, 3, 0, s.x0, s.y0});
        events_.push_back({s.at, 2, 0, s.x0, s.y0});
        events_.push_back({s.at + 0.05, 4, 0, s.x0, s.y0});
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
  }
  std::stable_sort(events_.begin(), events_.end(), [](const Event& l, const Event& r) { return l.at < r.at; });
}

void ScriptedInput::Pump(double seconds) {
  while (next_ < events_.size() && events_[next_].at <= seconds) {
    const Event& ev = events_[next_++];
    SDL_Event e{};
    const Uint32 now = SDL_GetTicks();
    switch (ev.type) {
      case 0:
      case 1:
        e.type = ev.type == 0 ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.timestamp = now;
        e.key.windowID = windowId_;
        e.key.state = ev.type == 0 ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = ev.key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(ev.key);
        break;
      case 2:
      case 4:
        e.type = ev.type == 2 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.timestamp = now;
        e.button.windowID = windowId_;
        e.button.button = SDL_BUTTON_LEFT;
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
    if (ev.type >= 2) lastX_ = ev.x, lastY_ = ev.y;
    if (ev.type == 2) held_ = true;
    if (ev.type == 4) held_ = false;
    SDL_PushEvent(&e);
  }
}

}  // namespace vp::window

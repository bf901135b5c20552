/*
 * Turns replay script text into a list of events and plays those events on a canvas. The parser
 * checks each line in full and stops at the first bad one; the driver then takes one event per Run
 * call. Pointer events go through a touch table that lives across calls, so a press, its moves and
 * its release must come in script order. Input reaches the canvas at once, but the canvas updates
 * only in a frame event. The camera set-up stands apart from both.
 */
#include "tools/pintle-replay/replay.h"

#include <cmath>
#include <sstream>

using namespace irr;

namespace {

bool Number(std::istringstream& in, float& v) { return bool(in >> v) && std::isfinite(v); }
bool Integer(std::istringstream& in, std::int32_t& v) { return bool(in >> v); }

}  // namespace

bool ParseReplayScript(const std::string& text, bool tools, std::vector<ReplayEvent>& out, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto bad = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    // A comment is cut before the words are read, so a line holding only a comment counts as
    // blank, yet it still advances the line number used in errors.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    ReplayEvent e;
    e.line = number;
    if (word == "press" || word == "release") {
      e.kind = word == "press" ? ReplayEvent::Press : ReplayEvent::Release;
      if (!Number(in, e.x) || !Number(in, e.y)) return bad(word + " needs X and Y");
      // Button and id are optional. A failed read can overwrite the id, so it is put back to -1,
      // the mouse.
      if (Integer(in, e.button) && !Integer(in, e.id)) e.id = -1;
      if (e.button < 0) return bad("a button is 0 or more");
    } else if (word == "move") {
      e.kind = ReplayEvent::Move;
      if (!Number(in, e.x) || !Number(in, e.y)) return bad("move needs X and Y");
      if (!Integer(in, e.id)) e.id = -1;
    } else if (word == "wheel") {
      e.kind = ReplayEvent::Wheel;
      if (!Number(in, e.x)) return bad("wheel needs a delta");
    } else if (word == "frame") {
      e.kind = ReplayEvent::Frame;
      if (!Integer(in, e.count)) e.count = 1;
      if (e.count < 1 || e.count > 10000) return bad("a frame count is 1..10000");
    } else if (word == "brush") {
      e.kind = ReplayEvent::Brush;
      if (!Integer(in, e.category) || !Integer(in, e.index)) return bad("brush needs CAT and INDEX");
      std::string b;
      if (in >> b) {
        if (b != "builtin" || !Integer(in, e.pen)) return bad("brush CAT INDEX takes only 'builtin PEN'");
        e.builtIn = true;
      }
    } else if (word == "click") {
      if (!tools) return bad("click needs --tools");
      e.kind = ReplayEvent::Click;
      if (!(in >> e.widget)) return bad("click needs a widget name");
    } else {
      return bad("unknown event '" + word + "'");
    }
    std::string rest;
    // A missing optional number leaves the stream failed. Without the clear, this read would fail
    // too and leftover text would pass unnoticed.
    if (in.clear(), in >> rest) return bad("unexpected '" + rest + "'");
    // Events from the lines before a bad one stay in out when the parse fails.
    out.push_back(e);
  }
  return true;
}

// Kind is 0 for a move, 1 for a press and 2 for a release. A press at (10, 20) makes the previous
// point equal the current one; a move to (15, 20) then leaves (10, 20) as previous.
void ReplayDriver::Pointer(std::int32_t button, std::int32_t kind, const ReplayEvent& e) {
  PintlePointerState state;
  state.pointerId = e.id < 0 ? 0 : e.id;
  if (e.id >= 0) {
    PintleTouch& t = touches_[e.id];
    if (kind == 1) t = PintleTouch{e.id, e.x, e.y, e.x, e.y};
    t.previousX = t.x;
    t.previousY = t.y;
    t.x = e.x;
    t.y = e.y;
  }
  for (const auto& [id, t] : touches_) state.touches.push_back(t);
  canvas_.OnInput(button, kind, e.x, e.y, &state);
  // A released touch is erased only after OnInput, so the canvas still finds it in the list during
  // its release.
  if (e.id >= 0 && kind == 2) touches_.erase(e.id);
}

bool ReplayDriver::Run(const ReplayEvent& e, std::string* error) {
  switch (e.kind) {
    case ReplayEvent::Press:
      Pointer(e.button, 1, e);
      break;
    case ReplayEvent::Move:
      Pointer(0, 0, e);
      break;
    case ReplayEvent::Release:
      Pointer(e.button, 2, e);
      break;
    case ReplayEvent::Wheel:
      canvas_.OnInput(0, 3, e.x, 0, nullptr);
      break;
    case ReplayEvent::Frame:
      // The order matters: Update must see the input sent since the last frame, so ResetInput
      // comes last.
      for (std::int32_t i = 0; i < e.count; ++i) {
        canvas_.Update();
        if (frame) frame();
        canvas_.ResetInput();
      }
      break;
    case ReplayEvent::Brush:
      if (!canvas_.SelectBrush(e.category, e.index, e.builtIn, e.pen, true)) {
        *error = "the canvas has no brush " + std::to_string(e.index) + " in category " + std::to_string(e.category);
        return false;
      }
      break;
    case ReplayEvent::Click:
      if (!click || !click(e.widget)) {
        *error = "the tool layout has no button '" + e.widget + "'";
        return false;
      }
      break;
  }
  return true;
}

void AddStageCamera(scene::ISceneManager* scene, std::uint32_t width, std::uint32_t height) {
  const f32 fov = core::PI / 2.5f;
  // Puts the camera where the view is exactly height units tall at z = 0. For height 600 the half
  // angle is 36 degrees, so camZ is about -300 / 0.7265 = -413.
  const f32 camZ = -(f32(height) / 2) / std::tan(fov / 2);
  scene::ICameraSceneNode* cam = scene->addCameraSceneNode(nullptr, core::vector3df(0, 0, camZ), core::vector3df(0, 0, 0));
  cam->setFOV(fov);
  cam->setAspectRatio(f32(width) / f32(height));
  cam->setNearValue(1.0f);
  cam->setFarValue(std::abs(camZ) * 20);
}

// The event script of pintle-replay and its replay on a canvas: the script's
// lines, their parse, and a driver that keeps the touch table the canvas reads
// (a pointer with an id is a touch) and runs the frames.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "canvas/pintle.h"

struct ReplayEvent {
  enum Kind { Press, Move, Release, Wheel, Frame, Brush, Click } kind = Move;
  int line = 0;
  float x = 0, y = 0;
  std::int32_t button = 0;
  std::int32_t id = -1;  // -1: the mouse
  std::int32_t count = 1;  // frames
  std::int32_t category = 0, index = 0, pen = 0;
  bool builtIn = false;
  std::string widget;
};

// False with the line and the reason in *error. `click` is taken only with tools.
bool ParseReplayScript(const std::string& text, bool tools, std::vector<ReplayEvent>& out, std::string* error);

class ReplayDriver {
 public:
  explicit ReplayDriver(Pintle& canvas) : canvas_(canvas) { canvas_.ResetInput(); }
  // False with the reason in *error.
  bool Run(const ReplayEvent& event, std::string* error);
  // Shows one frame (after the canvas's update).
  std::function<void()> frame;
  // Clicks a widget of the tool layout (false: no such widget).
  std::function<bool(const std::string& widget)> click;

 private:
  void Pointer(std::int32_t button, std::int32_t kind, const ReplayEvent& e);
  Pintle& canvas_;
  std::map<std::int32_t, PintleTouch> touches_;
};

// The player stage's 2D camera: screen pixels on the plane z = 0, y upwards.
void AddStageCamera(irr::scene::ISceneManager* scene, std::uint32_t width, std::uint32_t height);

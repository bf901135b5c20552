// The in-engine GUI of pintle-replay --tools: the GUI platform on the tool's
// device, its skins, layers and fonts, the canvas layout's files and the
// canvas's tools factory (paintings of the file window go to folder).
#pragma once
#include <memory>
#include <string>

#include "tools/pintle-render/canvas_host.h"

class ReplayToolGui {
 public:
  ReplayToolGui();
  ~ReplayToolGui();
  // False with the reason in *error.
  bool Open(CanvasToolHost& host, std::uint32_t width, std::uint32_t height, const std::string& logFile,
            const std::wstring& folder, std::string* error);
  // Draws the GUI on the current scene (between beginScene and endScene).
  void Draw();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The program's wiring in one place: every process-wide hook, neighbour, port
// and binding that the page, the controls, the engine stage and the GUI offer,
// and what each page the program makes is given. The program, page-sim and the
// end-to-end tests all compose through here, so what they run is what a user runs.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace vp {
class Dispatcher;
namespace window {
class AppWindow;
class GfxWindowCompositor;
}  // namespace window
}  // namespace vp

namespace Quenda {

class DirectXPage;
class SdlViewWindowFactory;

// Installs the process-wide wiring (engine, stage ports, GUI, art text, visualiser,
// canvas, option pages, the page's neighbours). Once, before the application is made.
void ComposeProgram();

// Releases the engine, with its scene, stage and in-engine GUI, once the
// application and its pages are gone and before the window whose graphics
// context it draws with: nothing of it is left for static destruction, when the
// GUI library's own objects are already gone.
void ReleaseProgramEngine();

// What one run made that the application's pages are bound to.
struct ProgramRun {
  vp::Dispatcher* dispatcher = nullptr;          // the main window's (or a headless one)
  vp::window::AppWindow* window = nullptr;       // null: no window
  vp::window::GfxWindowCompositor* compositor = nullptr;
  SdlViewWindowFactory* viewWindows = nullptr;   // the windows of further views
  std::string audioOut = "sdl";                  // sdl, null or wav:PATH
  // Called when the main page asks to be shown (after the window is raised).
  std::function<void()> onMainActivate;
  // Receives the main page once made.
  std::function<void(DirectXPage*)> mainPageMade;
};

// The application's hooks for a run: the main page on the run's window with its
// view, sound and keyboard, and further views' windows.
AppHooks ComposeAppHooks(const ProgramRun& run);

// One hook as the composition left it: bound, or unbound with the reason why.
struct HookState {
  std::string name;    // "Owner.member", e.g. "PageNeighbours.showSleepTimer"
  bool bound = false;
  std::string reason;  // why it is left unbound (empty when bound)
};
// Every hook the program's pieces offer, after ComposeProgram.
std::vector<HookState> ProgramHookStates();

}  // namespace Quenda

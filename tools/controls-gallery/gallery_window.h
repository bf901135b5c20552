// What every page of controls-gallery does with its window: start it with a
// printing page-message sink, run rounds of its GUI loop, click into it with
// SDL events and write its frame as a PNG file; and the --device names.
#pragma once
#include <memory>
#include <string>

#include "platform/window/gfx_bridge.h"
#include "platform/window/window.h"
#include "appshared/page_commands.h"

namespace gallery {

// The window's compositor (null without a GL context); binds the window's
// dispatcher to this thread and makes its window data, whose page messages
// print "message: NAME A B".
std::unique_ptr<vp::window::GfxWindowCompositor> StartWindow(vp::window::AppWindow& window);

// One round of the GUI loop: events, up to four rounds of posted work, layout
// and a frame.
void Round(vp::window::AppWindow& window);

// A left click at the window point, as SDL events (a move, then the button
// down and up), handled at the next round.
void PushClick(const vp::window::AppWindow& window, int x, int y);

// The window's last frame as a PNG file; false with the reason printed.
bool Snapshot(vp::window::GfxWindowCompositor* compositor, const std::string& file);

// The facts of a --device name (desktop, touch, phone or xbox) with the
// given contract; false for another name.
bool DeviceFactsNamed(const std::string& name, int contract, Quenda::DeviceFacts* facts);

}  // namespace gallery

// dlna-cast: casts a file to a renderer of the home network, then stops the cast.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/core/text.h"
#include "platform/media/transport_controls.h"
#include "platform/upnp/upnp.h"
#include "tools/common/cli.h"

namespace {

constexpr const char* kTool = "dlna-cast";
constexpr const char* kUsage =
    "usage: dlna-cast FILE --renderer NAME [--timeout S] [--hold S]\n"
    "  FILE             the file to cast (served for the cast only)\n"
    "  --renderer NAME  the renderer's friendly name\n"
    "  --timeout S      seconds to wait for the renderer to answer (default 5)\n"
    "  --hold S         seconds the cast lasts before it is stopped (default 0)\n"
    "Prints \"renderer: NAME\", \"cast: connected\", then \"cast: rendering\" or \"cast: error TEXT\".\n";

// Flushed at once because the tool may sleep through --hold afterwards; a piped reader would
// otherwise see "cast: rendering" only late.
void Line(const std::string& s) {
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Accepts a number from 0 to 3600 with nothing after it: "1.5" passes, "2s" stops at the "s" and
// fails. out is written even on failure, so callers should pass a temporary.
bool Seconds(const char* s, double& out) {
  char* end = nullptr;
  out = std::strtod(s, &end);
  return end && !*end && out >= 0 && out <= 3600;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, renderer;
  double timeout = 5, hold = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--renderer") {
      if (i + 1 >= argc) return vp::tool::BadUsage(kTool, "--renderer takes a name", kUsage);
      renderer = argv[++i];
    } else if (a == "--timeout" || a == "--hold") {
      double v = 0;
      // The argument count is tested first, so argv is advanced only when a value follows the
      // option.
      if (i + 1 >= argc || !Seconds(argv[++i], v)) return vp::tool::BadUsage(kTool, a + " takes seconds", kUsage);
      (a == "--timeout" ? timeout : hold) = v;
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption(kTool, a, kUsage);
    } else if (file.empty()) {
      file = a;
    } else {
      return vp::tool::BadUsage(kTool, "one file only", kUsage);
    }
  }
  if (file.empty()) return vp::tool::BadUsage(kTool, "give a file", kUsage);
  if (renderer.empty()) return vp::tool::BadUsage(kTool, "give --renderer NAME", kUsage);
  std::error_code ec;
  if (HRESULT hr = vp::tool::CheckReadable(file); FAILED(hr)) {
    vp::tool::PrintFailure(kTool, "cast", file, hr);
    return 1;
  }
  // A folder can be readable too, so it is refused here. The error_code form returns false on a
  // file system error instead of throwing.
  if (!std::filesystem::is_regular_file(file, ec)) {
    vp::tool::PrintFailure(kTool, "cast", file, E_INVALIDARG);
    return 1;
  }
  // The pointer is only tested: a control point that cannot start gets its own message here,
  // before any waiting for a renderer.
  if (!vp::upnp::ControlPoint::Get()) {
    std::fprintf(stderr, "%s: %s\n", kTool, vp::upnp::ControlPoint::StartError().c_str());
    return 1;
  }
  auto backend = vp::media::CreateLinuxCastingBackend();
  vp::media::CastingDevicePicker picker(backend);
  std::optional<vp::media::CastingDevice> device;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(timeout * 1000));
  // The body runs before the clock is tested, so --timeout 0 still looks once. If several devices
  // share the name, the last one in the list is taken.
  do {
    for (const auto& d : backend->FindDevices())
      if (vp::WideToUtf8(d.FriendlyName) == renderer) device = d;
    // The extra sleep keeps the loop from spinning when WaitForDevices returns early.
    if (!device) backend->WaitForDevices(std::chrono::milliseconds(50)), std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (!device && std::chrono::steady_clock::now() < until);
  if (!device) {
    std::fprintf(stderr, "%s: no renderer named '%s' answered\n", kTool, renderer.c_str());
    return 1;
  }
  Line("renderer: " + renderer);
  auto conn = picker.CreateCastingConnection(*device);
  if (!conn) {
    std::fprintf(stderr, "%s: cannot connect to '%s'\n", kTool, renderer.c_str());
    return 1;
  }
  Line("cast: connected");
  std::wstring error;
  // Added before the start request, so a message raised while the cast starts is kept for the
  // "cast: error" line. A later message replaces an earlier one.
  conn->ErrorOccurred.Add([&](vp::media::CastingConnection*, const vp::media::CastingConnectionErrorOccurredEventArgs& a) {
    error = a.Message;
  });
  std::filesystem::path p = std::filesystem::absolute(file);
  // For "Song.mp3" the MIME type is looked up from the full name, extension included, while the
  // last field gets only the stem, "Song".
  vp::media::CastingSource source{p.string(), vp::upnp::MimeTypeForName(p.filename().string()),
                                  vp::Utf8ToWide(p.stem().string())};
  // Get waits for the request to finish, so the status is known before anything is reported.
  auto r = conn->RequestStartCastingAsync(source).Get();
  int rc = 0;
  if (r == vp::media::CastingConnectionErrorStatus::Succeeded) {
    Line("cast: rendering");
    // With the default hold of 0 the cast is stopped as soon as it has started.
    if (hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(long(hold * 1000)));
  } else {
    Line("cast: error " + vp::WideToUtf8(error));
    rc = 1;
  }
  // Reached after a failed start as well, so the connection is closed and "cast: stopped" printed
  // on both paths; rc still carries the failure.
  conn->DisconnectAsync().Get();
  Line("cast: stopped");
  return rc;
}

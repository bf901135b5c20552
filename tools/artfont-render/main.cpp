// artfont-render: draws a text, or the styled runs of the subtitle cue due at a
// time, in an art-font style into an engine texture through the art-text entry
// points, shows it in a window and writes it as a PNG.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <MYGUI/MyGUI_XmlDocument.h>

#include "artfont/art_text.h"
#include "artfont/font_style_xml.h"
#include "engine/engine.h"
#include "engine/runtime/engine_file_system.h"
#include "media/attached_fonts.h"
#include "media/subtitle_input.h"
#include "platform/core/text.h"
#include "platform/gfx/gfx.h"
#include "services/image_helpers.h"
#include "services/package.h"
#include "tools/common/cli.h"
#include "tools/common/engine_driver.h"

#if VP_ARTFONT_WINDOW
#include "tools/common/panel_window.h"
#endif

namespace irr::io {
// Draws a text or a subtitle cue in a font style into an off-screen texture and saves it as a PNG.
// main checks the options, loads the style, collects the cue's runs when a subtitle file is given,
// and builds the device, file system and driver before setting up the art canvas. Drawing,
// metrics, outlines and the PNG follow in that order, and a windowed run then shows the same
// texture on screen. Failures during set-up return 1 at once; from the drawing on they set the
// exit status, so the remaining output and the clean-up still run.
IFileSystem* createFileSystem();
}

using namespace irr;

namespace {

constexpr const char* kUsage =
    "usage: artfont-render --style S.xml (--text T | --sub FILE --at SECONDS) [--size WxH] -o OUT.png\n"
    "                      [--outlines F] [--layer W:C0:C1]... [--vertical] [--headless]\n"
    "  Draws the text (or the styled runs of the subtitle cue due at SECONDS in the\n"
    "  first ASS stream or script of FILE) in the art-font style whose element is\n"
    "  the root of S.xml, into an engine texture cleared to transparent (default\n"
    "  640x200), shows it in a window and writes OUT.png (RGBA). Prints the result,\n"
    "  the text metrics and where the style's font was found.\n"
    "  --outlines F  also writes the glyph outlines, one figure a line as x,y pairs\n"
    "  --layer W:C0:C1  adds an outline layer outside those of the style (width,\n"
    "                first and second colour as AARRGGBB; the file stores only one)\n"
    "  --vertical    vertical text (top to bottom, lines leftwards; not stored in files)\n"
    "  --headless    no window (the drawing needs only the headless device)\n";

// The fourth conversion exists only to catch trailing text: "640x200" converts three items and
// passes, while "640x200a" converts four and is refused. w and h may be overwritten even when the
// result is false.
bool ParseSize(const std::string& s, unsigned& w, unsigned& h) {
  char x = 0;
  char extra = 0;
  return std::sscanf(s.c_str(), "%u%c%u%c", &w, &x, &h, &extra) == 3 && (x == 'x' || x == 'X') && w > 0 && h > 0 &&
         w <= 8192 && h <= 8192;
}

// libass colours (RRGGBBAA, alpha 0 opaque) as the stage converts them.
std::uint32_t AssToArgb(std::uint32_t v) {
  // Opaque red 0xFF000000 has a low byte of 0, which becomes 0xFF on top, and the colour moves
  // down by 8 bits, giving 0xFFFF0000.
  const std::uint32_t a = v & 255;
  return (a ? a : 0xFFu) << 24 | (v >> 8);
}

bool WritePng(const std::string& path, const CapturedImage& image) {
  // Straight alpha for the file.
  std::vector<std::uint8_t> px = image.bgra;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    const unsigned a = px[i + 3];
    // Nothing has to be undone at full alpha, and skipping zero also avoids dividing by it.
    if (a == 0 || a == 255) continue;
    // Adding a / 2 rounds to nearest: a stored 64 at alpha 128 becomes (64 * 255 + 64) / 128 =
    // 128. The clamp holds values where the colour is larger than its alpha.
    for (int c = 0; c < 3; ++c) px[i + c] = std::uint8_t(std::min(255u, (px[i + c] * 255u + a / 2) / a));
  }
  ImageBlob blob;
  if (FAILED(EncodeBgraImage(px.data(), image.width, image.height, ImageFormat::Png, EncodeOptions{}, blob)))
    return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string stylePath, text, subPath, outPath, outlinesPath;
  // -1 means that --at was not given; the parser refuses negative times, so the later check can
  // rely on it.
  double at = -1;
  bool haveText = false, headless = false, vertical = false;
  std::vector<OutlineLayer> extraLayers;
  unsigned width = 640, height = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value whatever it looks like, and returns false when
    // there is none.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--style") {
      if (!value(stylePath)) return vp::tool::BadUsage("artfont-render", "--style needs a file", kUsage);
    } else if (a == "--text") {
      if (!value(text)) return vp::tool::BadUsage("artfont-render", "--text needs a text", kUsage);
      haveText = true;
    } else if (a == "--sub") {
      if (!value(subPath)) return vp::tool::BadUsage("artfont-render", "--sub needs a file", kUsage);
    } else if (a == "--at") {
      char* end = nullptr;
      // The comma expression stores the time first and then tests where parsing stopped, so an
      // empty value and "1.5s" are both refused.
      if (!value(v) || (at = std::strtod(v.c_str(), &end), end == v.c_str() || *end) || at < 0)
        return vp::tool::BadUsage("artfont-render", "--at takes a time in seconds", kUsage);
    } else if (a == "--size") {
      if (!value(v) || !ParseSize(v, width, height))
        return vp::tool::BadUsage("artfont-render", "--size takes WxH (1 to 8192 each)", kUsage);
    } else if (a == "-o" || a == "--out") {
      if (!value(outPath)) return vp::tool::BadUsage("artfont-render", "-o needs a file", kUsage);
    } else if (a == "--outlines") {
      if (!value(outlinesPath)) return vp::tool::BadUsage("artfont-render", "--outlines needs a file", kUsage);
    } else if (a == "--layer") {
      OutlineLayer layer;
      char extra = 0;
      // The trailing %c again refuses extra text, and the colours are read as hexadecimal. The
      // negated width test turns away NaN as well as negative widths.
      if (!value(v) || std::sscanf(v.c_str(), "%f:%x:%x%c", &layer.fOlWidth, &layer.xOlColor0, &layer.xOlColor1,
                                   &extra) != 3 || !(layer.fOlWidth >= 0) || extraLayers.size() >= 7)
        return vp::tool::BadUsage("artfont-render", "--layer takes WIDTH:AARRGGBB:AARRGGBB (at most 7)", kUsage);
      extraLayers.push_back(layer);
    } else if (a == "--vertical") {
      vertical = true;
    } else if (a == "--headless") {
      headless = true;
    } else {
      return vp::tool::UnknownOption("artfont-render", a, kUsage);
    }
  }
  if (stylePath.empty()) return vp::tool::BadUsage("artfont-render", "needs --style", kUsage);
  if (outPath.empty()) return vp::tool::BadUsage("artfont-render", "needs -o", kUsage);
  // The two sides are equal when both sources or neither were given, and both cases are refused.
  // The separate flag lets an empty --text count as given.
  if (haveText == !subPath.empty()) return vp::tool::BadUsage("artfont-render", "needs --text or --sub", kUsage);
  if (!subPath.empty() && at < 0) return vp::tool::BadUsage("artfont-render", "--sub needs --at", kUsage);

  // The style: the root element of the file.
  FontStyle style;
  {
    // Checking the file first gives a system reason for one that cannot be opened, leaving the
    // parser's message for broken XML.
    const HRESULT readable = vp::tool::CheckReadable(stylePath);
    if (FAILED(readable)) {
      vp::tool::PrintFailure("artfont-render", "open the style", stylePath, readable);
      return 1;
    }
    MyGUI::xml::Document doc;
    if (!doc.open(stylePath)) {
      std::fprintf(stderr, "artfont-render: cannot read the style '%s': %s\n", stylePath.c_str(),
                   doc.getLastError().c_str());
      return 1;
    }
    if (!doc.getRoot()) {
      std::fprintf(stderr, "artfont-render: the style '%s' has no root element\n", stylePath.c_str());
      return 1;
    }
    // A negative result is not fatal: it is printed and the run goes on with the style object as
    // it stands.
    if (ReadFontStyle(doc.getRoot(), style) < 0) std::printf("style: load 0, the default style stays\n");
  }
  if (vertical) style.bVertical = 1;
  // Added layers go behind those already counted: with a count of 1 and enough room, two --layer
  // options fill slots 1 and 2 and leave the count at 3. Layers that no longer fit are dropped
  // without a message.
  for (const OutlineLayer& layer : extraLayers) {
    if (style.iOutlineCount >= FontStyle::kOutlines) break;
    if (style.iOutlineCount == 0) style.iOutlineCount = 1;  // layer 0 stays the style's own
    style.Outlines[style.iOutlineCount++] = layer;
  }

  // The runs of the cue due at the time.
  std::vector<ArtTextRun> runs;
  std::unique_ptr<SubtitleInput> input;
  vp::ComPtr<IDWriteFactory> dw;
  DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IDWriteFactory::Iid, reinterpret_cast<IUnknown**>(dw.GetAddressOf()));
  // Declared out here so that the attached fonts outlive the subtitle block and last through the
  // drawing and the font lookup. Coming after dw, this object is destroyed before the factory
  // pointer it was built with is released.
  std::unique_ptr<AttachedFonts> fonts;
  if (!subPath.empty()) {
    const HRESULT readable = vp::tool::CheckReadable(subPath);
    if (FAILED(readable)) {
      vp::tool::PrintFailure("artfont-render", "open", subPath, readable);
      return 1;
    }
    input = std::make_unique<SubtitleInput>();
    const HRESULT hr = input->Open(subPath, false);
    // The fonts are published whenever there is a format context, ahead of the check of the open
    // result.
    if (input->FormatContext()) {
      fonts = std::make_unique<AttachedFonts>(dw.Get());
      fonts->AddAttachments(input->FormatContext());
      fonts->Publish();
    }
    if (FAILED(hr)) {
      std::fprintf(stderr, "artfont-render: '%s' has no subtitle stream (%s)\n", subPath.c_str(),
                   vp::HrMessage(hr).c_str());
      return 1;
    }
    input->DecodeAll();
    SubtitleSampleProvider* ass = nullptr;
    // The first provider in iteration order that is not plain text wins; later ones are ignored.
    for (auto& [index, p] : input->Providers())
      if (!ass && !p->plainTextOnly) ass = p;
    if (!ass) {
      std::fprintf(stderr, "artfont-render: '%s' has no ASS stream\n", subPath.c_str());
      return 1;
    }
    const std::int64_t ticks = vp::tool::TicksFromSeconds(at);
    // A cue covers its start but not its end: with cues at 2 to 4 s and 4 to 6 s, a time of 4 s
    // picks the second. The first due cue that has runs is used alone, so overlapping cues are not
    // merged.
    for (auto& [start, cue] : ass->Cues())
      if (runs.empty() && cue.start <= ticks && ticks < cue.end) runs = cue.runs;
    if (runs.empty()) {
      std::fprintf(stderr, "artfont-render: no cue of '%s' is due at %g s\n", subPath.c_str(), at);
      return 1;
    }
    // Works on the copied runs, so the cue held by the provider keeps its original colours.
    for (ArtTextRun& r : runs) {
      r.colour1 = AssToArgb(r.colour1), r.colour2 = AssToArgb(r.colour2);
      r.colour3 = AssToArgb(r.colour3), r.colour4 = AssToArgb(r.colour4);
    }
  }

#if VP_ARTFONT_WINDOW
  vp::tool::PanelWindow window;
  if (!headless) {
    std::string error;
    if (!window.Open("VorelPlayer art-font render", int(width), int(height), &error)) {
      std::fprintf(stderr, "artfont-render: %s\n", error.c_str());
      return 1;
    }
  }
#else
  headless = true;
#endif

  vp::tool::EngineHost host;
  std::string hostError;
  if (!host.MakePanel(width, height, vp::tool::HostLevels::kAny, false, &hostError)) {
    std::fprintf(stderr, "artfont-render: %s\n", hostError.c_str());
    return 1;
  }
  io::IFileSystem* inner = io::createFileSystem();
  io::IFileSystem* fs = new io::CEngineFileSystem(inner, io::path(Quenda::PackageFolder().c_str()));
  // Gives up this function's own reference; from here on the inner file system is reached only
  // through fs.
  inner->drop();
  video::IVideoDriver* driver = vp::tool::MakeDriver(host, fs, &hostError);
  if (!driver) {
    std::fprintf(stderr, "artfont-render: %s\n", hostError.c_str());
    return 1;
  }
  auto* d3d = static_cast<video::CD3D11Driver*>(driver);
  int status = 0;
  try {
    InitArtCanvas(nullptr, nullptr, dw.Get(), driver, fs);
  } catch (HRESULT hr) {
    std::fprintf(stderr, "artfont-render: the art canvas could not be set up: %s\n", vp::HrMessage(hr).c_str());
    return 1;
  }

  // The target: a render-target texture cleared to transparent.
  video::ITexture* target = d3d->addRenderTargetTexture(core::dimension2d<u32>(width, height), "artfont-render",
                                                        video::ECF_UNKNOWN, 1, 0, 1);
  // The cast also yields null for a null target, so one test covers failed creation, another
  // texture type and a missing Direct3D texture.
  auto* texture = dynamic_cast<video::CD3D11Texture*>(target);
  if (!texture || !texture->getDXTexture()) {
    std::fprintf(stderr, "artfont-render: the target texture could not be made\n");
    return 1;
  }
  // The first call binds the texture and clears it to transparent; the second unbinds it again, so
  // it is not still the driver's target when the text code draws into it.
  driver->setRenderTarget(target, true, true, video::SColor(0, 0, 0, 0));
  driver->setRenderTarget(static_cast<video::ITexture*>(nullptr), false, false);

  ArtTextMetrics metrics;
  // These request fields are set before drawing; the text metrics and outlines are read from the
  // same object afterwards.
  metrics.wantMetrics = 1;
  metrics.collectOutlines = outlinesPath.empty() ? 0 : 1;
  int result = 0;
  try {
    // Empty runs can only mean --text here, because a --sub without a due cue has already
    // returned.
    if (!runs.empty())
      result = DrawRunsToTexWithFontDW(runs, texture->getDXTexture(), style, &metrics);
    else
      result = DrawToTexWithFontDW(vp::Utf8ToWide(text).c_str(), texture->getDXTexture(), style, &metrics);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "artfont-render: drawing failed: %s\n", e.what());
    // The run goes on after a failed drawing: the result line still prints, with 0, and the
    // texture is still written out as it stands, but the exit status is 1.
    status = 1;
  } catch (std::int32_t code) {
    std::fprintf(stderr, "artfont-render: drawing failed: %s\n", vp::HrMessage(code).c_str());
    status = 1;
  }
  std::printf("result %d\n", result);
  const DWRITE_TEXT_METRICS& tm = metrics.textMetrics;
  std::printf("metrics %g %g %g %g %u\n", tm.left, tm.top, tm.width, tm.height, tm.lineCount);
  const char* where = "missing";
  {
    vp::ComPtr<IDWriteFontCollection> system;
    UINT32 index = 0;
    BOOL exists = 0;
    vp::ComPtr<IDWriteFontCollection> attached = AttachedFontCollection();
    // The attached collection is asked first, so a family found in both is reported as "attached".
    // DirectWrite reports an unknown family through exists while the call itself succeeds, so both
    // have to be tested.
    if (attached && SUCCEEDED(attached->FindFamilyName(style.FontFace, &index, &exists)) && exists)
      where = "attached";
    else if (SUCCEEDED(dw->GetSystemFontCollection(system.GetAddressOf(), 0)) &&
             SUCCEEDED(system->FindFamilyName(style.FontFace, &index, &exists)) && exists)
      where = "system";
  }
  std::printf("font \"%s\": %s\n", vp::WideToUtf8(style.FontFace).c_str(), where);

  if (!outlinesPath.empty()) {
    std::ofstream out(outlinesPath);
    for (const auto& figure : metrics.outlines) {
      std::string line;
      // Points are parted by spaces and coordinates by a comma, so a figure prints like "0,0 10,0
      // 10,5".
      for (const D2D1_POINT_2F& p : figure) {
        if (!line.empty()) line += ' ';
        line += vp::FormatString("%g,%g", p.x, p.y);
      }
      out << line << '\n';
    }
    if (!out) {
      std::fprintf(stderr, "artfont-render: cannot write the outlines to '%s'\n", outlinesPath.c_str());
      status = 1;
    } else {
      std::printf("outlines: %zu figures\n", metrics.outlines.size());
    }
  }

  CapturedImage image;
  auto* capture = dynamic_cast<ITextureCapture*>(target);
  // The tests run in order and stop at the first failure, so the image is encoded only after a
  // successful capture; all three failures share one message.
  if (!capture || FAILED(capture->CaptureBgra(image)) || !WritePng(outPath, image)) {
    std::fprintf(stderr, "artfont-render: cannot write '%s'\n", outPath.c_str());
    status = 1;
  } else {
    std::printf("png: %s %u x %u\n", outPath.c_str(), image.width, image.height);
  }

#if VP_ARTFONT_WINDOW
  if (!headless) {
    // The drawing over a dark frame, presented to the window.
    driver->beginScene(true, true, video::SColor(255, 40, 44, 52));
    // The last argument turns on the texture's alpha, so the dark frame shows through where
    // nothing was drawn.
    driver->draw2DImage(target, core::position2di(0, 0), core::recti(0, 0, s32(width), s32(height)), nullptr,
                        video::SColor(255, 255, 255, 255), true);
    driver->endScene();
    window.SetPanel(host.chain.Get(), nullptr);
    // Each Present waits for a vertical blank, and pumping after it lets the window handle its
    // messages between frames.
    for (int f = 0; f < 3; ++f) {
      host.chain->Present(1, 0);
      window.Pump();
    }
    std::printf("window: %llu frames shown\n", static_cast<unsigned long long>(window.FramesShown()));
    window.Close();
  }
#endif
  // The texture goes while its driver still exists. The canvas globals are cleared before the
  // driver and file system are dropped, so they never point at released objects.
  driver->removeTexture(target);
  ArtCanvasGlobals::context = nullptr;
  ArtCanvasGlobals::d2dDevice = nullptr;
  ArtCanvasGlobals::driver = nullptr;
  ArtCanvasGlobals::fileSystem = nullptr;
  ClearAttachedFontCollection();
  driver->drop();
  fs->drop();
  video::CD3D11Driver::ClearDisplayParams();
  return status;
}

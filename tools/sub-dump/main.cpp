// sub-dump FILE [EXTERNAL...] [--at T...]
// Decodes the subtitle streams of FILE and of the external subtitle files,
// prints every cue table, then GetCueText and FlushCues of each stream at the
// given times (seconds, to the nearest 100-ns tick), and the cues showing then
// (from their start up to their end, a cue that starts at T among them). Also
// lists the font families attached to FILE.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/attached_fonts.h"
#include "media/subtitle_input.h"
#include "platform/core/text.h"
#include "tools/common/cli.h"

namespace {

// Converts to UTF-8 first and then scans bytes. That is sound because every byte of a multi-byte
// UTF-8 sequence is 0x80 or above, so none can match a line break. A cue "a", newline, "b" prints
// as a\nb and keeps its table row on one line.
std::string Escape(const std::wstring& w) {
  std::string out;
  for (char c : vp::WideToUtf8(w)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// One second is 10,000,000 ticks of 100 ns, so 15000000 ticks give 1.5. For printing only;
// comparisons in main stay in integer ticks.
double Seconds(std::int64_t ticks) { return static_cast<double>(ticks) / 10000000.0; }

// Prints one line for the cue and one indented line for each of its runs. The motion and fade
// groups appear only when the cue sets them, so the number of columns varies between cues.
void PrintCue(const SubtitleCue& c) {
  std::printf("  %10.4f %10.4f style %d ordinal %u align %u", Seconds(c.start), Seconds(c.end), c.styleIndex,
              c.ordinal, c.alignment);
  if (c.motion) std::printf(" motion %u (%g,%g)->(%g,%g)", c.motion, c.x1, c.y1, c.x2, c.y2);
  // The casts make the arguments match %lld whatever integer type the fields have; a mismatch in
  // printf would be undefined behaviour.
  if (c.fadeOn)
    std::printf(" fade %u/%u/%u %lld/%lld/%lld/%lld", c.fadeA1, c.fadeA2, c.fadeA3, static_cast<long long>(c.fadeT1),
                static_cast<long long>(c.fadeT2), static_cast<long long>(c.fadeT3), static_cast<long long>(c.fadeT4));
  std::printf(" runs %zu \"%s\"\n", c.runs.size(), Escape(c.text).c_str());
  for (const ArtTextRun& r : c.runs)
    std::printf("    run kind %u colour1 %08X size %g \"%s\"\n", r.kind, r.colour1, r.fontSize, Escape(r.text).c_str());
}

}  // namespace

constexpr const char* kUsage = "usage: sub-dump FILE [EXTERNAL...] [--at T...]\n";

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::vector<double> times;
  // Once set this stays set, so every later argument is read as a time and files must come before
  // --at. This test also comes before the option test, which lets a negative time such as -1
  // through as a number.
  bool at = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--at") {
      at = true;
    } else if (at) {
      char* end = nullptr;
      const double t = std::strtod(a.c_str(), &end);
      // The first test catches text with no number in it, an empty argument included; the second
      // catches leftovers, as in "1.5s", where end stops at the "s".
      if (end == a.c_str() || *end != '\0')
        return vp::tool::BadUsage("sub-dump", "--at takes times in seconds, not '" + a + "'", kUsage);
      times.push_back(t);
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption("sub-dump", a, kUsage);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return vp::tool::BadUsage("sub-dump", "needs a FILE", kUsage);
  vp::ComPtr<IDWriteFactory> factory;
  DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, IDWriteFactory::Iid,
                      reinterpret_cast<IUnknown**>(factory.ReleaseAndGetAddressOf()));
  std::vector<std::unique_ptr<SubtitleInput>> inputs;
  std::unique_ptr<AttachedFonts> fonts;
  int status = 0;
  // A file that fails is reported and skipped, and the rest are still dumped; the exit status is
  // then 1. Only index 0 is FILE, so f > 0 marks the external ones for Open.
  for (std::size_t f = 0; f < files.size(); ++f) {
    const HRESULT readable = vp::tool::CheckReadable(files[f]);
    if (FAILED(readable)) {
      vp::tool::PrintFailure("sub-dump", "open", files[f], readable);
      status = 1;
      continue;
    }
    auto input = std::make_unique<SubtitleInput>();
    HRESULT hr = input->Open(files[f], f > 0);
    // Comes before the check of hr on purpose: a FILE without subtitle streams can still have a
    // format context, and its attached fonts are then listed even though the file is skipped
    // below.
    if (f == 0 && input->FormatContext()) {
      fonts = std::make_unique<AttachedFonts>(factory.Get());
      fonts->AddAttachments(input->FormatContext());
      fonts->Publish();
    }
    if (FAILED(hr)) {
      std::printf("%s: no subtitle streams (%s)\n", files[f].c_str(), vp::HrMessage(hr).c_str());
      status = 1;
      continue;
    }
    input->DecodeAll();
    // The vector takes over the input, since the providers and the URL printed later are reached
    // through it.
    inputs.push_back(std::move(input));
  }
  if (auto c = AttachedFontCollection()) {
    std::printf("attached fonts: %u families\n", c->GetFontFamilyCount());
    for (UINT32 i = 0; i < c->GetFontFamilyCount(); ++i) {
      std::wstring name;
      c->GetFamilyName(i, &name);
      std::printf("  %s\n", vp::WideToUtf8(name).c_str());
    }
  }
  for (auto& input : inputs) {
    for (auto& [index, p] : input->Providers()) {
      auto cues = p->Cues();
      std::printf("%s stream %d: %zu cues%s%s\n", input->FormatContext()->url, index, cues.size(),
                  p->plainTextOnly ? " plain" : "", p->hasStyledCues ? " styled" : "");
      for (auto& [start, cue] : cues) PrintCue(cue);
      for (double t : times) {
        const std::int64_t ticks = vp::tool::TicksFromSeconds(t);
        std::printf("  at %.4f: text \"%s\"", t, Escape(p->GetCueText(ticks)).c_str());
        // FlushCues reports through renderState.flushedCues, so the list is read straight after
        // the call, before the next time in the loop calls it again.
        p->FlushCues(ticks);
        std::printf(" flushed");
        for (auto& [s, c] : p->renderState.flushedCues) std::printf(" %.4f", Seconds(s));
        std::printf(" showing");
        // With cues of 1 to 2 s and 2 to 3 s, T = 2 gives tick 20000000 and prints only 2.0000, so
        // back-to-back cues don't overlap. A cue whose end equals its start is not listed at any
        // time.
        for (auto& [s, c] : cues)
          if (c.start <= ticks && ticks < c.end) std::printf(" %.4f", Seconds(s));
        std::printf("\n");
      }
    }
  }
  return status;
}

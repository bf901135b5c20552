#include "canvas/pintle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <MYGUI/MyGUI_DataManager.h>

#include "canvas/pens.h"
#include "canvas/texture_util.h"
#include "engine/driver/d3d11_driver.h"
#include "platform/core/path_text.h"
#include "platform/core/text.h"
#include "platform/storage/file_io.h"
#include "services/file_agent.h"
#include "services/package.h"
#include "services/text_helpers.h"

using namespace irr;

namespace {

Pintle* g_current = nullptr;
CanvasArtHooks g_artHooks;
// The text entries and image names of the last painting read.
std::vector<TextBrushEntry> g_lastTexts;
std::vector<std::wstring> g_lastImageNames;

double DirectionAngle(core::vector2df v) {
  double a = std::atan2(-double(v.Y), double(v.X)) * 180.0 / 3.14159265358979323846;
  if (a < 0) a += 360.0;
  if (a >= 360.0) a -= 360.0;
  return a;
}

using canvas_util::ClearTexture;
using canvas_util::Ext;

bool ReadFromFileSystem(io::IFileSystem* fs, const std::string& path, std::string& bytes) {
  if (!fs) return false;
  io::IReadFile* f = fs->createAndOpenFile(path.c_str());
  if (!f) return false;
  const long size = f->getSize();
  bool ok = size >= 0 && size <= (64l << 20);
  if (ok) {
    bytes.assign(std::size_t(size), '\0');
    ok = size == 0 || f->read(bytes.data(), u32(size)) == s32(size);
  }
  f->drop();
  return ok;
}

}  // namespace

void SetCanvasArtHooks(CanvasArtHooks hooks) { g_artHooks = std::move(hooks); }
const CanvasArtHooks& GetCanvasArtHooks() { return g_artHooks; }

Pintle* Pintle::Current() { return g_current; }

void Pintle::SetCurrent(Pintle* canvas) {
  g_current = canvas;
  SetCurrentCanvasEffectState(canvas ? &canvas->state_ : nullptr);
}

bool& PintleGlobalFlag() {
  static bool flag = true;
  return flag;
}

// --- dab placement --------------------------------------------------------------
void Pintle::AddLineDabs(core::vector2df a, core::vector2df b, std::uint32_t count) {
  for (std::uint32_t k = 0; k < count; ++k) {
    const float t = float(k) / float(count);
    const core::vector2df p = a * (1.0f - t) + b * t;
    effect_->AddDab(p.X, p.Y);
  }
}

void Pintle::AddBezierDabs(core::vector2df p0, core::vector2df p1, core::vector2df p2, core::vector2df p3,
                           std::uint32_t count) {
  for (std::uint32_t k = 0; k < count; ++k) {
    const float t = float(k) / float(count), u = 1.0f - t;
    const core::vector2df p = p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
    effect_->AddDab(p.X, p.Y);
  }
}

float Pintle::BezierLength(core::vector2df p0, core::vector2df p1, core::vector2df p2, core::vector2df p3) {
  auto at = [&](float t) {
    const float u = 1.0f - t;
    return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
  };
  float len = 0.0f;
  core::vector2df prev = at(0.0f);
  for (float t : {0.25f, 0.5f, 0.75f}) {
    const core::vector2df p = at(t);
    len += (p - prev).getLength();
    prev = p;
  }
  return len + (p3 - prev).getLength();
}

float Pintle::PlaceDabs(StrokeRecord& stroke, std::uint32_t tw, std::uint32_t th, std::uint32_t pw, std::uint32_t ph) {
  SyncState();
  const StrokeFileRecord& h = stroke.head;
  const float d = std::max(0.1f, float(h.divOvrrX10) / 10.0f);
  effect_->BeginStroke(&stroke, std::int32_t(tw), std::int32_t(th), pw, ph);
  const float A0 = 5.0f * float(h.arcStart);
  float A1 = 5.0f * float(h.arcStart + h.arcSpan);
  if (A1 == A0) A1 = 360.0f;
  stroke.drawnLength = 0.0f;
  float& drawn = stroke.drawnLength;
  const float L = stroke.longestLength > 0.01f ? stroke.longestLength * stroke.revealFactor : 99999.0f;
  const auto& pts = stroke.points;
  const std::size_t n = pts.size();
  auto P = [&](std::size_t i) { return core::vector2df(pts[i].x, pts[i].y); };
  auto lineCount = [&](float len) { return std::uint32_t(std::min(8192.0f, len / d + 1.0f)); };
  switch (h.st) {
    case 1:
      for (std::size_t i = 0; i + 1 < n; ++i) {
        core::vector2df a = P(i), b = P(i + 1);
        float len = (b - a).getLength();
        if (len > L) {
          b = a + (b - a) * (L / len);
          len = L;
        }
        AddLineDabs(a, b, lineCount(len));
        drawn += len;
        if (drawn >= L) break;
      }
      break;
    case 2:
    case 3:
    case 4:
    case 5:
      for (std::size_t i = 0; i + 1 < n; ++i) {
        const core::vector2df a = P(i), b = P(i + 1), v = b - a;
        float rx, ry;
        core::vector2df c = a;
        if (h.st == 2) {
          rx = ry = v.getLength();
        } else if (h.st == 4) {
          rx = std::fabs(v.X);
          ry = std::fabs(v.Y);
        } else if (h.st == 3) {
          rx = ry = v.getLength() / 2.0f;
          c = (a + b) * 0.5f;
        } else {
          rx = std::fabs(v.X) / 2.0f;
          ry = std::fabs(v.Y) / 2.0f;
          c = (a + b) * 0.5f;
        }
        const float off = float(DirectionAngle(v) + 90.0);
        const std::int32_t k0 = std::int32_t(A0 + off);
        if (!(float(k0) < A1 + off)) continue;
        auto at = [&](float deg) {
          const float r = deg * 0.01745329f;
          return core::vector2df(c.X + rx * std::sin(r), c.Y + ry * std::cos(r));
        };
        for (std::int32_t k = k0;; ++k) {
          const core::vector2df p = at(float(k)), q = at(float(k + 1));
          const float chord = (q - p).getLength();
          AddLineDabs(p, q, std::max<std::uint32_t>(1, std::uint32_t(std::min(32.0f, chord / d + 1.0f))));
          drawn += chord;
          if (drawn >= L || float(k + 1) >= A1 + off) break;
        }
      }
      break;
    case 6:
    case 7:
    case 8:
      for (std::size_t i = 0; i + 1 < n; ++i) {
        const core::vector2df a = P(i), b = P(i + 1);
        const float dx = a.X - b.X, dy = a.Y - b.Y;
        const float xL = a.X - dx, xR = a.X + dx, yT = a.Y - dy, yB = a.Y + dy;
        const std::uint32_t c = lineCount(std::fabs(2 * dx));
        using V = core::vector2df;
        if (h.st == 6) {
          AddLineDabs(V(xL, yT), V(xR, yT), c);
          AddLineDabs(V(xR, yT), V(xR, yB), c);
          AddLineDabs(V(xR, yB), V(xL, yB), c);
          AddLineDabs(V(xL, yB), V(xL, yT), c);
        } else if (h.st == 7) {
          AddLineDabs(V(xL, yT), V(xL, yB), c);
          AddLineDabs(V(xR, yT), V(xR, yB), c);
          AddLineDabs(V(xR, yB), V(xL, yB), c);
          AddLineDabs(V(xR, yT), V(xL, yT), c);
        } else {
          AddLineDabs(V(xL, yT), V(xR, yT), c);
          AddLineDabs(V(xL, yB), V(xR, yB), c);
          AddLineDabs(V(xR, yB), V(xR, yT), c);
          AddLineDabs(V(xL, yB), V(xL, yT), c);
        }
        drawn += 2.0f * (std::fabs(2 * dx) + std::fabs(2 * dy));
      }
      break;
    case 10:
      // An image stamp needs its two points; with fewer nothing is placed.
      if (n >= 2) {
        effect_->AddDab(pts[0].x, pts[0].y);
        effect_->AddDab(pts[1].x, pts[1].y);
        drawn += 2.0f * (P(1) - P(0)).getLength();
      }
      break;
    default:
      if (h.IsPolyline()) {
        for (std::size_t i = 0; i + 1 < n; ++i) {
          const float len = (P(i + 1) - P(i)).getLength();
          AddLineDabs(P(i), P(i + 1), lineCount(len));
          drawn += len;
          if (drawn >= L) break;
        }
      } else if (n >= 4) {
        for (std::size_t i = 2;; i += 3) {
          const float len = BezierLength(P(i - 2), P(i - 1), P(i), P(i + 1));
          AddBezierDabs(P(i - 2), P(i - 1), P(i), P(i + 1), std::uint32_t(std::min(1024.0f, len / d + 1.0f)));
          drawn += len;
          if (!(drawn < L && i + 1 < n - 3)) break;
        }
      }
      break;
  }
  return drawn;
}

// --- pens ----------------------------------------------------------------------
video::ITexture* Pintle::GetPenTexture(StrokeRecord& stroke) {
  if (!driver_) return nullptr;
  StrokeFileRecord& h = stroke.head;
  video::ITexture* t = nullptr;
  if (h.st == 10) {
    t = driver_->getTexture(vp::WideToUtf8(stroke.imagePath).c_str());
  } else {
    const PenRow* row = nullptr;
    if (h.BuiltInPens() && h.pid >= 0 && h.pid < kBuiltInPenCount) row = FindPenRow(h.pid, true);
    if (!h.BuiltInPens() && h.pid >= 0 && h.pid < kMainPenCount) row = FindPenRow(h.pid, false);
    if (h.PpbtSize() == 0 || !row) {
      if (row) t = driver_->getTexture(row->file);
      h.optionBits &= ~StrokeFileRecord::kOptionPma;
    } else {
      const std::string name = GeneratedPenName(h.pid, h.ppbtWord);
      h.penFootprint = GeneratedPenFootprint(h.ppbtWord);
      t = driver_->findTexture(name.c_str());
      if (!t) {
        GeneratedPen pen = MakeGeneratedPen(h.ppbtWord);
        video::IImage* img = driver_->createImage(video::ECF_A8R8G8B8, core::dimension2du(pen.size, pen.size));
        if (img) {
          if (void* px = img->lock()) {
            for (u32 y = 0; y < pen.size; ++y)
              std::memcpy(static_cast<std::uint8_t*>(px) + y * img->getPitch(), pen.bgra.data() + y * pen.size * 4,
                          pen.size * 4);
            img->unlock();
          }
          t = driver_->addTexture(name.c_str(), img);
          img->drop();
        }
      }
    }
  }
  if (!t) t = driver_->getTexture("res/tql/ball64a.png");
  return t;
}

video::ITexture* Pintle::GetSpecularTexture(StrokeRecord& stroke, video::ITexture* pen) {
  if (!driver_ || !pen) return nullptr;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08X", stroke.head.specWord);
  const std::string name = std::string(pen->getName().getPath().c_str()) + "_BC" + suffix;
  if (video::ITexture* t = driver_->findTexture(name.c_str())) return t;
  video::ITexture* t = driver_->addRenderTargetTexture(pen->getSize(), name.c_str(), video::ECF_A8R8G8B8);
  if (!t) return nullptr;
  if (video::ITextureExt* e = Ext(pen)) e->copyTo(t);
  const StrokeFileRecord& h = stroke.head;
  FontStyle style;
  style.bGlass = 1;
  style.fGlassConst = float(h.SpecConst()) * 0.05f;
  style.fGlassExp = float(h.SpecExp()) * 8.0f;
  style.fGlassScale = float(h.SpecScale()) * 0.5f / float(h.PpbtHill() + 1);
  style.fGlassBevel = float(h.SpecBlur()) * float(pen->getSize().Width) / 32.0f;
  style.fAzimuth = float(h.SpecdsA()) * 22.5f;
  style.fElevation = float(h.SpecdsE()) * 11.25f;
  style.fLightMix[0] = 0.0f;
  style.fLightMix[1] = 0.002f;
  style.fLightMix[2] = 1.0f;
  if (g_artHooks.lighting) g_artHooks.lighting(t, style);
  return t;
}

// --- rendering -----------------------------------------------------------------
bool Pintle::RenderStroke(StrokeRecord& stroke, video::ITexture* target) {
  SyncState();
  const StrokeFileRecord kept = stroke.head;
  stroke.dabCount = 0;
  StrokeFileRecord& h = stroke.head;
  // 2. Spacing.
  float spacing = 2.0f;
  if (h.PpbtSize() == 0) {
    if (const PenRow* row = FindPenRow(h.pid, h.BuiltInPens())) spacing = row->spacing;
  } else {
    spacing = 1.0f + float(h.PpbtSize()) * 0.0625f;
  }
  if (h.divOvrrX10 == 0) h.divOvrrX10 = std::uint16_t(spacing * 10.0f);
  // A pen index outside its table: the default brush part.
  const std::int32_t maxPid = h.BuiltInPens() ? kBuiltInPenCount - 1 : kMainPenCount - 1;
  if (!stroke.cache && (h.pid > maxPid || h.pid < 0)) {
    const std::uint16_t div = h.divOvrrX10;
    h.ResetBrushPart();
    h.divOvrrX10 = div;
    h.strokeFlags &= std::uint8_t(~StrokeFileRecord::kFlagBuiltInPens);
  }
  // 3. Pens.
  video::ITexture* pen = stroke.cache ? stroke.cache->lastPenTexture() : GetPenTexture(stroke);
  if (!pen) return true;
  video::ITexture* specular = stroke.cache ? stroke.cache->lastSpecularTexture() : nullptr;
  if (h.SpecConst() != 0 && !specular) specular = GetSpecularTexture(stroke, pen);
  stroke.penWidth = pen->getSize().Width;
  // 4. Target.
  video::ITexture* callerTarget = target ? target : painting_;
  video::ITexture* tgt = callerTarget;
  bool redirected = false;
  if (h.IsKaleido()) {
    h.strokeFlags &= std::uint8_t(~StrokeFileRecord::kFlagWrap);
    if (tgt != ring_[1] && tgt != scratch_[0] && ring_[0]) {
      tgt = ring_[0];
      redirected = true;
      ClearTexture(tgt);
    }
  }
  if (!tgt) return true;
  if (stroke.cache) {
    // 5. Replay.
    BindTarget(tgt);
    if (stroke.textStroke == 1) {
      stroke.cache->DrawCachedText(&stroke);
    } else {
      stroke.cache->DrawCached(pen, &stroke);
      if (h.SpecConst() != 0 && specular) {
        stroke.specularPass = 1;
        stroke.cache->DrawCached(specular, &stroke);
        stroke.specularPass = 0;
      }
    }
    ReleaseTarget();
  } else {
    // 6-8.
    if (stroke.points.empty()) return false;
    const auto ts = tgt->getSize();
    const auto ps = pen->getSize();
    PlaceDabs(stroke, ts.Width, ts.Height, ps.Width, ps.Height);
    stroke.longestLength = std::max(stroke.longestLength, stroke.drawnLength);
    if (stroke.drawnLength < 1.0f) {
      stroke.drawnLength = 0.0f;
      return false;
    }
    BindTarget(tgt);
    if (stroke.textStroke == 1) {
      effect_->PrepareTextDabs();
      effect_->DrawTextDabs();
    } else {
      effect_->PrepareDabs();
      effect_->DrawDabs(pen, &stroke, redirected);
      if (h.SpecConst() != 0 && specular) {
        stroke.specularPass = 1;
        effect_->DrawDabs(specular, &stroke, redirected);
        stroke.specularPass = 0;
      }
    }
    ReleaseTarget();
  }
  // 9. The kaleidoscope stamp around its centre.
  if (redirected && callerTarget) {
    BindTarget(callerTarget);
    const float r = float(record.kaleidoRadius);
    const core::position2di at(std::int32_t(std::fmod(h.kldCenterX, float(record.canvasWidth)) - r),
                               std::int32_t(std::fmod(h.kldCenterY, float(record.canvasHeight)) - r));
    video::SMaterial& m2 = driver_->getMaterial2D();
    const bool was = video::PremultipliedAlpha(m2);
    video::SetPremultipliedAlpha(m2, true);
    if (kept.IsWrap() && d3d_) {
      d3d_->draw2DImageTiled3x3(ring_[0], at);
    } else {
      const auto rs = ring_[0]->getSize();
      driver_->draw2DImage(ring_[0], at, core::recti(0, 0, s32(rs.Width), s32(rs.Height)), nullptr,
                           video::SColor(0xFFFFFFFFu), true);
    }
    video::SetPremultipliedAlpha(m2, was);
    ReleaseTarget();
  }
  return true;
}

void Pintle::ClearCanvas(std::int32_t mode) {
  if (!ring_[0] || !ring_[1]) return;
  ++redrawCount;
  ClearTexture(ring_[0]);
  ClearTexture(ring_[1]);
  ClearTexture(painting_);
  StrokeFileRecord keptBrush = brush.head;
  const bool keptBuiltIn = builtIn;
  // The strokes draw into the painting one after another: the target stays bound.
  redrawing_ = true;
  history.Redraw(mode);
  redrawing_ = false;
  brush.head.CopyBrushPart(keptBrush);
  builtIn = keptBuiltIn;
  driver_->setRenderTarget(nullptr, false, false);
}

void Pintle::BindTarget(video::ITexture* target) {
  if (!d3d_ || d3d_->getCurrentRenderTargetTexture() != target) driver_->setRenderTarget(target, false, false);
}

void Pintle::ReleaseTarget() {
  if (!redrawing_) driver_->setRenderTarget(nullptr, false, false);
}

// --- brushes -------------------------------------------------------------------
bool Pintle::LoadBrushLibrary(BrushLoader& loader, StrokeRecord& target, const std::string& path) {
  return LoadBrushFile(loader, target, path);
}

BrushLoader Pintle::MakeLoader() {
  BrushLoader loader;
  io::IFileSystem* fs = fileSystem_;
  loader.read = [fs](const std::string& path, std::string& bytes) {
    if (MyGUI::DataManager* dm = MyGUI::DataManager::getInstancePtr()) {
      if (MyGUI::IDataStream* data = dm->getData(path)) {
        bytes.assign(data->size(), '\0');
        bytes.resize(bytes.empty() ? 0 : data->read(bytes.data(), bytes.size()));
        dm->freeData(data);
        return true;
      }
    }
    if (ReadFromFileSystem(fs, path, bytes)) return true;
    // Without the engine's file system a relative name is the package's.
    return vp::ReadFileBytes(Quenda::AssetPath(path), bytes, 64ull << 20) == S_OK;
  };
  return loader;
}

void Pintle::LoadBrushSet() {
  std::vector<std::string> files;
  std::error_code ec;
  const std::filesystem::path dir =
      fileSystem_ ? std::filesystem::path(fileSystem_->getAbsolutePath("res/ss").c_str()) : std::filesystem::path(Quenda::AssetPath("res/ss"));
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_directory(ec)) continue;
    const std::string name = e.path().filename().string();
    if (name.size() >= 3 && name.compare(name.size() - 3, 3, "xml") == 0) files.push_back("res/ss/" + name);
  }
  std::sort(files.begin(), files.end());
  BrushLoader loader = MakeLoader();
  GetBrushLibrary().LoadSet(loader, files);
}

// --- text brushes --------------------------------------------------------------
bool Pintle::SetTextBrush(const std::wstring* text, const FontStyle* style, bool force) {
  if (style) textEntry.style = *style;
  if (text) textEntry.text = *text;
  const std::string utf8 = vp::WideToUtf8(textEntry.text);
  if (!force && (!text || utf8 == lastText)) return false;
  lastText = utf8;
  ++textDrawCount;
  FontStyle& s = textEntry.style;
  s.fFontSize = std::max(s.fFontSize, 80.0f);
  s.iTextAlignment = 0;
  s.iParagraphAlignment = 0;
  s.fMarginLeft = s.fMarginTop = s.fMarginBottom = 8.0f;
  if (driver_ && rtText) {
    driver_->setRenderTarget(rtText, true, false, video::SColor(0));
    float w = 0, hgt = 0;
    if (g_artHooks.drawText && g_artHooks.drawText(rtText, textEntry.text, s, &w, &hgt)) {
      textEntry.tileHeight = std::min<std::int32_t>(128, std::int32_t(hgt + 16.0f));
      textEntry.tileWidth = std::min<std::int32_t>(2048, ((std::int32_t(w + 32.0f) + 8) / 8) * 8);
    }
    driver_->setRenderTarget(nullptr, false, false);
  }
  SyncState();
  return true;
}

void Pintle::MakeTileCache(CanvasEffect& effect, TextBrushEntry& entry) {
  entry.tileWidth = std::min(entry.tileWidth, effect.textTileLimit);
  if (!driver_ || !rtText || entry.tileWidth <= 0 || entry.tileHeight <= 0) return;
  video::ITexture* t = driver_->addRenderTargetTexture(
      core::dimension2du(u32(entry.tileWidth), u32(entry.tileHeight)), "tcache", video::ECF_A8R8G8B8);
  if (!t) return;
  if (video::ITextureExt* e = Ext(rtText))
    e->copyRegionTo(t, core::position2di(0, 0), core::recti(0, 0, entry.tileWidth, entry.tileHeight));
  entry.tileCache = t;
}

// --- paintings -----------------------------------------------------------------
bool Pintle::WritePainting(StrokeList& list, const std::wstring& path) {
  std::vector<const StrokeRecord*> strokes;
  strokes.reserve(list.history.size());
  for (const StrokeRecord& s : list.history) strokes.push_back(&s);
  const Pintle* canvas = list.canvas ? list.canvas : Current();
  const std::string bytes =
      BuildPainting(strokes, canvas ? std::int32_t(canvas->record.canvasWidth) : 0,
                    canvas ? std::int32_t(canvas->record.canvasHeight) : 0, canvas && canvas->animated);
  return SUCCEEDED(vp::WriteFileAtomic(vp::PathFromWide(path), bytes));
}

bool Pintle::ReadPainting(StrokeList& list, const std::wstring& path, std::uint8_t* headerOut, bool deferDraw) {
  std::string bytes;
  if (FAILED(vp::ReadFileBytes(vp::PathFromWide(path), bytes, 512ull << 20))) return false;
  return ReadPaintingBytes(list, bytes, headerOut, deferDraw);
}

bool Pintle::ReadPaintingBytes(StrokeList& list, std::string_view bytes, std::uint8_t* headerOut, bool deferDraw) {
  PaintingData data;
  const bool parsed = ParsePainting(bytes, data);
  if (headerOut && bytes.size() >= kPaintingHeaderSize) std::memcpy(headerOut, bytes.data(), kPaintingHeaderSize);
  if (!parsed) return false;
  Pintle* canvas = list.canvas ? list.canvas : Current();
  if (canvas && canvas->record.seamless &&
      (data.header.canvasWidth > std::int32_t(canvas->record.canvasWidth) ||
       data.header.canvasHeight > std::int32_t(canvas->record.canvasHeight))) {
    if (canvas->record.timedMessage)
      canvas->record.timedMessage(
          L"Current canvas size is smaller than the image to load.\nOr seamless canvas is trying to load standard "
          L"image.",
          15.0f);
    return false;
  }
  // The file is whole: from here on it replaces the history.
  list.Clear();
  list.minX = list.minY = 9999999.0f;
  list.maxX = list.maxY = 0.0f;
  list.allKaleido = true;
  g_lastTexts = data.texts;
  g_lastImageNames.clear();
  IFileAgent* agent = GetFileAgent();
  for (const std::wstring& name : data.imageNames)
    g_lastImageNames.push_back(name.empty() || !agent ? std::wstring()
                                                      : agent->LocalPathBuffer((L"tql/icon/" + name + L".png").c_str()));
  list.history.reserve(data.strokes.size());
  for (PaintingStroke& ps : data.strokes) {
    StrokeRecord s;
    s.head = ps.head;
    s.points = std::move(ps.points);
    if (s.head.IsKaleido()) {
      list.minX = std::min(list.minX, s.head.kldCenterX - 256.0f);
      list.maxX = std::max(list.maxX, s.head.kldCenterX + 256.0f);
      list.minY = std::min(list.minY, s.head.kldCenterY - 256.0f);
      list.maxY = std::max(list.maxY, s.head.kldCenterY + 256.0f);
    } else {
      for (const StrokePoint& p : s.points) {
        list.minX = std::min(list.minX, p.x);
        list.maxX = std::max(list.maxX, p.x);
        list.minY = std::min(list.minY, p.y);
        list.maxY = std::max(list.maxY, p.y);
      }
      list.allKaleido = false;
    }
    // References to entries the file did not hold are dropped.
    if (s.head.textIndex != 0 && s.head.textIndex > g_lastTexts.size()) s.head.textIndex = 0;
    if (s.head.imageIndex != 0 &&
        (s.head.imageIndex > g_lastImageNames.size() || g_lastImageNames[s.head.imageIndex - 1].empty()))
      s.head.imageIndex = 0;
    if (s.head.imageIndex != 0) {
      s.imagePath = g_lastImageNames[s.head.imageIndex - 1];
      s.imageStroke = 1;
    }
    if (s.head.textIndex == 0) {
      if (!deferDraw && canvas && canvas->record.cacheStrokes && !s.cache) {
        canvas->RenderStroke(s);
        try {
          // Past its budget (or without a buffer) the stroke is drawn from its points.
          s.cache = CanvasEffect::MakeCache(canvas->effect(), &s);
        } catch (...) {
          s.cache.reset();  // no buffer could be made: the stroke is drawn from its points
        }
      }
    } else {
      // Each text stroke owns its entry (a repeated index gets a copy).
      s.text = std::make_shared<TextBrushEntry>(g_lastTexts[s.head.textIndex - 1]);
      s.text->tileCache = nullptr;
      if (canvas) {
        canvas->SetTextBrush(&s.text->text, &s.text->style, true);
        canvas->effect().textTileLimit = 2048;
        canvas->MakeTileCache(canvas->effect(), *s.text);
      }
      s.textStroke = 1;
    }
    list.history.push_back(std::move(s));
  }
  list.RecomputeLength();
  if (canvas && canvas->record.paintingLoaded) canvas->record.paintingLoaded();
  return true;
}

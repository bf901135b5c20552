#include <algorithm>

#include "canvas/pintle.h"
#include "engine/driver/video_ext.h"

using namespace irr;

namespace {

// A history stroke's tile texture goes with the last holder of its entry.
void ReleaseStroke(Pintle* canvas, StrokeRecord& s) {
  if (s.text && s.text.use_count() == 1 && s.text->tileCache && canvas && canvas->driver())
    canvas->driver()->removeTexture(s.text->tileCache);
  s.text.reset();
  s.cache.reset();
}

}  // namespace

StrokeList::StrokeList(std::int32_t snapshotInterval) : interval(snapshotInterval) { history.reserve(20); }

StrokeList::~StrokeList() {
  Pintle* c = canvas;
  for (StrokeRecord& s : history) ReleaseStroke(c, s);
  for (const Snapshot& s : snapshots) DropSnapshot(s);
}

Pintle* StrokeList::Canvas() const { return canvas ? canvas : Pintle::Current(); }

void StrokeList::DropSnapshot(const Snapshot& s) {
  Pintle* c = Canvas();
  if (s.texture && c && c->driver()) c->driver()->removeTexture(s.texture);
}

void StrokeList::RecomputeLength() {
  totalLength = 0.0f;
  for (const StrokeRecord& s : history) totalLength += s.drawnLength;
}

void StrokeList::Add(const StrokeRecord& stroke) {
  Pintle* c = Canvas();
  StrokeRecord copy = stroke;
  // A text stroke without its entry takes the canvas's current one.
  if (copy.textStroke == 1 && !copy.text && c) copy.text = std::make_shared<TextBrushEntry>(c->textEntry);
  // The render cache.
  if (!copy.cache && c) {
    CanvasEffect& live = c->effect();
    auto makeCache = [&] {
      try {
        copy.cache = CanvasEffect::MakeCache(live, &copy);  // null past its budget: drawn from its points
      } catch (...) {
        copy.cache.reset();  // no buffer: the stroke is redrawn from its points
      }
    };
    if (copy.text && live.textList().size() >= 4) {
      c->MakeTileCache(live, *copy.text);
      makeCache();
    } else if (c->record.cacheStrokes &&
               history.size() < std::max<std::size_t>(c->record.cacheLimit, 10)) {
      if (live.drawnCount() < 1) return;  // a stroke that drew no dab is not kept
      makeCache();
    }
  }
  history.push_back(std::move(copy));
  RecomputeLength();
  // A snapshot every `interval` strokes. The canvas draws a stroke before it
  // adds it, so the painting shows exactly the history now.
  if (interval <= 0 || history.size() % std::size_t(interval) != 0 || !c || !c->painting()) return;
  const std::size_t count = history.size();
  if (std::any_of(snapshots.begin(), snapshots.end(), [&](const Snapshot& s) { return s.strokes == count; })) return;
  auto* ext = dynamic_cast<video::ITextureExt*>(c->painting());
  video::ITexture* snap = ext ? ext->clone("snap") : nullptr;
  if (!snap) return;
  snapshots.push_back({count, snap});
  if (snapshots.size() > 5) {
    DropSnapshot(snapshots.front());
    snapshots.pop_front();
  }
}

bool StrokeList::Undo() {
  if (history.empty()) return false;
  ReleaseStroke(Canvas(), history.back());
  history.pop_back();
  while (!snapshots.empty() && snapshots.back().strokes > history.size()) {
    DropSnapshot(snapshots.back());
    snapshots.pop_back();
  }
  RecomputeLength();
  return true;
}

void StrokeList::Clear() {
  Pintle* c = Canvas();
  for (StrokeRecord& s : history) ReleaseStroke(c, s);
  history.clear();
  for (const Snapshot& s : snapshots) DropSnapshot(s);
  snapshots.clear();
  totalLength = 0.0f;
  if (c && c->record.historyCleared) c->record.historyCleared();
}

void StrokeList::Redraw(std::int32_t mode) {
  Pintle* c = Canvas();
  if (!c) return;
  const std::int32_t opt4 = std::int32_t(c->record.userOptions[3]);
  auto prepare = [&](StrokeRecord& s, std::int32_t passes) {
    if (c->record.seamless)
      s.head.strokeFlags |= StrokeFileRecord::kFlagWrap;
    else
      s.head.strokeFlags &= std::uint8_t(~StrokeFileRecord::kFlagWrap);
    s.passCount = std::max(0, passes);
  };
  auto draw = [&](StrokeRecord& s, std::int32_t passes) {
    c->brush.head.CopyBrushPart(s.head);
    prepare(s, passes);
    c->builtIn = s.head.BuiltInPens();
    c->RenderStroke(s);
  };
  // The strokes are made ready first, so runs of cached strokes replay in one draw each.
  auto drawAll = [&](StrokeRecord* first, std::size_t n, std::int32_t passes) {
    std::vector<StrokeRecord*> order(n);
    for (std::size_t i = 0; i < n; ++i) {
      prepare(first[i], passes);
      order[i] = first + i;
    }
    struct Replay {
      explicit Replay(std::vector<StrokeRecord*> strokes) { CanvasEffect::BeginReplay(std::move(strokes)); }
      ~Replay() { CanvasEffect::EndReplay(); }  // also when a draw throws: no stroke pointer outlives the redraw
    } replay(std::move(order));
    for (std::size_t i = 0; i < n; ++i) draw(first[i], passes);
  };
  if (mode >= 0) {
    drawAll(history.data(), std::min(std::size_t(mode), history.size()), opt4 - 1);
    return;
  }
  const Snapshot* from = nullptr;
  for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it)
    if (it->strokes <= history.size()) {
      from = &*it;
      break;
    }
  if (interval == 0 || !from) {
    drawAll(history.data(), history.size(), opt4);
    return;
  }
  if (auto* ext = dynamic_cast<video::ITextureExt*>(from->texture)) ext->copyTo(c->painting());
  // The strokes after the snapshot are drawn as copies: the history keeps its own.
  std::vector<StrokeRecord> tail(history.begin() + std::ptrdiff_t(from->strokes), history.end());
  drawAll(tail.data(), tail.size(), opt4 - 1);
}

void StrokeList::CenterInCanvas(float width, float height) {
  const float dx = width / 2.0f - (minX + maxX) / 2.0f, dy = height / 2.0f - (minY + maxY) / 2.0f;
  for (StrokeRecord& s : history) {
    for (StrokePoint& p : s.points) {
      p.x += dx;
      p.y += dy;
    }
    s.head.kldCenterX += dx;
    s.head.kldCenterY += dy;
  }
}

void StrokeList::SetRevealFactors(const float* levels, std::size_t count) {
  if (!levels || count == 0) return;
  for (std::size_t i = 0; i < history.size(); ++i) history[i].revealFactor = levels[i % count];
}

void StrokeList::ClearRevealFactors() {
  for (StrokeRecord& s : history) s.revealFactor = 0.0f;
}

// The canvas's input: pointer events become panning, wheel and pinch zoom, the
// kaleidoscope centre tap and strokes. A stroke in progress shows a live guide,
// drawn at most once a frame; its end draws it into the painting and keeps it.
#include <algorithm>
#include <cmath>

#include "canvas/pintle.h"
#include "canvas/texture_util.h"
#include "platform/core/text.h"
#include "services/text_helpers.h"

using namespace irr;

namespace {

using canvas_util::ClearTexture;

// Returns a pointer into s.touches, valid only while that state lives, or null when no touch has
// the id. With duplicate ids the first one wins.
const PintleTouch* FindTouch(const PintlePointerState& s, std::int32_t id) {
  for (const PintleTouch& t : s.touches)
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace

// DrawGuideStroke renders only while this counter is zero, so the guide appears again after this
// reset. Without it a live stroke would freeze at its first picture.
void Pintle::ResetInput() { liveRenders = 0; }

// The root node, once made, is the authority for the view; the member copies serve when there is
// no scene.
core::vector2df Pintle::ViewPosition() const {
  if (root_) return {root_->getPosition().X, root_->getPosition().Y};
  return viewPosition_;
}

float Pintle::ViewScale() const { return root_ ? root_->getScale().X : viewScale_; }

// Both the members and the node are written, so ViewPosition and ViewScale agree with or without a
// root.
void Pintle::SetView(core::vector2df position, float scale) {
  viewPosition_ = position;
  viewScale_ = scale;
  if (root_) {
    root_->setPosition(core::vector3df(position.X, position.Y, 0));
    root_->setScale(core::vector3df(scale, scale, scale));
  }
}

// Undoes the view: take the offset from the screen centre, remove the pan, divide by the scale,
// then move the origin to the display's corner. Y flips twice because the root's y grows upwards.
// With an 800x600 screen and display, no pan and scale 2, screen (600, 100) gives x = 200 / 2 +
// 400 = 500 and y = 300 - 200 / 2 = 200. The scale must not be zero.
core::vector2df Pintle::ScreenToCanvas(float x, float y) const {
  const core::dimension2du screen = Screen();
  const float halfW = float(screen.Width / 2), halfH = float(screen.Height / 2);
  const core::vector2df p = ViewPosition();
  const float s = ViewScale();
  return {(x - halfW - p.X) / s + float(displayWidth / 2), float(displayHeight / 2) - (halfH - y - p.Y) / s};
}

void Pintle::OnInput(std::int32_t button, std::int32_t kind, float x, float y, const PintlePointerState* event) {
  static const PintlePointerState kMouse;
  // A default pointer state stands in for a null event, so the cases below can read ev freely.
  const PintlePointerState& ev = event ? *event : kMouse;
  const std::size_t touches = ev.touches.size();
  switch (kind) {
    case 1:  // press
      if (button == 1) {
        panning = true;
        lastPan = core::vector2df(x, y);
      } else if (button == 0) {
        // A press that makes two or more touches belongs to a pinch and must not restart the
        // stroke.
        if (touches >= 2) break;
        if (tools_ && tools_->textTabCurrent() && tools_->textOption()) {
          const std::wstring text = tools_->textBrushCaption();
          SetTextBrush(&text, nullptr, false);
        }
        // In state 1 this press only places the centre. SetKaleidoCenter moves the state to 2, and
        // the break keeps the same press from starting a stroke, so drawing begins with the next
        // one.
        if (kaleidoState == 1) {
          SetKaleidoCenter(ScreenToCanvas(x, y), true);
          if (record.timedMessage)
            record.timedMessage(L"Draw in the Kaleido Ring. Or click Kaleido button again to exit Kaleido mode.", 5.0f);
          break;
        }
        // A press well outside the ring leaves the kaleidoscope. The 1.2 gives a margin: with a
        // radius of 100, a press 115 away still draws in the ring and one 121 away toggles it off.
        // Either way the press goes on to begin a stroke.
        if (tools_ && outsideTap && !record.seamless && kaleidoState == 2) {
          const core::vector2df p = ScreenToCanvas(x, y);
          if (p.getDistanceFrom(kaleidoCenter) > 1.2f * float(record.kaleidoRadius)) tools_->toggleKaleido();
        }
        // Moves and releases are matched against this id, so a second pointer can neither extend
        // nor end the stroke.
        activeId = ev.pointerId;
        BeginStroke(ScreenToCanvas(x, y));
      } else {
        DropLiveStroke();
      }
      break;
    case 2:  // release
      panning = false;
      // Button 1 only pans, so its release leaves a stroke in progress alone.
      if (button != 1 && stroking) {
        if (kaleidoState != 0) {
          ClearTexture(ring_[0]);
          ClearTexture(ring_[1]);
        }
        if (ev.pointerId == activeId) EndStroke(ScreenToCanvas(x, y));
      }
      break;
    case 3: {  // wheel
      const float d = x;
      // For the wheel, x carries the delta, not a position. A delta of 120 multiplies the scale by
      // 1.1, one of -120 by 0.9, and the result stays within 0.2 to 5.
      const float s = std::clamp((d / 1200.0f + 1.0f) * ViewScale(), 0.2f, 5.0f);
      core::vector2df p = ViewPosition();
      const float fit = std::min(float(record.viewWidth) / float(std::max<std::uint32_t>(record.canvasWidth, 1)),
                                 float(record.viewHeight) / float(std::max<std::uint32_t>(record.canvasHeight, 1)));
      // Zooming out to the lower limit brings the view home, provided the canvas fits the view at
      // that scale. From 0.22, a delta of -120 gives 0.198, clamped to 0.2, and the pan is
      // replaced by the home position.
      if (d < 0 && s <= 0.21f && fit > 0.2f) p = core::vector2df(record.homeX, record.homeY);
      SetView(p, s);
      break;
    }
    default: {  // move
      if (panning) {
        const core::vector2df p = ViewPosition();
        SetView({p.X + (x - lastPan.X), p.Y - (y - lastPan.Y)}, ViewScale());
        // Each move adds only the distance since the last one, so the reference point has to
        // advance with it.
        lastPan = core::vector2df(x, y);
        break;
      }
      if (record.pinchZoom && touches == 2) {
        const PintleTouch* self = FindTouch(ev, ev.pointerId);
        // Only the pointer that actually moved drives the pinch; a resting finger's event would
        // give a ratio of 1 and wear down the trend counter.
        if (self && (std::fabs(self->x - self->previousX) > 1e-6f || std::fabs(self->y - self->previousY) > 1e-6f)) {
          const PintleTouch& other = ev.touches[0].id == ev.pointerId ? ev.touches[1] : ev.touches[0];
          PinchMove(*self, other);
          break;
        }
      }
      if (ev.pointerId == activeId && stroking) ContinueStroke(ScreenToCanvas(x, y));
      break;
    }
  }
}

// One finger moves while the other is taken as still, so the change in their distance gives the
// zoom and the shift of their midpoint gives the pan. The trend state, kept between calls,
// separates a deliberate zoom from jitter.
void Pintle::PinchMove(const PintleTouch& self, const PintleTouch& other) {
  const core::vector2df now(self.x, self.y), before(self.previousX, self.previousY), o(other.x, other.y);
  const float previous = before.getDistanceFrom(o);
  // Touches that met: no ratio to zoom by.
  if (previous <= 0.0f) return;
  const float ratio = now.getDistanceFrom(o) / previous;
  const core::vector2df m1 = (o + before) * 0.5f, m0 = (o + now) * 0.5f, d = m0 - m1;
  // A midpoint jump of about 31.6 pixels or more (the square root of 1000) is dropped whole, with
  // no change to view or trend.
  if (d.getLengthSQ() >= 1000.0f) return;
  PintlePinchTrend& trend = PinchTrend();
  // The counter measures how steadily the fingers spread or close. A reversal restarts it at 1 or
  // -1, and a near-still step moves it one towards zero. Ratios 1.02, 1.02, 0.98 give 1, 2, -1.
  if (ratio > 1.007f + trend.deadZone)
    trend.counter = trend.counter < 0 ? 1 : trend.counter + 1;
  else if (ratio < 0.993f - trend.deadZone)
    trend.counter = trend.counter > 0 ? -1 : trend.counter - 1;
  else if (trend.counter != 0)
    trend.counter += trend.counter > 0 ? -1 : 1;
  const float scale = ViewScale();
  float s = ratio * scale;
  if (s > 0.97f && s < 1.03f) s = 1.0f;
  core::vector2df p = ViewPosition();
  float newScale = scale;
  if (s > 5.0f) {
    newScale = 5.0f;
  } else {
    // Zooming needs a counter beyond 1 or -1, so the first step in a direction never zooms. The
    // outer ratio limits reject sudden jumps.
    const bool trendOk = (ratio > 1.005f && ratio < 1.5f && trend.counter > 1) ||
                         (ratio > 0.66f && ratio < 0.995f && trend.counter < -1);
    // Stops shrinking once the display would fill neither side of the view. A 2000x1000 display in
    // a 1000x800 view may go to 0.5 (1000 wide) but not to 0.45 (900 by 450). Scales of 1 and
    // above pass regardless.
    const bool covers = s * float(displayWidth) >= float(record.viewWidth) ||
                        s * float(displayHeight) >= float(record.viewHeight) || s >= 1.0f;
    if (trendOk && covers) {
      const core::dimension2du screen = Screen();
      const float W = float(screen.Width), H = float(screen.Height);
      trend.deadZone = 0.0f;
      trend.pan = core::vector2df(0, 0);
      newScale = s;
      p = core::vector2df((p.X - (m1.X - W / 2) * (ratio - 1)) * ratio, (p.Y - (H / 2 - m1.Y) * (ratio - 1)) * ratio);
    }
  }
  // The midpoint's shift pans the view even when the zoom was refused; screen y is negated for the
  // root.
  p += core::vector2df(d.X, -d.Y);
  trend.pan += d;
  // After more than 32 pixels of panning without a zoom, the dead zone widens a little per event,
  // up to about 0.01, where a ratio must pass 1.017 to count as spreading. An accepted zoom resets
  // both values.
  if (trend.pan.getLengthSQ() > 1024.0f && trend.deadZone < 0.01f) trend.deadZone += 0.0002f;
  SetView(p, newScale);
}

// --- strokes in progress ---------------------------------------------------------
void Pintle::BeginStroke(core::vector2df point) {
  brush.points.clear();
  if (record.seamless) brush.head.strokeFlags |= StrokeFileRecord::kFlagWrap;
  brush.points.push_back({point.X, point.Y});
  stroking = true;
  SyncState();
}

void Pintle::ContinueStroke(core::vector2df point) {
  // Dropping a stroke empties the points, so a late move ends here. It also guarantees
  // DrawGuideStroke the first point it reads.
  if (brush.points.empty()) return;
  if (tileNode_[1]) tileNode_[1]->setVisible(true);
  if (kaleidoState != 0 && segmentGroup_) segmentGroup_->setVisible(true);
  DrawGuideStroke(point);
  // With st 0 the whole path is collected. Otherwise only the starting point is kept, and the
  // guide runs from it to the pointer.
  if (brush.head.st == 0) brush.points.push_back({point.X, point.Y});
}

void Pintle::DrawGuideStroke(core::vector2df point) {
  // The guide may overwrite the brush part of the head, so the head is saved here and put back
  // before returning; otherwise the finished stroke would take the guide's plain look.
  const StrokeFileRecord kept = brush.head;
  if (record.userOptions[0] == 0) {
    brush.head.ResetBrushPart();
    brush.head.color1 = 0xFFFFFFFFu;
    brush.head.sizeScale = 0.1f;
  }
  StrokeRecord guide;
  ApplyBrushToStroke(guide);
  if (liveRenders == 0) {
    // ring_[1] is the texture on all the kaleidoscope segments, so one render shows in each;
    // scratch_[0] is shown by the overlay tile.
    video::ITexture* target = kaleidoState != 0 ? ring_[1] : scratch_[0];
    ClearTexture(target);
    if (guide.head.st != 0) {
      const StrokePoint first = guide.points.front();
      guide.points = {first, {point.X, point.Y}};
    }
    guide.head.strokeFlags |= StrokeFileRecord::kFlagPolyline;
    // The guide gets one pass fewer than the finished stroke, but not below zero: option 3 gives
    // 2, option 0 gives 0.
    guide.passCount = std::max(0, std::int32_t(record.userOptions[3]) - 1);
    if (record.userOptions[0] != 0 && builtIn)
      guide.head.strokeFlags |= StrokeFileRecord::kFlagBuiltInPens;
    if (target) RenderStroke(guide, target);
    ++liveRenders;
    if (driver_) driver_->setRenderTarget(nullptr, false, false);
  }
  brush.head = kept;
  brush.drawnLength = guide.drawnLength;
}

// Hides the guide but keeps brush.points, because EndStroke still has to draw them; DropLiveStroke
// clears them itself.
void Pintle::StopLiveStroke() {
  stroking = false;
  brush.drawnLength = 0.0f;
  ClearTexture(scratch_[0]);
  if (tileNode_[1]) tileNode_[1]->setVisible(false);
  if (segmentGroup_) segmentGroup_->setVisible(false);
  SyncState();
}

void Pintle::DropLiveStroke() {
  activeId = -2;
  brush.points.clear();
  StopLiveStroke();
}

void Pintle::ClearTouchTable() {
  if (clearTouchTable) clearTouchTable();
}

void Pintle::EndStroke(core::vector2df point) {
  StopLiveStroke();
  if (brush.points.empty()) return;
  activeId = -2;
  // The release point is added for every st, so even a simple tap yields two points. The polyline
  // flag is set just for the copy made below and then taken off the brush again.
  brush.points.push_back({point.X, point.Y});
  brush.head.strokeFlags |= StrokeFileRecord::kFlagPolyline;
  StrokeRecord stroke;
  ApplyBrushToStroke(stroke);
  brush.head.strokeFlags &= std::uint8_t(~StrokeFileRecord::kFlagPolyline);
  const bool drawn = RenderStroke(stroke);
  // Only a stroke that was really drawn enters the history, which would otherwise hold one the
  // painting lacks.
  if (drawn) history.Add(stroke);
  DebugLog("Pintle: stroke of %zu points %s", brush.points.size(), drawn ? "drawn" : "not drawn");
  brush.points.clear();
  stroking = false;
  SyncState();
}

// Builds a complete stroke from the brush and the current modes. It can also change the brush
// itself, through the slot switch and the tool size, so callers that need the old brush must save
// it first.
void Pintle::ApplyBrushToStroke(StrokeRecord& stroke) {
  // A brush of the other mode gives way to the slot of the mode in use; the
  // live points stay.
  const StrokeRecord* slot = nullptr;
  if (tools_ && tools_->textTabCurrent() && tools_->textOption()) {
    if (brush.textStroke != 1 && brushSlots[1].textStroke == 1) slot = &brushSlots[1];
  } else if (brush.textStroke == 1 && brushSlots[0].textStroke == 0) {
    slot = &brushSlots[0];
  }
  if (slot) {
    // The live points are moved out before the slot is assigned, since the assignment replaces the
    // slot's points along with the rest.
    std::vector<StrokePoint> live = std::move(brush.points);
    brush = *slot;
    brush.points = std::move(live);
  }
  if (tools_) brush.head.sizeScale = brush.textStroke == 1 ? tools_->textScale() : tools_->brushScale();
  stroke = brush;
  stroke.passCount = std::max(0, std::int32_t(record.userOptions[3]));
  if (builtIn)
    stroke.head.strokeFlags |= StrokeFileRecord::kFlagBuiltInPens;
  else
    stroke.head.strokeFlags &= std::uint8_t(~StrokeFileRecord::kFlagBuiltInPens);
  if (kaleidoState != 0)
    stroke.head.strokeFlags |= StrokeFileRecord::kFlagKaleido;
  else
    stroke.head.strokeFlags &= std::uint8_t(~StrokeFileRecord::kFlagKaleido);
  stroke.head.kldCenterX = kaleidoCenter.X;
  stroke.head.kldCenterY = kaleidoCenter.Y;
  // Negative counts become 0 before the cast; -1 would otherwise turn into 65535.
  stroke.head.kldSegments = std::uint16_t(std::max(0, segmentCount));
}

// Takes look and settings from the current brush and path from the two arrays, which must each
// hold count values. A stroke that covered no length is left out of the history.
void Pintle::StrokeFromPoints(const float* xs, const float* ys, std::size_t count) {
  StrokeRecord stroke;
  ApplyBrushToStroke(stroke);
  stroke.points.clear();
  stroke.points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) stroke.points.push_back({xs[i], ys[i]});
  stroke.head.strokeFlags |= StrokeFileRecord::kFlagPolyline;
  if (RenderStroke(stroke) && stroke.drawnLength > 0.0f) history.Add(stroke);
}

// Returns the number of figures handed to StrokeFromPoints, not the number that drew. Zero also
// covers a missing driver or hook and a failed outline.
std::size_t Pintle::DrawOutlineText(const std::wstring& text, float fontSize) {
  const CanvasArtHooks& hooks = GetCanvasArtHooks();
  if (!driver_ || !hooks.outlines) return 0;
  FontStyle style;
  style.fFontSize = fontSize;
  style.iTextAlignment = 0;
  style.iParagraphAlignment = 0;
  video::ITexture* rt = driver_->addRenderTargetTexture(core::dimension2du(512, 512), "rt", video::ECF_A8R8G8B8);
  if (!rt) return 0;
  ClearTexture(rt);
  std::vector<std::vector<StrokePoint>> figures;
  const bool drawn = hooks.outlines(rt, text, style, figures);
  driver_->setRenderTarget(nullptr, false, false);
  // The target is needed only for the outlines.
  driver_->removeTexture(rt);
  if (!drawn) return 0;
  const StrokeRecord kept = brush;
  // Outlines are drawn with the brush of slot 0, whatever brush is active; the active one, live
  // points included, returns after the loop.
  brush = brushSlots[0];
  std::vector<float> xs, ys;
  std::size_t strokes = 0;
  for (const std::vector<StrokePoint>& figure : figures) {
    // Longer figures are cut at the limit and empty ones are skipped without being counted.
    const std::size_t n = std::min(figure.size(), kOutlineFigurePoints);
    if (n == 0) continue;
    xs.resize(n);
    ys.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      xs[i] = figure[i].x;
      ys[i] = figure[i].y;
    }
    StrokeFromPoints(xs.data(), ys.data(), n);
    ++strokes;
  }
  brush = kept;
  SyncState();
  return strokes;
}

// Geometry and colour values of the element model.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace vp::ui {

// NaN compares unequal to everything, itself included, so a struct here that holds one is not
// equal even to its own copy under the defaulted ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Point {
  double X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double Width = 0, Height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const Rect&) const = default;
  double Left() const { return X; }
  double Top() const { return Y; }
  double Right() const { return X + Width; }
  double Bottom() const { return Y + Height; }
  // Written as a negated comparison so that a NaN size counts as empty along with zero and
  // negative ones.
  bool IsEmpty() const { return !(Width > 0) || !(Height > 0); }
  // The right and bottom edges are outside, so of two rectangles that meet at x = 10 just the
  // right-hand one contains a point there.
  bool Contains(Point p) const { return p.X >= X && p.Y >= Y && p.X < Right() && p.Y < Bottom(); }
  // An empty operand is skipped instead of merged; otherwise a default Rect would drag the result
  // to the origin. {10,10,5,5} with {20,0,5,5} gives {10,0,15,15}.
  Rect Union(const Rect& o) const {
    if (IsEmpty()) return o;
    if (o.IsEmpty()) return *this;
    double l = std::min(X, o.X), t = std::min(Y, o.Y);
    return {l, t, std::max(Right(), o.Right()) - l, std::max(Bottom(), o.Bottom()) - t};
  }
  // Rectangles that merely touch give the default Rect, whose position is 0,0 and not the place
  // where they meet.
  Rect Intersect(const Rect& o) const {
    double l = std::max(X, o.X), t = std::max(Y, o.Y);
    double r = std::min(Right(), o.Right()), b = std::min(Bottom(), o.Bottom());
    if (r <= l || b <= t) return {};
    return {l, t, r - l, b - t};
  }
  bool Intersects(const Rect& o) const { return !Intersect(o).IsEmpty(); }
  // A negative d shrinks and may push the size below zero: {0,0,10,10} with -6 becomes
  // {6,6,-2,-2}, which IsEmpty reports as empty.
  Rect Inflate(double d) const { return {X - d, Y - d, Width + 2 * d, Height + 2 * d}; }
};

struct Thickness {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
  Thickness() = default;
  // Not explicit, so a plain number converts to a uniform thickness.
  Thickness(double u) : Left(u), Top(u), Right(u), Bottom(u) {}
  Thickness(double h, double v) : Left(h), Top(v), Right(h), Bottom(v) {}
  Thickness(double l, double t, double r, double b) : Left(l), Top(t), Right(r), Bottom(b) {}
  bool operator==(const Thickness&) const = default;
  double H() const { return Left + Right; }
  double V() const { return Top + Bottom; }
};

struct CornerRadius {
  double TopLeft = 0, TopRight = 0, BottomRight = 0, BottomLeft = 0;
  CornerRadius() = default;
  CornerRadius(double u) : TopLeft(u), TopRight(u), BottomRight(u), BottomLeft(u) {}
  bool operator==(const CornerRadius&) const = default;
};

struct Color {
  std::uint8_t A = 0, R = 0, G = 0, B = 0;
  bool operator==(const Color&) const = default;
  static constexpr Color FromArgb(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color{a, r, g, b};
  }
  // The casts keep the low eight bits of each shift, so bits 24 to 31 of the argument are dropped
  // and alpha is always 255: 0x123456 gives R 0x12, G 0x34, B 0x56.
  static constexpr Color Rgb(std::uint32_t rgb) {
    return Color{255, std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)};
  }
};

// A solid brush. An empty brush (nullopt) paints nothing and is not hit-testable;
// a transparent colour paints nothing but takes pointer input, as in XAML.
using Brush = std::optional<Color>;
inline constexpr Color kTransparent{0, 255, 255, 255};

// 2-D affine matrix (row vector convention: p' = p * M).
struct Matrix {
  double M11 = 1, M12 = 0, M21 = 0, M22 = 1, OffsetX = 0, OffsetY = 0;
  bool operator==(const Matrix&) const = default;
  static Matrix Translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  // The offsets keep the centre in place: with sx = 2 and cx = 10 the offset is -10, and x = 10
  // maps to 20 - 10 = 10.
  static Matrix Scaling(double sx, double sy, double cx = 0, double cy = 0) {
    return {sx, 0, 0, sy, cx - sx * cx, cy - sy * cy};
  }
  // A positive angle turns the X axis towards +Y, which is clockwise where Y points down: 90
  // degrees maps (1,0) to (0,1) up to rounding.
  static Matrix Rotation(double degrees, double cx = 0, double cy = 0) {
    double r = degrees * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    return {c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy};
  }
  // An exact comparison: Rotation(360) is not the identity here, because its sine is a tiny
  // rounding residue and not zero.
  bool IsIdentity() const { return *this == Matrix{}; }
  // this, then o.
  Matrix operator*(const Matrix& o) const {
    // Order matters because the offset of the first matrix passes through the second one's linear
    // part. Scaling(2,2) * Translation(10,0) takes x = 1 to 12; the reverse product takes it to
    // 22.
    return {M11 * o.M11 + M12 * o.M21,           M11 * o.M12 + M12 * o.M22,
            M21 * o.M11 + M22 * o.M21,           M21 * o.M12 + M22 * o.M22,
            OffsetX * o.M11 + OffsetY * o.M21 + o.OffsetX, OffsetX * o.M12 + OffsetY * o.M22 + o.OffsetY};
  }
  Point Apply(Point p) const { return {p.X * M11 + p.Y * M21 + OffsetX, p.X * M12 + p.Y * M22 + OffsetY}; }
  // Returns nullopt for a matrix that flattens the plane, such as a scale of 0, so callers must
  // test the result. The limit is absolute: a uniform scale of 1e-7 has determinant 1e-14 and is
  // refused too.
  std::optional<Matrix> Inverse() const {
    double det = M11 * M22 - M12 * M21;
    if (std::fabs(det) < 1e-12) return std::nullopt;
    Matrix r{M22 / det, -M12 / det, -M21 / det, M11 / det, 0, 0};
    // The linear part of r must be set before this, since the old offset is negated and sent
    // through it. Scale 2 with offset 10 inverts to scale 0.5 with offset -5.
    r.OffsetX = -(OffsetX * r.M11 + OffsetY * r.M21);
    r.OffsetY = -(OffsetX * r.M12 + OffsetY * r.M22);
    return r;
  }
  // Takes the axis-aligned box round the four mapped corners. Under rotation that box can be
  // larger than the shape, so mapping it back with the inverse need not return rc.
  Rect ApplyBounds(const Rect& rc) const {
    Point p[4] = {Apply({rc.X, rc.Y}), Apply({rc.Right(), rc.Y}), Apply({rc.X, rc.Bottom()}),
                  Apply({rc.Right(), rc.Bottom()})};
    double l = p[0].X, t = p[0].Y, r = l, b = t;
    for (auto& q : p) {
      l = std::min(l, q.X), t = std::min(t, q.Y), r = std::max(r, q.X), b = std::max(b, q.Y);
    }
    return {l, t, r - l, b - t};
  }
};

enum class Visibility { Visible, Collapsed };
enum class HorizontalAlignment { Left, Center, Right, Stretch };
enum class VerticalAlignment { Top, Center, Bottom, Stretch };
enum class Orientation { Vertical, Horizontal };

}  // namespace vp::ui

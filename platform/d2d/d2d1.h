// Direct2D 1.1 interfaces in place of the Windows ones, drawn on the CPU: a
// bitmap is a Cairo ARGB32 image (premultiplied BGRA8, row 0 on top, 96 DPI);
// a bitmap made on a graphics-layer texture keeps its pixels in step with the
// texture (read back when it becomes a target or a source, uploaded at EndDraw).
// Geometry fills and strokes go through Cairo; effects and effect graphs run in
// our own CPU code over premultiplied float images. Only what the callers use.
#pragma once
#include <cstdint>

#include "platform/core/com.h"
#include "platform/gfx/d3d11.h"

using FLOAT = float;
using BYTE = std::uint8_t;
using UINT32 = std::uint32_t;
using INT32 = std::int32_t;
using UINT64 = std::uint64_t;
using BOOL = int;
using D2D1_TAG = UINT64;

// Direct2D's own codes.
constexpr HRESULT D2DERR_WRONG_STATE = MakeHr(0x88990001);
// Draws record this when no bitmap is the target, and CreateBitmapFromDxgiSurface returns it when
// the device was created without a graphics device.
constexpr HRESULT D2DERR_NOT_INITIALIZED = MakeHr(0x88990002);
// Recorded by DrawBitmap and DrawImage when the source is the very bitmap being drawn on.
constexpr HRESULT D2DERR_BITMAP_BOUND_AS_TARGET = MakeHr(0x88990025);
constexpr HRESULT D2DERR_INVALID_GRAPH_CONFIGURATION = MakeHr(0x8899001E);
constexpr HRESULT D2DERR_EFFECT_IS_NOT_REGISTERED = MakeHr(0x88990028);
constexpr HRESULT D2DERR_INVALID_PROPERTY = MakeHr(0x88990029);
constexpr HRESULT D2DERR_WRONG_FACTORY = MakeHr(0x88990012);

struct D2D1_POINT_2F { FLOAT x, y; };
struct D2D1_POINT_2U { UINT32 x, y; };
struct D2D1_SIZE_F { FLOAT width, height; };
struct D2D1_SIZE_U { UINT32 width, height; };
struct D2D1_RECT_F { FLOAT left, top, right, bottom; };
// Right and bottom are one past the last pixel: {0, 0, 4, 2} covers four columns and two rows.
// CopyFromMemory and CopyFromBitmap refuse a rectangle with left >= right or top >= bottom.
struct D2D1_RECT_U { UINT32 left, top, right, bottom; };
// Signed, because an image rectangle may start left of or above the origin, for instance when
// target pixels are expressed in image coordinates.
struct D2D1_RECT_L { INT32 left, top, right, bottom; };
// Straight, not premultiplied: half-transparent red is {1, 0, 0, 0.5}. Brushes and Clear hand it
// to Cairo in this form, and Cairo premultiplies it.
struct D2D1_COLOR_F { FLOAT r, g, b, a; };
struct D2D1_VECTOR_2F { FLOAT x, y; };
struct D2D1_VECTOR_3F { FLOAT x, y, z; };
struct D2D1_VECTOR_4F { FLOAT x, y, z, w; };
// x' = x * _11 + y * _21 + _31, y' = x * _12 + y * _22 + _32
struct D2D1_MATRIX_3X2_F { FLOAT _11, _12, _21, _22, _31, _32; };
// The curve starts where the previous segment ended; point1 and point2 are control points and
// point3 is the end.
struct D2D1_BEZIER_SEGMENT { D2D1_POINT_2F point1, point2, point3; };
// Here point1 is the single control point and point2 the end. The path sink turns it into a cubic.
struct D2D1_QUADRATIC_BEZIER_SEGMENT { D2D1_POINT_2F point1, point2; };
struct D2D1_ROUNDED_RECT { D2D1_RECT_F rect; FLOAT radiusX, radiusY; };
struct D2D1_ELLIPSE { D2D1_POINT_2F point; FLOAT radiusX, radiusY; };

enum D2D1_ALPHA_MODE : UINT32 { D2D1_ALPHA_MODE_UNKNOWN, D2D1_ALPHA_MODE_PREMULTIPLIED, D2D1_ALPHA_MODE_STRAIGHT, D2D1_ALPHA_MODE_IGNORE };
struct D2D1_PIXEL_FORMAT { DXGI_FORMAT format; D2D1_ALPHA_MODE alphaMode; };
// Bit flags. The TARGET bit matters for a bitmap on a texture: creation is refused unless the
// texture can be bound as a render target.
enum D2D1_BITMAP_OPTIONS : UINT32 {
  D2D1_BITMAP_OPTIONS_NONE = 0, D2D1_BITMAP_OPTIONS_TARGET = 1, D2D1_BITMAP_OPTIONS_CANNOT_DRAW = 2,
  D2D1_BITMAP_OPTIONS_CPU_READ = 4, D2D1_BITMAP_OPTIONS_GDI_COMPATIBLE = 8
};
// CreateBitmap reads the format and the options, while CreateBitmapFromDxgiSurface takes the
// format from the texture and reads just the options here.
struct D2D1_BITMAP_PROPERTIES1 {
  D2D1_PIXEL_FORMAT pixelFormat;
  FLOAT dpiX, dpiY;
  D2D1_BITMAP_OPTIONS bitmapOptions;
  void* colorContext;
};
// Bit flags. With WRITE set, Map counts the whole bitmap as changed, since later writes through
// the pointer can't be observed.
enum D2D1_MAP_OPTIONS : UINT32 { D2D1_MAP_OPTIONS_NONE = 0, D2D1_MAP_OPTIONS_READ = 1, D2D1_MAP_OPTIONS_WRITE = 2 };
// pitch is the distance in bytes from one row to the next and may exceed width * 4. bits points
// into the bitmap's own surface, so it must not be freed or used after the bitmap is gone.
struct D2D1_MAPPED_RECT { UINT32 pitch; BYTE* bits; };

// A hollow figure is left out of fills and of FillContainsPoint but is still stroked.
enum D2D1_FIGURE_BEGIN : UINT32 { D2D1_FIGURE_BEGIN_FILLED = 0, D2D1_FIGURE_BEGIN_HOLLOW = 1 };
// This decides whether a stroke gets the last edge back to the start. Fills close an open figure
// anyway.
enum D2D1_FIGURE_END : UINT32 { D2D1_FIGURE_END_OPEN = 0, D2D1_FIGURE_END_CLOSED = 1 };
// ALTERNATE is the even-odd rule. With two nested squares drawn in the same direction, a point in
// the inner one has two crossings and a winding of 2: ALTERNATE leaves a hole there, WINDING fills
// it.
enum D2D1_FILL_MODE : UINT32 { D2D1_FILL_MODE_ALTERNATE = 0, D2D1_FILL_MODE_WINDING = 1 };
enum D2D1_PATH_SEGMENT : UINT32 { D2D1_PATH_SEGMENT_NONE = 0, D2D1_PATH_SEGMENT_FORCE_UNSTROKED = 1, D2D1_PATH_SEGMENT_FORCE_ROUND_LINE_JOIN = 2 };
enum D2D1_GEOMETRY_SIMPLIFICATION_OPTION : UINT32 { D2D1_GEOMETRY_SIMPLIFICATION_OPTION_CUBICS_AND_LINES = 0, D2D1_GEOMETRY_SIMPLIFICATION_OPTION_LINES = 1 };
// Cairo has no triangle cap, so StrokeStyle draws TRIANGLE as a square cap.
enum D2D1_CAP_STYLE : UINT32 { D2D1_CAP_STYLE_FLAT, D2D1_CAP_STYLE_SQUARE, D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_TRIANGLE };
// MITER and MITER_OR_BEVEL both become Cairo's miter join, which falls back to a bevel beyond the
// miter limit.
enum D2D1_LINE_JOIN : UINT32 { D2D1_LINE_JOIN_MITER, D2D1_LINE_JOIN_BEVEL, D2D1_LINE_JOIN_ROUND, D2D1_LINE_JOIN_MITER_OR_BEVEL };
// CUSTOM needs a dash array at creation; the other styles refuse one, as their patterns are fixed
// in StrokeStyle::Apply.
enum D2D1_DASH_STYLE : UINT32 { D2D1_DASH_STYLE_SOLID, D2D1_DASH_STYLE_DASH, D2D1_DASH_STYLE_DOT, D2D1_DASH_STYLE_DASH_DOT, D2D1_DASH_STYLE_DASH_DOT_DOT, D2D1_DASH_STYLE_CUSTOM };
enum D2D1_STROKE_TRANSFORM_TYPE : UINT32 { D2D1_STROKE_TRANSFORM_TYPE_NORMAL, D2D1_STROKE_TRANSFORM_TYPE_FIXED, D2D1_STROKE_TRANSFORM_TYPE_HAIRLINE };
// dashOffset is in stroke widths, like the dashes: an offset of 1 on a stroke 3 wide shifts the
// pattern by 3 units.
struct D2D1_STROKE_STYLE_PROPERTIES1 {
  D2D1_CAP_STYLE startCap, endCap, dashCap;
  D2D1_LINE_JOIN lineJoin;
  FLOAT miterLimit;
  D2D1_DASH_STYLE dashStyle;
  FLOAT dashOffset;
  D2D1_STROKE_TRANSFORM_TYPE transformType;
};

enum D2D1_EXTEND_MODE : UINT32 { D2D1_EXTEND_MODE_CLAMP, D2D1_EXTEND_MODE_WRAP, D2D1_EXTEND_MODE_MIRROR };
enum D2D1_GAMMA : UINT32 { D2D1_GAMMA_2_2 = 0, D2D1_GAMMA_1_0 = 1 };
// ALIASED turns Cairo's antialiasing off for shapes and text, and it also keeps strokes away from
// the coverage path used for round joins.
enum D2D1_ANTIALIAS_MODE : UINT32 { D2D1_ANTIALIAS_MODE_PER_PRIMITIVE, D2D1_ANTIALIAS_MODE_ALIASED };
enum D2D1_UNIT_MODE : UINT32 { D2D1_UNIT_MODE_DIPS, D2D1_UNIT_MODE_PIXELS };
enum D2D1_BITMAP_INTERPOLATION_MODE : UINT32 { D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR };
// Cubic, high quality cubic and anisotropic map to Cairo's best filter, nearest neighbour to
// nearest, and the remaining modes to bilinear.
enum D2D1_INTERPOLATION_MODE : UINT32 {
  D2D1_INTERPOLATION_MODE_NEAREST_NEIGHBOR, D2D1_INTERPOLATION_MODE_LINEAR, D2D1_INTERPOLATION_MODE_CUBIC,
  D2D1_INTERPOLATION_MODE_MULTI_SAMPLE_LINEAR, D2D1_INTERPOLATION_MODE_ANISOTROPIC, D2D1_INTERPOLATION_MODE_HIGH_QUALITY_CUBIC
};
// DrawImage treats several of these specially: some change the target even where the image is
// transparent, so they have to cover the whole target instead of the image's rectangle.
enum D2D1_COMPOSITE_MODE : UINT32 {
  D2D1_COMPOSITE_MODE_SOURCE_OVER, D2D1_COMPOSITE_MODE_DESTINATION_OVER, D2D1_COMPOSITE_MODE_SOURCE_IN,
  D2D1_COMPOSITE_MODE_DESTINATION_IN, D2D1_COMPOSITE_MODE_SOURCE_OUT, D2D1_COMPOSITE_MODE_DESTINATION_OUT,
  D2D1_COMPOSITE_MODE_SOURCE_ATOP, D2D1_COMPOSITE_MODE_DESTINATION_ATOP, D2D1_COMPOSITE_MODE_XOR,
  D2D1_COMPOSITE_MODE_PLUS, D2D1_COMPOSITE_MODE_SOURCE_COPY, D2D1_COMPOSITE_MODE_BOUNDED_SOURCE_COPY,
  D2D1_COMPOSITE_MODE_MASK_INVERT
};
enum D2D1_DEVICE_CONTEXT_OPTIONS : UINT32 { D2D1_DEVICE_CONTEXT_OPTIONS_NONE = 0 };
enum D2D1_FACTORY_TYPE : UINT32 { D2D1_FACTORY_TYPE_SINGLE_THREADED, D2D1_FACTORY_TYPE_MULTI_THREADED };
enum D2D1_DEBUG_LEVEL : UINT32 { D2D1_DEBUG_LEVEL_NONE, D2D1_DEBUG_LEVEL_ERROR, D2D1_DEBUG_LEVEL_WARNING, D2D1_DEBUG_LEVEL_INFORMATION };
struct D2D1_FACTORY_OPTIONS { D2D1_DEBUG_LEVEL debugLevel; };

// position runs from 0 at the start point to 1 at the end point and is clamped to that range when
// painting. Two stops at one position make a hard edge.
struct D2D1_GRADIENT_STOP { FLOAT position; D2D1_COLOR_F color; };
// opacity multiplies the brush's own alpha. transform maps brush space to the space of the shape
// being painted, so Scale(2, 2) doubles the size of a gradient or bitmap.
struct D2D1_BRUSH_PROPERTIES { FLOAT opacity; D2D1_MATRIX_3X2_F transform; };
// Both points are in brush space, before the brush transform.
struct D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES { D2D1_POINT_2F startPoint, endPoint; };
struct D2D1_BITMAP_BRUSH_PROPERTIES1 {
  D2D1_EXTEND_MODE extendModeX, extendModeY;
  D2D1_INTERPOLATION_MODE interpolationMode;
};

namespace D2D1 {
inline D2D1_MATRIX_3X2_F IdentityMatrix() { return {1, 0, 0, 1, 0, 0}; }
inline D2D1_MATRIX_3X2_F Translation(FLOAT x, FLOAT y) { return {1, 0, 0, 1, x, y}; }
// The translation keeps c in place. With x = 2 and c.x = 10 it is 10 - 20 = -10, so 10 maps to 10
// and 15 maps to 20.
inline D2D1_MATRIX_3X2_F Scale(FLOAT x, FLOAT y, D2D1_POINT_2F c = {0, 0}) {
  return {x, 0, 0, y, c.x - x * c.x, c.y - y * c.y};
}
// Degrees, clockwise on screen (y down), about the centre.
D2D1_MATRIX_3X2_F Rotation(FLOAT degrees, D2D1_POINT_2F center = {0, 0});
// a then b.
D2D1_MATRIX_3X2_F Multiply(const D2D1_MATRIX_3X2_F& a, const D2D1_MATRIX_3X2_F& b);
// Inverts in place. On false the matrix is too close to singular and keeps its old value, so the
// caller must choose what to use.
bool Invert(D2D1_MATRIX_3X2_F& m);
// Meant for points, since the translation is added; a direction would come out shifted. {2, 0, 0,
// 2, 5, 5} takes (3, 0) to (11, 5).
inline D2D1_POINT_2F Apply(const D2D1_MATRIX_3X2_F& m, D2D1_POINT_2F p) {
  return {p.x * m._11 + p.y * m._21 + m._31, p.x * m._12 + p.y * m._22 + m._32};
}
// Takes 0xRRGGBB: 0xFF8000 gives r = 1, g = 128 / 255 and b = 0. Bits above the low 24 are
// ignored, so alpha has to come through the second parameter.
inline D2D1_COLOR_F ColorF(UINT32 rgb, FLOAT a = 1.0f) {
  return {((rgb >> 16) & 255) / 255.0f, ((rgb >> 8) & 255) / 255.0f, (rgb & 255) / 255.0f, a};
}
inline D2D1_BITMAP_PROPERTIES1 BitmapProperties1(D2D1_BITMAP_OPTIONS options = D2D1_BITMAP_OPTIONS_NONE) {
  return {{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED}, 96.0f, 96.0f, options, nullptr};
}
// Flat caps, miter joins and a limit of 10 match what the context sets for a stroke drawn without
// a style.
inline D2D1_STROKE_STYLE_PROPERTIES1 StrokeStyleProperties1() {
  return {D2D1_CAP_STYLE_FLAT, D2D1_CAP_STYLE_FLAT, D2D1_CAP_STYLE_FLAT, D2D1_LINE_JOIN_MITER, 10.0f,
          D2D1_DASH_STYLE_SOLID, 0.0f, D2D1_STROKE_TRANSFORM_TYPE_NORMAL};
}
}  // namespace D2D1

// Declared ahead because resources hand out their factory while the factory's methods in turn name
// resource types.
struct ID2D1Factory;

// Interfaces derived from this one declare an Iid of their own that hides it, so an implementation
// has to answer the base ids separately in QueryExtraInterface.
struct ID2D1Resource : IUnknown {
  static constexpr IID Iid{0x2cd90691, 0x12e2, 0x11dc, {0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9}};
  virtual void GetFactory(ID2D1Factory** factory) = 0;
};

// What can be drawn with DrawImage and fed to an effect: a bitmap or an effect's output.
struct ID2D1Image : ID2D1Resource {
  static constexpr IID Iid{0x65019f75, 0x8da2, 0x497c, {0xb3, 0x2c, 0xdf, 0xa3, 0x4e, 0x48, 0xed, 0xe6}};
};

struct ID2D1Bitmap1 : ID2D1Image {
  static constexpr IID Iid{0xa898a84c, 0x3873, 0x4588, {0xb0, 0x8b, 0xeb, 0xbf, 0x97, 0x8d, 0xf0, 0x41}};
  virtual D2D1_SIZE_F GetSize() = 0;
  virtual D2D1_SIZE_U GetPixelSize() = 0;
  virtual D2D1_PIXEL_FORMAT GetPixelFormat() = 0;
  virtual void GetDpi(FLOAT* x, FLOAT* y) = 0;
  virtual D2D1_BITMAP_OPTIONS GetOptions() = 0;
  // A null dst means the whole bitmap. src points at the first pixel of the rectangle, not of a
  // full-size image, and pitch must hold at least one row of it. A bitmap on a texture is uploaded
  // before the call returns.
  virtual HRESULT CopyFromMemory(const D2D1_RECT_U* dst, const void* src, UINT32 pitch) = 0;
  // A null dst copies to the top left corner and a null src takes the whole source. Nothing is
  // clipped: a copy that doesn't fit fails with E_INVALIDARG.
  virtual HRESULT CopyFromBitmap(const D2D1_POINT_2U* dst, ID2D1Bitmap1* bitmap, const D2D1_RECT_U* src) = 0;
  // Premultiplied BGRA rows; every bitmap can be mapped for reading here (a
  // texture's bitmap is read back first). Writing marks the pixels for upload.
  virtual HRESULT Map(D2D1_MAP_OPTIONS options, D2D1_MAPPED_RECT* mapped) = 0;
  // Ends direct access. Pending changes go to the texture here, without waiting for EndDraw.
  virtual HRESULT Unmap() = 0;
};
using ID2D1Bitmap = ID2D1Bitmap1;

// Brush settings are read at the moment of a draw, so changing them affects later draws and leaves
// painted pixels alone.
struct ID2D1Brush : ID2D1Resource {
  static constexpr IID Iid{0x2cd906a8, 0x12e2, 0x11dc, {0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9}};
  virtual void SetOpacity(FLOAT opacity) = 0;
  // A null transform resets to the identity.
  virtual void SetTransform(const D2D1_MATRIX_3X2_F* transform) = 0;
  virtual FLOAT GetOpacity() = 0;
  virtual void GetTransform(D2D1_MATRIX_3X2_F* transform) = 0;
};
struct ID2D1SolidColorBrush : ID2D1Brush {
  static constexpr IID Iid{0x2cd906a9, 0x12e2, 0x11dc, {0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9}};
  virtual void SetColor(const D2D1_COLOR_F* color) = 0;
  virtual D2D1_COLOR_F GetColor() = 0;
};
// Stops are sorted by position at creation, so they may come back in another order than they were
// given.
struct ID2D1GradientStopCollection : ID2D1Resource {
  static constexpr IID Iid{0x2cd906a7, 0x12e2, 0x11dc, {0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9}};
  virtual UINT32 GetGradientStopCount() = 0;
  // Copies at most count stops; a larger count leaves the rest of the caller's array untouched.
  virtual void GetGradientStops(D2D1_GRADIENT_STOP* stops, UINT32 count) = 0;
  virtual D2D1_GAMMA GetColorInterpolationGamma() = 0;
  virtual D2D1_EXTEND_MODE GetExtendMode() = 0;
};
struct ID2D1LinearGradientBrush : ID2D1Brush {
  static constexpr IID Iid{0x2cd906ab, 0x12e2, 0x11dc, {0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9}};
  virtual void SetStartPoint(D2D1_POINT_2F p) = 0;
  virtual void SetEndPoint(D2D1_POINT_2F p) = 0;
  virtual D2D1_POINT_2F GetStartPoint() = 0;
  virtual D2D1_POINT_2F GetEndPoint() = 0;
  // The caller receives a reference of its own and must release it.
  virtual void GetGradientStopCollection(ID2D1GradientStopCollection** stops) = 0;
};
struct ID2D1BitmapBrush1 : ID2D1Brush {
  static constexpr IID Iid{0x41343a53, 0xe41a, 0x49a2, {0x91, 0xcd, 0x21, 0x79, 0x3b, 0xbb, 0x62, 0xe5}};
  virtual void SetExtendModeX(D2D1_EXTEND_MODE mode) = 0;
  virtual void SetExtendModeY(D2D1_EXTEND_MODE mode) = 0;
  virtual void SetInterpolationMode1(D2D1_INTERPOLATION_MODE mode) = 0;
  // Null is accepted; the brush then paints transparent.
  virtual void SetBitmap(ID2D1Bitmap1* bitmap) = 0;
  virtual void GetBitmap(ID2D1Bitmap1** bitmap) = 0;
};
using ID2D1BitmapBrush = ID2D1BitmapBrush1;

struct ID2D1StrokeStyle1 : ID2D1Resource {
  static constexpr IID Iid{0x10a72a66, 0xe91c, 0x43f4, {0x99, 0x3f, 0xdd, 0xf4, 0xb8, 0x2b, 0x0b, 0x4a}};
  virtual D2D1_CAP_STYLE GetStartCap() = 0;
  virtual D2D1_LINE_JOIN GetLineJoin() = 0;
  virtual D2D1_DASH_STYLE GetDashStyle() = 0;
  // Counts the custom dashes passed at creation, so a built-in style such as DASH reports 0.
  virtual UINT32 GetDashesCount() = 0;
};
using ID2D1StrokeStyle = ID2D1StrokeStyle1;

// Call order is SetFillMode, then for a figure BeginFigure, its segments and EndFigure, and Close
// at the end. The void methods can't report a misuse, so PathSink remembers it and returns it from
// Close.
struct ID2D1SimplifiedGeometrySink : IUnknown {
  static constexpr IID Iid{0x2cd9069e, 0x12e2, 0x11dc, {0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9}};
  virtual void SetFillMode(D2D1_FILL_MODE mode) = 0;
  virtual void SetSegmentFlags(D2D1_PATH_SEGMENT flags) = 0;
  virtual void BeginFigure(D2D1_POINT_2F start, D2D1_FIGURE_BEGIN begin) = 0;
  // Pass the points after the current one. The start given to BeginFigure is not repeated.
  virtual void AddLines(const D2D1_POINT_2F* points, UINT32 count) = 0;
  virtual void AddBeziers(const D2D1_BEZIER_SEGMENT* beziers, UINT32 count) = 0;
  virtual void EndFigure(D2D1_FIGURE_END end) = 0;
  virtual HRESULT Close() = 0;
};
struct ID2D1GeometrySink : ID2D1SimplifiedGeometrySink {
  static constexpr IID Iid{0x2cd9069f, 0x12e2, 0x11dc, {0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9}};
  virtual void AddLine(D2D1_POINT_2F point) = 0;
  virtual void AddBezier(const D2D1_BEZIER_SEGMENT* bezier) = 0;
  virtual void AddQuadraticBezier(const D2D1_QUADRATIC_BEZIER_SEGMENT* bezier) = 0;
};

// Shapes made here also expose their figures through an internal interface, which is what drawing
// and the queries below work on. Drawing an object without it fails with E_INVALIDARG.
struct ID2D1Geometry : ID2D1Resource {
  static constexpr IID Iid{0x2cd906a1, 0x12e2, 0x11dc, {0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9}};
  // Bounds of the fill under the transform (may be none); an empty geometry
  // gives left > right.
  virtual HRESULT GetBounds(const D2D1_MATRIX_3X2_F* worldTransform, D2D1_RECT_F* bounds) = 0;
  // Figures under the transform; with LINES every curve is flattened to within
  // the tolerance (0 means 0.25).
  virtual HRESULT Simplify(D2D1_GEOMETRY_SIMPLIFICATION_OPTION option, const D2D1_MATRIX_3X2_F* worldTransform,
                           FLOAT flatteningTolerance, ID2D1SimplifiedGeometrySink* sink) = 0;
  // Hollow figures don't count. A tolerance of 0 or less means 0.25, and a null transform means
  // none.
  virtual HRESULT FillContainsPoint(D2D1_POINT_2F point, const D2D1_MATRIX_3X2_F* worldTransform,
                                    FLOAT tolerance, BOOL* contains) = 0;
};
// The geometry stays empty until its sink has been closed: before that it draws nothing and the
// counts below return D2DERR_WRONG_STATE.
struct ID2D1PathGeometry1 : ID2D1Geometry {
  static constexpr IID Iid{0x62baa2d2, 0xab54, 0x41b7, {0xb8, 0x72, 0x78, 0x7e, 0x01, 0x06, 0xa4, 0x21}};
  // Once only; D2DERR_WRONG_STATE after the first.
  virtual HRESULT Open(ID2D1GeometrySink** sink) = 0;
  virtual HRESULT GetFigureCount(UINT32* count) = 0;
  // Sums the segments over the figures. The implied closing edge is not a segment, so a triangle
  // closed by EndFigure counts two.
  virtual HRESULT GetSegmentCount(UINT32* count) = 0;
};
using ID2D1PathGeometry = ID2D1PathGeometry1;
struct ID2D1RectangleGeometry : ID2D1Geometry {
  static constexpr IID Iid{0x2cd906a2, 0x12e2, 0x11dc, {0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9}};
  virtual void GetRect(D2D1_RECT_F* rect) = 0;
};
// Keeps its source and a matrix and computes the points anew at each use. The stored matrix
// applies first, then the one given to the query or draw.
struct ID2D1TransformedGeometry : ID2D1Geometry {
  static constexpr IID Iid{0x2cd906bb, 0x12e2, 0x11dc, {0x9f, 0xed, 0x00, 0x11, 0x43, 0xa0, 0x55, 0xf9}};
  virtual void GetTransform(D2D1_MATRIX_3X2_F* transform) = 0;
};

// ---- effects ----

enum D2D1_PROPERTY_TYPE : UINT32 {
  D2D1_PROPERTY_TYPE_UNKNOWN, D2D1_PROPERTY_TYPE_STRING, D2D1_PROPERTY_TYPE_BOOL, D2D1_PROPERTY_TYPE_UINT32,
  D2D1_PROPERTY_TYPE_INT32, D2D1_PROPERTY_TYPE_FLOAT, D2D1_PROPERTY_TYPE_VECTOR2, D2D1_PROPERTY_TYPE_VECTOR3,
  D2D1_PROPERTY_TYPE_VECTOR4, D2D1_PROPERTY_TYPE_BLOB, D2D1_PROPERTY_TYPE_IUNKNOWN, D2D1_PROPERTY_TYPE_ENUM,
  D2D1_PROPERTY_TYPE_ARRAY, D2D1_PROPERTY_TYPE_CLSID, D2D1_PROPERTY_TYPE_MATRIX_3X2
};

struct ID2D1Effect : IUnknown {
  static constexpr IID Iid{0x28211a43, 0x7d89, 0x476f, {0x81, 0x81, 0x2d, 0x61, 0x59, 0xb2, 0x20, 0xad}};
  virtual HRESULT SetValue(UINT32 index, D2D1_PROPERTY_TYPE type, const BYTE* data, UINT32 size) = 0;
  virtual HRESULT GetValue(UINT32 index, D2D1_PROPERTY_TYPE type, BYTE* data, UINT32 size) = 0;
  virtual UINT32 GetPropertyCount() = 0;
  virtual void SetInput(UINT32 index, ID2D1Image* input, BOOL invalidate = 1) = 0;
  virtual HRESULT SetInputCount(UINT32 count) = 0;
  virtual void GetInput(UINT32 index, ID2D1Image** input) = 0;
  virtual UINT32 GetInputCount() = 0;
  virtual void GetOutput(ID2D1Image** output) = 0;

  // Chains effects by using one's output image as this one's input. A null effect passes on a null
  // image.
  void SetInputEffect(UINT32 index, ID2D1Effect* effect, BOOL invalidate = 1) {
    vp::ComPtr<ID2D1Image> out;
    if (effect) effect->GetOutput(out.ReleaseAndGetAddressOf());
    SetInput(index, out.Get(), invalidate);
  }
  // Sends the raw bytes of value, so T must be trivially copyable and exactly as wide as the
  // property: 3.0f sends 4 bytes, while the double 3.0 would send 8.
  template <class T>
  HRESULT SetValue(UINT32 index, const T& value) {
    return SetValue(index, D2D1_PROPERTY_TYPE_UNKNOWN, reinterpret_cast<const BYTE*>(&value), sizeof(T));
  }
  template <class T>
  T GetValue(UINT32 index) {
    // Zeroed first because the result code is dropped: if GetValue fails without writing, the
    // caller gets zeros and not stray memory.
    T v{};
    GetValue(index, D2D1_PROPERTY_TYPE_UNKNOWN, reinterpret_cast<BYTE*>(&v), sizeof(T));
    return v;
  }
};

// Built-in effects and their property indices (our CPU implementations).
constexpr CLSID CLSID_D2D1GaussianBlur{0x1feb6d69, 0x2fe6, 0x4ac9, {0x8c, 0x58, 0x1d, 0x7f, 0x93, 0xe7, 0xa6, 0xa5}};
// In this and the other _PROP enums, a value's place in the list is the index passed to SetValue
// and GetValue, so the order must not change.
enum D2D1_GAUSSIANBLUR_PROP : UINT32 { D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, D2D1_GAUSSIANBLUR_PROP_OPTIMIZATION, D2D1_GAUSSIANBLUR_PROP_BORDER_MODE };
enum D2D1_BORDER_MODE : UINT32 { D2D1_BORDER_MODE_SOFT, D2D1_BORDER_MODE_HARD };
constexpr CLSID CLSID_D2D1Shadow{0xc67ea361, 0x1863, 0x4e69, {0x89, 0xdb, 0x69, 0x5d, 0x3e, 0x9a, 0x5b, 0x6b}};
enum D2D1_SHADOW_PROP : UINT32 { D2D1_SHADOW_PROP_BLUR_STANDARD_DEVIATION, D2D1_SHADOW_PROP_COLOR, D2D1_SHADOW_PROP_OPTIMIZATION };
constexpr CLSID CLSID_D2D1Composite{0x48fc9f51, 0xf6ac, 0x48f1, {0x8b, 0x58, 0x3b, 0x28, 0xac, 0x46, 0xf7, 0x6d}};
enum D2D1_COMPOSITE_PROP : UINT32 { D2D1_COMPOSITE_PROP_MODE };
// With coefficients {0, 1, 1, 0} the formula below reduces to source + destination, and with {1,
// 0, 0, 0} to their product.
constexpr CLSID CLSID_D2D1ArithmeticComposite{0xfc151437, 0x049a, 0x4784, {0xa2, 0x4a, 0xf1, 0xc4, 0xda, 0xf2, 0x09, 0x87}};
// Result = C1 * source * destination + C2 * source + C3 * destination + C4
// (input 0 the destination, input 1 the source).
enum D2D1_ARITHMETICCOMPOSITE_PROP : UINT32 { D2D1_ARITHMETICCOMPOSITE_PROP_COEFFICIENTS, D2D1_ARITHMETICCOMPOSITE_PROP_CLAMP_OUTPUT };
constexpr CLSID CLSID_D2D1HueRotation{0x0f4458ec, 0x4b32, 0x491b, {0x9e, 0x85, 0xbd, 0x73, 0xf4, 0x4d, 0x3e, 0xb6}};
enum D2D1_HUEROTATION_PROP : UINT32 { D2D1_HUEROTATION_PROP_ANGLE };
constexpr CLSID CLSID_D2D1Border{0x2a2d49c0, 0x4acf, 0x43c7, {0x8c, 0x6a, 0x7c, 0x4a, 0x27, 0x87, 0x4d, 0x27}};
enum D2D1_BORDER_PROP : UINT32 { D2D1_BORDER_PROP_EDGE_MODE_X, D2D1_BORDER_PROP_EDGE_MODE_Y };
enum D2D1_BORDER_EDGE_MODE : UINT32 { D2D1_BORDER_EDGE_MODE_CLAMP, D2D1_BORDER_EDGE_MODE_WRAP, D2D1_BORDER_EDGE_MODE_MIRROR };
constexpr CLSID CLSID_D2D1PointSpecular{0x09c3ca26, 0x3ae2, 0x4f09, {0x9e, 0xbc, 0xed, 0x38, 0x65, 0xd5, 0x3f, 0x22}};
enum D2D1_POINTSPECULAR_PROP : UINT32 {
  D2D1_POINTSPECULAR_PROP_LIGHT_POSITION, D2D1_POINTSPECULAR_PROP_SPECULAR_EXPONENT, D2D1_POINTSPECULAR_PROP_SPECULAR_CONSTANT,
  D2D1_POINTSPECULAR_PROP_SURFACE_SCALE, D2D1_POINTSPECULAR_PROP_COLOR, D2D1_POINTSPECULAR_PROP_KERNEL_UNIT_LENGTH,
  D2D1_POINTSPECULAR_PROP_SCALE_MODE
};
constexpr CLSID CLSID_D2D1DistantSpecular{0x428c1ee5, 0x77b8, 0x4450, {0x8a, 0xb5, 0x72, 0x21, 0x9c, 0x21, 0xab, 0xda}};
enum D2D1_DISTANTSPECULAR_PROP : UINT32 {
  D2D1_DISTANTSPECULAR_PROP_AZIMUTH, D2D1_DISTANTSPECULAR_PROP_ELEVATION, D2D1_DISTANTSPECULAR_PROP_SPECULAR_EXPONENT,
  D2D1_DISTANTSPECULAR_PROP_SPECULAR_CONSTANT, D2D1_DISTANTSPECULAR_PROP_SURFACE_SCALE, D2D1_DISTANTSPECULAR_PROP_COLOR,
  D2D1_DISTANTSPECULAR_PROP_KERNEL_UNIT_LENGTH, D2D1_DISTANTSPECULAR_PROP_SCALE_MODE
};
constexpr CLSID CLSID_D2D1DistantDiffuse{0x3e7efd62, 0xa32d, 0x46d4, {0xa8, 0x3c, 0x52, 0x78, 0x88, 0x9a, 0xc9, 0x54}};
enum D2D1_DISTANTDIFFUSE_PROP : UINT32 {
  D2D1_DISTANTDIFFUSE_PROP_AZIMUTH, D2D1_DISTANTDIFFUSE_PROP_ELEVATION, D2D1_DISTANTDIFFUSE_PROP_DIFFUSE_CONSTANT,
  D2D1_DISTANTDIFFUSE_PROP_SURFACE_SCALE, D2D1_DISTANTDIFFUSE_PROP_COLOR, D2D1_DISTANTDIFFUSE_PROP_KERNEL_UNIT_LENGTH,
  D2D1_DISTANTDIFFUSE_PROP_SCALE_MODE
};

// ---- custom effects ----

enum D2D1_CHANGE_TYPE : UINT32 { D2D1_CHANGE_TYPE_NONE, D2D1_CHANGE_TYPE_PROPERTIES, D2D1_CHANGE_TYPE_CONTEXT, D2D1_CHANGE_TYPE_GRAPH };
enum D2D1_PIXEL_OPTIONS : UINT32 { D2D1_PIXEL_OPTIONS_NONE, D2D1_PIXEL_OPTIONS_TRIVIAL_SAMPLING };
enum D2D1_FILTER : UINT32 { D2D1_FILTER_MIN_MAG_MIP_POINT = 0, D2D1_FILTER_MIN_MAG_MIP_LINEAR = 0x15 };
struct D2D1_INPUT_DESCRIPTION { D2D1_FILTER filter; UINT32 levelOfDetailCount; };

// Custom effects are built from these parts: the effect object puts a transform node into a graph,
// and the draw info ties that transform to a kernel and its constants.
struct ID2D1TransformNode : IUnknown {
  static constexpr IID Iid{0xb2efe1e7, 0x729f, 0x4102, {0x94, 0x9f, 0x50, 0x5f, 0xa2, 0x1b, 0xf6, 0x66}};
  virtual UINT32 GetInputCount() = 0;
};
struct ID2D1Transform : ID2D1TransformNode {
  static constexpr IID Iid{0xef1a287d, 0x342a, 0x4f76, {0x8f, 0xdb, 0xda, 0x0d, 0x6e, 0xa9, 0xf9, 0x2b}};
  // Answers which input pixels are needed for an output rectangle, with one entry in inputRects
  // for each of count inputs. A filter reading 3 pixels around would turn {10, 10, 20, 20} into
  // {7, 7, 23, 23}.
  virtual HRESULT MapOutputRectToInputRects(const D2D1_RECT_L* outputRect, D2D1_RECT_L* inputRects, UINT32 count) = 0;
  // The opposite direction: given the extents of the inputs, it states the extent of the result.
  virtual HRESULT MapInputRectsToOutputRect(const D2D1_RECT_L* inputRects, const D2D1_RECT_L* inputOpaqueSubRects,
                                            UINT32 count, D2D1_RECT_L* outputRect, D2D1_RECT_L* outputOpaqueSubRect) = 0;
  virtual HRESULT MapInvalidRect(UINT32 inputIndex, D2D1_RECT_L invalidInputRect, D2D1_RECT_L* invalidOutputRect) = 0;
};
// Declared ahead because the draw transform below receives one before its definition.
struct ID2D1DrawInfo;
struct ID2D1DrawTransform : ID2D1Transform {
  static constexpr IID Iid{0x36bfdcb6, 0x9739, 0x435d, {0xa3, 0x0d, 0xa6, 0x53, 0xbe, 0xff, 0x6a, 0x6f}};
  virtual HRESULT SetDrawInfo(ID2D1DrawInfo* drawInfo) = 0;
};
struct ID2D1DrawInfo : IUnknown {
  static constexpr IID Iid{0x693ce632, 0x7f2f, 0x45de, {0x93, 0xfe, 0x18, 0xd8, 0x8b, 0x37, 0xaa, 0x21}};
  // These bytes reach the kernel as its constants argument, so their layout must match what the
  // kernel reads.
  virtual HRESULT SetPixelShaderConstantBuffer(const BYTE* buffer, UINT32 size) = 0;
  virtual HRESULT SetPixelShader(REFIID shaderId, D2D1_PIXEL_OPTIONS options) = 0;
  virtual HRESULT SetInputDescription(UINT32 inputIndex, D2D1_INPUT_DESCRIPTION description) = 0;
};
struct ID2D1TransformGraph : IUnknown {
  static constexpr IID Iid{0x13d29038, 0xc3e6, 0x4034, {0x90, 0x81, 0x13, 0xb5, 0x3a, 0x41, 0x79, 0x92}};
  virtual UINT32 GetInputCount() = 0;
  virtual HRESULT SetSingleTransformNode(ID2D1TransformNode* node) = 0;
};
struct ID2D1EffectContext : IUnknown {
  static constexpr IID Iid{0x3d9f916b, 0x27dc, 0x4ad7, {0xb4, 0xf1, 0x64, 0x94, 0x53, 0x40, 0xf5, 0x63}};
  // A "pixel shader" here is a descriptor naming one of the CPU kernels
  // registered with D2DRegisterPixelKernel (see below).
  virtual HRESULT LoadPixelShader(REFIID shaderId, const BYTE* shaderBuffer, UINT32 shaderBufferCount) = 0;
};
struct ID2D1EffectImpl : IUnknown {
  static constexpr IID Iid{0xa248fd3f, 0x3e6c, 0x4e63, {0x9f, 0x03, 0x7f, 0x68, 0xec, 0xc9, 0x1d, 0xb9}};
  virtual HRESULT Initialize(ID2D1EffectContext* context, ID2D1TransformGraph* graph) = 0;
  virtual HRESULT PrepareForRender(D2D1_CHANGE_TYPE changeType) = 0;
  virtual HRESULT SetGraph(ID2D1TransformGraph* graph) = 0;
};

using PD2D1_EFFECT_FACTORY = HRESULT (*)(IUnknown** effectImpl);
using PD2D1_PROPERTY_SET_FUNCTION = HRESULT (*)(IUnknown* effect, const BYTE* data, UINT32 dataSize);
using PD2D1_PROPERTY_GET_FUNCTION = HRESULT (*)(const IUnknown* effect, BYTE* data, UINT32 dataSize, UINT32* actualSize);
// Ties a property named in the XML to accessors on the effect object. Both work on raw bytes with
// a size, which the accessor should check against the property's type.
struct D2D1_PROPERTY_BINDING {
  const wchar_t* propertyName;
  PD2D1_PROPERTY_SET_FUNCTION setFunction;
  PD2D1_PROPERTY_GET_FUNCTION getFunction;
};

// A CPU pixel kernel: one premultiplied RGBA float image in, one out, both over
// the same pixel rectangle (origin x0, y0 in image space); `constants` is the
// constant buffer the effect handed its draw info. The input covers what the
// transform asked for (MapOutputRectToInputRects), transparent outside the source.
struct D2DKernelImage {
  // Pixel (x, y) starts at float ((y - y0) * width + (x - x0)) * 4. With x0 = -2, y0 = 5 and width
  // = 10, pixel (0, 6) starts at float 48.
  int x0 = 0, y0 = 0, width = 0, height = 0;
  float* pixels = nullptr;  // width * height * 4, rows top to bottom
  const float* At(int x, int y) const;  // image coordinates; transparent outside
};
using D2DPixelKernel = void (*)(const D2DKernelImage& input, D2DKernelImage& output, const BYTE* constants,
                                UINT32 constantsSize);
// Registers a kernel under a name that shader descriptors refer to; a descriptor
// is the text "d2d-cpu-kernel <name>" (trailing white space allowed).
void D2DRegisterPixelKernel(const char* name, D2DPixelKernel kernel);

// ---- factory, device, context ----

struct ID2D1Device;
struct ID2D1DeviceContext;

struct ID2D1Factory : IUnknown {
  static constexpr IID Iid{0x06152247, 0x6f50, 0x465a, {0x92, 0x45, 0x11, 0x8b, 0xfd, 0x3b, 0x60, 0x07}};
  virtual HRESULT CreateRectangleGeometry(const D2D1_RECT_F* rect, ID2D1RectangleGeometry** geometry) = 0;
  // The source is required, while a null transform counts as the identity.
  virtual HRESULT CreateTransformedGeometry(ID2D1Geometry* source, const D2D1_MATRIX_3X2_F* transform,
                                            ID2D1TransformedGeometry** geometry) = 0;
  virtual HRESULT CreatePathGeometry(ID2D1PathGeometry1** geometry) = 0;
  // dashes is required for D2D1_DASH_STYLE_CUSTOM and refused for the other styles. The array is
  // copied.
  virtual HRESULT CreateStrokeStyle(const D2D1_STROKE_STYLE_PROPERTIES1* props, const FLOAT* dashes, UINT32 count,
                                    ID2D1StrokeStyle1** style) = 0;
  // The device on a graphics-layer device (its DXGI face or the ID3D11Device).
  virtual HRESULT CreateDevice(IUnknown* dxgiDevice, ID2D1Device** device) = 0;
  // Registers an effect from its XML description; the bindings name the XML's
  // custom properties. Registering an id again replaces the earlier entry.
  virtual HRESULT RegisterEffectFromString(REFIID classId, const wchar_t* propertyXml,
                                           const D2D1_PROPERTY_BINDING* bindings, UINT32 bindingsCount,
                                           PD2D1_EFFECT_FACTORY effectFactory) = 0;
  virtual HRESULT UnregisterEffect(REFIID classId) = 0;
};
using ID2D1Factory1 = ID2D1Factory;
using ID2D1Factory3 = ID2D1Factory;

struct ID2D1Device : ID2D1Resource {
  static constexpr IID Iid{0xa44472e1, 0x8dfb, 0x4e60, {0x84, 0x92, 0x6e, 0x28, 0x61, 0xc9, 0xca, 0x8b}};
  virtual HRESULT CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS options, ID2D1DeviceContext** context) = 0;
  // Marks the device lost (as after a graphics reset): every later EndDraw of
  // its contexts reports D2DERR_RECREATE_TARGET.
  virtual void MarkLost() = 0;
};
using ID2D1Device2 = ID2D1Device;

struct IDWriteTextLayout;
struct IDWriteTextFormat;

struct ID2D1DeviceContext : ID2D1Resource {
  static constexpr IID Iid{0xe8f7fe7a, 0x191c, 0x466d, {0xad, 0x95, 0x97, 0x56, 0x78, 0xbd, 0xa9, 0x98}};
  // Sides run from 1 to 16384 and the format must be BGRA8 or unknown. Without source pixels the
  // bitmap starts transparent.
  virtual HRESULT CreateBitmap(D2D1_SIZE_U size, const void* source, UINT32 pitch,
                               const D2D1_BITMAP_PROPERTIES1* props, ID2D1Bitmap1** bitmap) = 0;
  // A bitmap on a B8G8R8A8 texture of the device (passed as its texture; the
  // graphics layer has no separate surface object).
  virtual HRESULT CreateBitmapFromDxgiSurface(ID3D11Texture2D* surface, const D2D1_BITMAP_PROPERTIES1* props,
                                              ID2D1Bitmap1** bitmap) = 0;
  virtual HRESULT CreateSolidColorBrush(const D2D1_COLOR_F* color, const D2D1_BRUSH_PROPERTIES* props,
                                        ID2D1SolidColorBrush** brush) = 0;
  // Needs at least one stop and copies the array.
  virtual HRESULT CreateGradientStopCollection(const D2D1_GRADIENT_STOP* stops, UINT32 count, D2D1_GAMMA gamma,
                                               D2D1_EXTEND_MODE extend, ID2D1GradientStopCollection** stopsOut) = 0;
  // stops must be a collection made by this layer, because the brush reads the stop list directly
  // from the implementing class.
  virtual HRESULT CreateLinearGradientBrush(const D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES* lin,
                                            const D2D1_BRUSH_PROPERTIES* props, ID2D1GradientStopCollection* stops,
                                            ID2D1LinearGradientBrush** brush) = 0;
  // Without bitmapProps the brush clamps at the edges and filters linearly.
  virtual HRESULT CreateBitmapBrush(ID2D1Bitmap1* bitmap, const D2D1_BITMAP_BRUSH_PROPERTIES1* bitmapProps,
                                    const D2D1_BRUSH_PROPERTIES* props, ID2D1BitmapBrush1** brush) = 0;
  virtual HRESULT CreateEffect(REFIID effectId, ID2D1Effect** effect) = 0;

  // Uploads what was drawn on the previous target before switching. Null, or an image that is not
  // a bitmap, leaves the context with nothing to draw on.
  virtual void SetTarget(ID2D1Image* target) = 0;
  virtual void GetTarget(ID2D1Image** target) = 0;
  // Null resets to the identity. The transform stays in force across BeginDraw and EndDraw.
  virtual void SetTransform(const D2D1_MATRIX_3X2_F* transform) = 0;
  virtual void GetTransform(D2D1_MATRIX_3X2_F* transform) = 0;
  virtual void SetUnitMode(D2D1_UNIT_MODE mode) = 0;
  virtual D2D1_UNIT_MODE GetUnitMode() = 0;
  // Ignored unless both values are positive.
  virtual void SetDpi(FLOAT x, FLOAT y) = 0;
  virtual void GetDpi(FLOAT* x, FLOAT* y) = 0;
  virtual void SetAntialiasMode(D2D1_ANTIALIAS_MODE mode) = 0;
  virtual D2D1_ANTIALIAS_MODE GetAntialiasMode() = 0;
  virtual void GetDevice(ID2D1Device** device) = 0;

  // Draws are accepted just between BeginDraw and EndDraw; outside that span they record
  // D2DERR_WRONG_STATE and paint nothing.
  virtual void BeginDraw() = 0;
  // The first failure since BeginDraw (a draw without target, a lost device).
  virtual HRESULT EndDraw(D2D1_TAG* tag1 = nullptr, D2D1_TAG* tag2 = nullptr) = 0;
  // Uploads the target without ending the drawing. It returns the upload's result; errors from
  // earlier draws wait for EndDraw.
  virtual HRESULT Flush(D2D1_TAG* tag1 = nullptr, D2D1_TAG* tag2 = nullptr) = 0;
  // Replaces every pixel whatever the transform; a null colour means transparent.
  virtual void Clear(const D2D1_COLOR_F* color) = 0;
  virtual void FillRectangle(const D2D1_RECT_F* rect, ID2D1Brush* brush) = 0;
  virtual void DrawRectangle(const D2D1_RECT_F* rect, ID2D1Brush* brush, FLOAT width = 1.0f,
                             ID2D1StrokeStyle1* style = nullptr) = 0;
  virtual void DrawLine(D2D1_POINT_2F p0, D2D1_POINT_2F p1, ID2D1Brush* brush, FLOAT width = 1.0f,
                        ID2D1StrokeStyle1* style = nullptr) = 0;
  virtual void FillGeometry(ID2D1Geometry* geometry, ID2D1Brush* brush, ID2D1Brush* opacityBrush = nullptr) = 0;
  virtual void DrawGeometry(ID2D1Geometry* geometry, ID2D1Brush* brush, FLOAT width = 1.0f,
                            ID2D1StrokeStyle1* style = nullptr) = 0;
  // Without source the whole bitmap is used, and without dest it is drawn at the source
  // rectangle's own size from the origin. The transform applies to both cases.
  virtual void DrawBitmap(ID2D1Bitmap1* bitmap, const D2D1_RECT_F* dest = nullptr, FLOAT opacity = 1.0f,
                          D2D1_INTERPOLATION_MODE mode = D2D1_INTERPOLATION_MODE_LINEAR,
                          const D2D1_RECT_F* source = nullptr) = 0;
  // An image (bitmap or effect output) at the offset under the current
  // transform's translation, composited with the mode.
  virtual void DrawImage(ID2D1Image* image, const D2D1_POINT_2F* offset = nullptr,
                         const D2D1_RECT_F* source = nullptr,
                         D2D1_INTERPOLATION_MODE mode = D2D1_INTERPOLATION_MODE_LINEAR,
                         D2D1_COMPOSITE_MODE composite = D2D1_COMPOSITE_MODE_SOURCE_OVER) = 0;
  // DirectWrite's own painting of a layout with one brush (drawing effects
  // that are brushes colour their ranges).
  virtual void DrawTextLayout(D2D1_POINT_2F origin, IDWriteTextLayout* layout, ID2D1Brush* brush) = 0;
};
using ID2D1DeviceContext2 = ID2D1DeviceContext;
using ID2D1RenderTarget = ID2D1DeviceContext;

// iid may be ID2D1Factory's or IUnknown's; others give E_NOINTERFACE and a null result.
HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE type, REFIID iid, const D2D1_FACTORY_OPTIONS* options, void** factory);

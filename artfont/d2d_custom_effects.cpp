// The three custom effects: registration texts, property bindings, the two
// interface faces, and the CPU kernels their shader files name.
#include "artfont/d2d_custom_effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "artfont/art_canvas.h"
#include "platform/core/text.h"

namespace {

constexpr float kDegToRad = 0.017453292f;

// ---------------------------------------------------------------- registration texts

const wchar_t* const kCrossXml = LR"(<?xml version='1.0'?>
<Effect>
  <Property name='DisplayName' type='string' value='Cross'/>
  <Property name='Author' type='string' value='VorelPlayer'/>
  <Property name='Category' type='string' value='Stylize'/>
  <Property name='Description' type='string' value='Adds a Cross effect that can not be animated'/>
  <Inputs>
    <Input name='Source'/>
  </Inputs>
  <Property name='Frequency' type='float'>
    <Property name='DisplayName' type='string' value='Frequency'/>
    <Property name='Min' type='float' value='0.0'/>
    <Property name='Max' type='float' value='1000.0'/>
    <Property name='Default' type='float' value='0.0'/>
  </Property>
  <Property name='Phase' type='float'>
    <Property name='DisplayName' type='string' value='Phase'/>
    <Property name='Min' type='float' value='-100.0'/>
    <Property name='Max' type='float' value='100.0'/>
    <Property name='Default' type='float' value='0.0'/>
  </Property>
  <Property name='Amplitude' type='float'>
    <Property name='DisplayName' type='string' value='Amplitude'/>
    <Property name='Min' type='float' value='0.0001'/>
    <Property name='Max' type='float' value='1000.0'/>
    <Property name='Default' type='float' value='0.0'/>
  </Property>
  <Property name='Spread' type='float'>
    <Property name='DisplayName' type='string' value='Spread'/>
    <Property name='Min' type='float' value='0.0001'/>
    <Property name='Max' type='float' value='1000.0'/>
    <Property name='Default' type='float' value='0.0'/>
  </Property>
  <Property name='Center' type='vector2'>
    <Property name='DisplayName' type='string' value='Center'/>
    <Property name='Min' type='vector2' value='(-2000.0, -2000.0)'/>
    <Property name='Max' type='vector2' value='(2000.0, 2000.0)'/>
    <Property name='Default' type='vector2' value='(0.0, 0.0)'/>
  </Property>
</Effect>)";

// The names here must match those in kTestBindings, which is how Direct2D pairs a property with
// its functions. Min and Max are descriptive metadata; the limits that count are those in the
// setters, such as -360 to 360 for Azimuth.
const wchar_t* const kTestXml = LR"(<?xml version='1.0'?>
<Effect>
  <Property name='DisplayName' type='string' value='Test'/>
  <Property name='Author' type='string' value='VorelPlayer'/>
  <Property name='Category' type='string' value='Stylize'/>
  <Property name='Description' type='string' value='Adds a Test effect that can not be animated'/>
  <Inputs>
    <Input name='Source'/>
  </Inputs>
  <Property name='Azimuth' type='float'>
    <Property name='DisplayName' type='string' value='Azimuth'/>
    <Property name='Min' type='float' value='0.0'/>
    <Property name='Max' type='float' value='1000.0'/>
    <Property name='Default' type='float' value='0.0'/>
  </Property>
  <Property name='Distance' type='int32'>
    <Property name='DisplayName' type='string' value='Distance'/>
    <Property name='Min' type='int32' value='0'/>
    <Property name='Max' type='int32' value='100'/>
    <Property name='Default' type='int32' value='3'/>
  </Property>
  <Property name='Amplitude' type='float'>
    <Property name='DisplayName' type='string' value='Amplitude'/>
    <Property name='Min' type='float' value='0.0001'/>
    <Property name='Max' type='float' value='1000.0'/>
    <Property name='Default' type='float' value='0.0'/>
  </Property>
  <Property name='Spread' type='float'>
    <Property name='DisplayName' type='string' value='Spread'/>
    <Property name='Min' type='float' value='0.0001'/>
    <Property name='Max' type='float' value='1000.0'/>
    <Property name='Default' type='float' value='0.0'/>
  </Property>
  <Property name='Center' type='vector2'>
    <Property name='DisplayName' type='string' value='Center'/>
    <Property name='Min' type='vector2' value='(-2000.0, -2000.0)'/>
    <Property name='Max' type='vector2' value='(2000.0, 2000.0)'/>
    <Property name='Default' type='vector2' value='(0.0, 0.0)'/>
  </Property>
</Effect>)";

// The order of the properties fixes their indexes: Azimuth 0, Distance 1, Amplitude 2, Spread 3,
// Color0 4, Color1 5. CD2DCanvas sets 0, 3, 4 and 5 by number, so moving or inserting an entry
// would send its values to the wrong fields.
const wchar_t* const kColorTemplateXml = LR"(<?xml version='1.0'?>
<Effect>
  <Property name='DisplayName' type='string' value='Test'/>
  <Property name='Author' type='string' value='VorelPlayer'/>
  <Property name='Category' type='string' value='Stylize'/>
  <Property name='Description' type='string' value='Adds a Test effect that can not be animated'/>
  <Inputs>
    <Input name='Source'/>
  </Inputs>
  <Property name='Azimuth' type='float'>
    <Property name='DisplayName' type='string' value='Azimuth'/>
    <Property name='Min' type='float' value='0.0'/>
    <Property name='Max' type='float' value='1000.0'/>
    <Property name='Default' type='float' value='0.0'/>
  </Property>
  <Property name='Distance' type='float'>
    <Property name='DisplayName' type='string' value='Distance'/>
    <Property name='Min' type='float' value='00.0'/>
    <Property name='Max' type='float' value='100.0'/>
    <Property name='Default' type='float' value='3.0'/>
  </Property>
  <Property name='Amplitude' type='float'>
    <Property name='DisplayName' type='string' value='Amplitude'/>
    <Property name='Min' type='float' value='0.0001'/>
    <Property name='Max' type='float' value='1000.0'/>
    <Property name='Default' type='float' value='0.0'/>
  </Property>
  <Property name='Spread' type='float'>
    <Property name='DisplayName' type='string' value='RMul'/>
    <Property name='Min' type='float' value='-2.0'/>
    <Property name='Max' type='float' value='2.0'/>
    <Property name='Default' type='float' value='0.0'/>
  </Property>
  <Property name='Color0' type='vector4'>
    <Property name='DisplayName' type='string' value='Color0'/>
    <Property name='Min' type='vector4' value='(0.0,0.0,0.0,0.0)'/>
    <Property name='Max' type='vector4' value='(1.0,1.0,1.0,1.0)'/>
    <Property name='Default' type='vector4' value='(1.0,1.0,1.0,1.0)'/>
  </Property>
  <Property name='Color1' type='vector4'>
    <Property name='DisplayName' type='string' value='Color1'/>
    <Property name='Min' type='vector4' value='(0.0,0.0,0.0,0.0)'/>
    <Property name='Max' type='vector4' value='(1.0,1.0,1.0,1.0)'/>
    <Property name='Default' type='vector4' value='(1.0,1.0,1.0,1.0)'/>
  </Property>
</Effect>)";

// ---------------------------------------------------------------- binding helpers

template <class E>
E* Self(IUnknown* u) {
  // An effect has two bases that both lead to IUnknown, so the cast has to go back through the one
  // used to hand the object out. CreateEffect returns the ID2D1EffectImpl face; going through the
  // transform face would give a wrong address.
  return static_cast<E*>(static_cast<ID2D1EffectImpl*>(u));
}
template <class E>
const E* Self(const IUnknown* u) {
  return static_cast<const E*>(static_cast<const ID2D1EffectImpl*>(u));
}

// Follows Direct2D's getter convention: the needed size is reported first, and a call without a
// buffer succeeds as a size query. A buffer that is too small fails with nothing copied, and a
// larger one receives just n bytes.
HRESULT Give(const void* value, UINT32 n, BYTE* data, UINT32 size, UINT32* actual) {
  if (actual) *actual = n;
  if (!data || size == 0) return S_OK;
  if (size < n) return E_NOT_SUFFICIENT_BUFFER;
  std::memcpy(data, value, n);
  return S_OK;
}
// Accepts exactly four bytes and leaves v untouched otherwise. The copy avoids reading a float
// through a byte pointer that may not be aligned.
bool TakeFloat(const BYTE* data, UINT32 size, float& v) {
  if (!data || size != 4) return false;
  std::memcpy(&v, data, 4);
  return true;
}
// std::clamp would hand NaN back unchanged, because its comparisons with NaN are false. Here NaN
// becomes the lower limit, so it cannot reach the shader constants.
float Clamp(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// A float member with its clamp; `push` hands the block over at once.
template <class E, class B, float B::*M>
HRESULT SetClamped(IUnknown* u, const BYTE* d, UINT32 n, float lo, float hi, bool push) {
  float v;
  // A value of the wrong size is refused before the block is touched, so the previous setting
  // stays in force.
  if (!TakeFloat(d, n, v)) return E_INVALIDARG;
  E* e = Self<E>(u);
  e->block.*M = Clamp(v, lo, hi);
  // Without push the new value waits in the block until PrepareForRender sends the whole block, so
  // it still takes effect at the next draw.
  return push ? e->PushConstants() : S_OK;
}
template <class E, class B, float B::*M>
HRESULT GetFloat(const IUnknown* u, BYTE* d, UINT32 n, UINT32* actual) {
  const float v = Self<E>(u)->block.*M;
  return Give(&v, 4, d, n, actual);
}
template <class E, std::size_t Off, UINT32 N>
HRESULT SetRaw(IUnknown* u, const BYTE* d, UINT32 n) {
  if (!d || n != N) return E_INVALIDARG;
  // Copies N bytes at a byte offset in the constant block with no limits applied. Fields set
  // together must therefore lie next to each other: "Center" writes eight bytes starting at
  // centerX. The new bytes go to the shader with the next push.
  std::memcpy(reinterpret_cast<BYTE*>(&Self<E>(u)->block) + Off, d, N);
  return S_OK;
}
template <class E, std::size_t Off, UINT32 N>
HRESULT GetRaw(const IUnknown* u, BYTE* d, UINT32 n, UINT32* actual) {
  return Give(reinterpret_cast<const BYTE*>(&Self<E>(u)->block) + Off, N, d, n, actual);
}

using Cross = CEffectCross;
using CrossB = CEffectCross::Block;
using Test = CEffectTest;
using TestB = CEffectTest::Block;
using Tpl = CEffectColorTemplate;
using TplB = CEffectColorTemplate::Block;

// The names must match kCrossXml. The lambdas exist to carry each property's limits, and having no
// captures they convert to the plain function pointers the table needs. An Amplitude or Spread of
// 0 is stored as 0.0001.
const D2D1_PROPERTY_BINDING kCrossBindings[] = {
    {L"Frequency", [](IUnknown* u, const BYTE* d, UINT32 n) { return SetClamped<Cross, CrossB, &CrossB::frequency>(u, d, n, 0, 1000, true); },
     GetFloat<Cross, CrossB, &CrossB::frequency>},
    {L"Phase", [](IUnknown* u, const BYTE* d, UINT32 n) { return SetClamped<Cross, CrossB, &CrossB::phase>(u, d, n, -100, 100, false); },
     GetFloat<Cross, CrossB, &CrossB::phase>},
    {L"Amplitude", [](IUnknown* u, const BYTE* d, UINT32 n) { return SetClamped<Cross, CrossB, &CrossB::amplitude>(u, d, n, 0.0001f, 1000, false); },
     GetFloat<Cross, CrossB, &CrossB::amplitude>},
    {L"Spread", [](IUnknown* u, const BYTE* d, UINT32 n) { return SetClamped<Cross, CrossB, &CrossB::spread>(u, d, n, 0.0001f, 1000, false); },
     GetFloat<Cross, CrossB, &CrossB::spread>},
    {L"Center", SetRaw<Cross, offsetof(CrossB, centerX), 8>, GetRaw<Cross, offsetof(CrossB, centerX), 8>},
};

HRESULT SetTestAzimuth(IUnknown* u, const BYTE* d, UINT32 n) {
  float v;
  if (!TakeFloat(d, n, v)) return E_INVALIDARG;
  Test* e = Self<Test>(u);
  // Takes degrees and stores radians, so 90 becomes about 1.5708. The limits apply to the degrees,
  // before the conversion, and the shared float getter returns the stored radians.
  e->block.azimuth = Clamp(v, -360, 360) * kDegToRad;
  return e->PushConstants();
}
HRESULT SetTestDistance(IUnknown* u, const BYTE* d, UINT32 n) {
  float v;
  if (!TakeFloat(d, n, v)) return E_INVALIDARG;  // the 4 bytes are read as a float
  // Limits the value before the conversion to an integer, which would be undefined for NaN or a
  // float out of range. The fraction is cut towards zero: 3.7 gives 3 and -3.7 gives -3, while NaN
  // gives -100.
  Self<Test>(u)->block.distance = std::int32_t(std::trunc(Clamp(v, -100, 100)));
  return S_OK;
}
HRESULT GetTestDistance(const IUnknown* u, BYTE* d, UINT32 n, UINT32* actual) {
  // The block holds an integer, but the setter takes a float, so the value is converted back to
  // give both directions the same type.
  const float v = float(Self<Test>(u)->block.distance);
  return Give(&v, 4, d, n, actual);
}

const D2D1_PROPERTY_BINDING kTestBindings[] = {
    {L"Azimuth", SetTestAzimuth, GetFloat<Test, TestB, &TestB::azimuth>},
    {L"Distance", SetTestDistance, GetTestDistance},
    {L"Amplitude", [](IUnknown* u, const BYTE* d, UINT32 n) { return SetClamped<Test, TestB, &TestB::amplitude>(u, d, n, 0.0001f, 1000, false); },
     GetFloat<Test, TestB, &TestB::amplitude>},
    {L"Spread", [](IUnknown* u, const BYTE* d, UINT32 n) { return SetClamped<Test, TestB, &TestB::spread>(u, d, n, 0.0001f, 1000, false); },
     GetFloat<Test, TestB, &TestB::spread>},
    {L"Center", SetRaw<Test, offsetof(TestB, centerX), 8>, GetRaw<Test, offsetof(TestB, centerX), 8>},
};

// Stores the four bytes as they come, without limits or a float conversion, and sends the block at
// once. The colour kernel tests this number for 2.
HRESULT SetTemplateNumber(IUnknown* u, const BYTE* d, UINT32 n) {
  if (!d || n != 4) return E_INVALIDARG;
  Tpl* e = Self<Tpl>(u);
  std::memcpy(&e->block.templateNumber, d, 4);
  return e->PushConstants();
}

// "Azimuth" carries the template number here, not an angle. Spread allows -10 to 10, which leaves
// room for the canvas's sums such as 2 * 0.5 + 2 = 3. The two colours are stored as four raw
// floats each.
const D2D1_PROPERTY_BINDING kTemplateBindings[] = {
    {L"Azimuth", SetTemplateNumber, GetRaw<Tpl, offsetof(TplB, templateNumber), 4>},
    {L"Distance", [](IUnknown* u, const BYTE* d, UINT32 n) { return SetClamped<Tpl, TplB, &TplB::distance>(u, d, n, -100, 100, false); },
     GetFloat<Tpl, TplB, &TplB::distance>},
    {L"Amplitude", [](IUnknown* u, const BYTE* d, UINT32 n) { return SetClamped<Tpl, TplB, &TplB::amplitude>(u, d, n, 0.0001f, 1000, false); },
     GetFloat<Tpl, TplB, &TplB::amplitude>},
    {L"Spread", [](IUnknown* u, const BYTE* d, UINT32 n) { return SetClamped<Tpl, TplB, &TplB::spread>(u, d, n, -10, 10, false); },
     GetFloat<Tpl, TplB, &TplB::spread>},
    {L"Color0", SetRaw<Tpl, offsetof(TplB, color0), 16>, GetRaw<Tpl, offsetof(TplB, color0), 16>},
    {L"Color1", SetRaw<Tpl, offsetof(TplB, color1), 16>, GetRaw<Tpl, offsetof(TplB, color1), 16>},
};

// ---------------------------------------------------------------- the two faces, shared

HRESULT FaceQuery(ID2D1EffectImpl* effect, ID2D1DrawTransform* transform, REFIID iid, void** out) {
  // One object answers for both faces and they share one reference count. IUnknown always yields
  // the effect face, because COM requires the same IUnknown pointer whichever face is asked. An
  // unknown interface leaves *out null and adds no reference.
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == ID2D1EffectImpl::Iid || iid == IUnknown::Iid)
    *out = effect;
  else if (iid == ID2D1DrawTransform::Iid || iid == ID2D1Transform::Iid || iid == ID2D1TransformNode::Iid)
    *out = transform;
  else
    return E_NOINTERFACE;
  static_cast<IUnknown*>(effect)->AddRef();
  return S_OK;
}

// Reads the shader file into a temporary buffer and registers it under the given id. The buffer is
// freed whether or not the load succeeds, and the load's own result is returned.
HRESULT LoadShader(ID2D1EffectContext* context, const GUID& id, const wchar_t* path) {
  if (!context) return E_INVALIDARG;
  std::uint32_t size = 0;
  std::uint8_t* bytes = ReadEngineFile(path, &size);
  // A missing shader file fails the effect: no empty shader is loaded.
  if (!bytes) return HR_FILE_NOT_FOUND;
  HRESULT hr = context->LoadPixelShader(id, bytes, size);
  delete[] bytes;
  return hr;
}

// Tells Direct2D which input area is needed for an output area, growing it by widen on each side.
// With widen 5, the rectangle (0, 0, 100, 50) asks for (-5, -5, 105, 55). These effects have one
// input, so another count is refused.
HRESULT SameRect(const D2D1_RECT_L* in, D2D1_RECT_L* out, UINT32 count, int widen) {
  if (count != 1) return E_INVALIDARG;
  if (!in || !out) return E_POINTER;
  *out = {in->left - widen, in->top - widen, in->right + widen, in->bottom + widen};
  return S_OK;
}
// The output covers the same area as the input. The empty opaque rectangle claims no area as fully
// opaque, so Direct2D keeps blending what lies below.
HRESULT InputToOutput(const D2D1_RECT_L* in, UINT32 count, D2D1_RECT_L* out, D2D1_RECT_L* opaque) {
  if (count != 1) return E_INVALIDARG;
  if (!in || !out || !opaque) return E_POINTER;
  *out = *in;
  *opaque = {0, 0, 0, 0};
  return S_OK;
}
// Loads the effect's shader and makes the effect's transform face the graph's only node.
HRESULT InitSingleNode(ID2D1EffectContext* context, ID2D1TransformGraph* graph, const GUID& id, const wchar_t* path,
                       ID2D1DrawTransform* node) {
  // The shader comes first, so a missing or unreadable file leaves the graph untouched and its
  // error is what Direct2D receives.
  HRESULT hr = LoadShader(context, id, path);
  if (FAILED(hr)) return hr;
  if (!graph) return E_INVALIDARG;
  return graph->SetSingleTransformNode(node);
}
HRESULT SameInvalidRect(D2D1_RECT_L in, D2D1_RECT_L* out) {
  if (!out) return E_POINTER;
  *out = in;
  return S_OK;
}
HRESULT GiveConstants(ID2D1DrawInfo* info, const void* block, UINT32 size) {
  // Properties may be set before Direct2D has supplied the draw info. That counts as success,
  // since the value stays in the block and PrepareForRender sends it later.
  if (!info) return S_OK;
  return info->SetPixelShaderConstantBuffer(static_cast<const BYTE*>(block), size);
}
template <class E>
ULONG DropRef(E* effect, std::atomic<ULONG>& refs) {
  // The new count is kept in a local because refs lives inside the effect and is gone after the
  // delete.
  const ULONG n = --refs;
  if (n == 0) delete effect;
  return n;
}
template <class E>
HRESULT CreateEffect(IUnknown** effect) {
  if (!effect) return E_POINTER;
  *effect = static_cast<ID2D1EffectImpl*>(new E());
  return S_OK;
}
template <std::size_t N>
const D2D1_PROPERTY_BINDING* BindingList(const D2D1_PROPERTY_BINDING (&bindings)[N], UINT32* n) {
  if (n) *n = UINT32(N);
  return bindings;
}
template <std::size_t N>
HRESULT RegisterEffect(ID2D1Factory* f, const CLSID& id, const wchar_t* xml,
                       const D2D1_PROPERTY_BINDING (&bindings)[N], PD2D1_EFFECT_FACTORY create) {
  // The count comes from the array's type, so adding a binding to a table needs no second number
  // to be updated.
  return f->RegisterEffectFromString(id, xml, bindings, UINT32(N), create);
}
HRESULT HoldDrawInfo(ID2D1DrawInfo*& held, ID2D1DrawInfo* info, const GUID& shader) {
  // The new object gains its reference before the old one is released, so being handed the same
  // pointer twice cannot destroy it in between. A null info drops the held one and fails with
  // E_INVALIDARG.
  if (info) info->AddRef();
  if (held) held->Release();
  held = info;
  if (!held) return E_INVALIDARG;
  held->SetPixelShader(shader, D2D1_PIXEL_OPTIONS_NONE);
  // Describes input 0 as linearly filtered with one level of detail.
  return held->SetInputDescription(0, {D2D1_FILTER_MIN_MAG_MIP_LINEAR, 1});
}

// ---------------------------------------------------------------- CPU kernels

void CrossKernel(const D2DKernelImage& in, D2DKernelImage& out, const BYTE* c, UINT32 n) {
  CrossB b;
  // The smaller of the two sizes keeps the copy inside both the caller's buffer and the local
  // block.
  std::memcpy(&b, c, std::min<std::size_t>(n, sizeof b));
  // Bands along x and y through the centre: cos waves of the frequency (per
  // 100 pixels) and phase, sharpened by the spread; the amplitude is their depth.
  const double f = b.frequency / 100.0, depth = std::clamp(b.amplitude, 0.0f, 1.0f);
  // The spread is an exponent, so a larger one narrows the bright bands: a wave value of 0.5 stays
  // 0.5 with exponent 1 and falls to 0.0625 with exponent 4. The lower limit keeps the exponent
  // positive.
  const double sharp = std::max(0.0001f, b.spread);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Positions are in the whole image's coordinates, not the output block's, so the bands line
      // up when an image is rendered in several pieces.
      const int px = out.x0 + x, py = out.y0 + y;
      // Frequency 10 makes f 0.1, a wave every 10 pixels. With phase 0 the factor is 1 at the
      // centre and 0 five pixels away. The phase counts whole turns, so 0.5 swaps the bright and
      // dark places.
      const double bx = std::pow(0.5 + 0.5 * std::cos(2 * M_PI * (f * (px - b.centerX) + b.phase)), sharp);
      const double by = std::pow(0.5 + 0.5 * std::cos(2 * M_PI * (f * (py - b.centerY) + b.phase)), sharp);
      // The brighter of the two directions wins, so a pixel in either band keeps its brightness
      // and the bands form a cross. Where both are 0 the factor is 1 - depth: 0.6 for an amplitude
      // of 0.4, and nothing remains for 1 or more.
      const double k = 1 - depth * (1 - std::max(bx, by));
      const float* p = in.At(px, py);
      float* o = out.pixels + (std::size_t(y) * out.width + x) * 4;
      // Colour and alpha are scaled by the same factor, which keeps premultiplied pixels
      // consistent.
      for (int q = 0; q < 4; ++q) o[q] = float(p[q] * k);
    }
}

void ShadowKernel(const D2DKernelImage& in, D2DKernelImage& out, const BYTE* c, UINT32 n) {
  TestB b;
  std::memcpy(&b, c, std::min<std::size_t>(n, sizeof b));
  // The alpha moved by Distance along Azimuth, softened over Amplitude pixels.
  const int dx = int(std::lround(std::cos(b.azimuth) * b.distance));
  // The offset is rounded to whole pixels. With a distance of 10 at 225 degrees both parts are
  // -7.07, giving -7 and -7, which is up and to the left as y grows downwards.
  const int dy = int(std::lround(std::sin(b.azimuth) * b.distance));
  // Rounds the amplitude to the nearest whole radius, so 2.4 gives 2 and 2.5 gives 3.
  // MapOutputRectToInputRects uses the same rounding and must stay in step, because it requests
  // the margin this loop reads.
  const int r = std::max(0, int(std::floor(b.amplitude + 0.5f)));
  const float strength = b.spread > 0 ? b.spread : 1.0f;
  // Each output pixel averages a square of 2r + 1 by 2r + 1 input pixels: radius 2 means 25
  // samples and a factor of 0.04. The cost per pixel grows with the square of the radius.
  const float inv = 1.0f / float((2 * r + 1) * (2 * r + 1));
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Subtracting the offset when reading moves the result forward: with dx 10, output column 50
      // reads around input column 40.
      const int px = out.x0 + x - dx, py = out.y0 + y - dy;
      float a = 0;
      for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i) a += in.At(px + i, py + j)[3];
      float* o = out.pixels + (std::size_t(y) * out.width + x) * 4;
      o[0] = o[1] = o[2] = 0;
      // Colour stays black and just the alpha carries the shadow. A strength above 1 thickens the
      // soft edge, and the limit of 1 keeps the alpha valid where the average is already high.
      o[3] = std::min(1.0f, a * inv * strength);
    }
}

void ColorTemplateKernel(const D2DKernelImage& in, D2DKernelImage& out, const BYTE* c, UINT32 n) {
  TplB b;
  std::memcpy(&b, c, std::min<std::size_t>(n, sizeof b));
  // Luminance, scaled by Spread (0 counts as 1), picks a colour between
  // Color0 and Color1; template 2 runs the other way.
  const float mul = b.spread != 0 ? b.spread : 1.0f;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const float* p = in.At(out.x0 + x, out.y0 + y);
      float* o = out.pixels + (std::size_t(y) * out.width + x) * 4;
      // A fully transparent pixel has no colour to judge, and the division by alpha below would
      // fail on it, so it is written as empty.
      if (p[3] <= 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      // The input is premultiplied, so dividing the weighted sum by alpha recovers the luminance
      // of the real colour: grey stored as 0.25 at alpha 0.5 counts as 0.5.
      const float l = (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / p[3];
      // With a multiplier of 3, a luminance of 0.2 gives 0.6, and anything from one third upwards
      // reaches 1. A negative multiplier gives 0 for any positive luminance.
      float t = std::clamp(l * mul, 0.0f, 1.0f);
      if (b.templateNumber == 2) t = 1 - t;
      float col[4];
      for (int q = 0; q < 4; ++q) col[q] = b.color0[q] + (b.color1[q] - b.color0[q]) * t;
      const float a = std::clamp(p[3] * col[3], 0.0f, 1.0f);
      // The blended colour is straight, so it is limited and multiplied by the new alpha to return
      // to premultiplied form. That alpha is the source's times the template colour's, so
      // transparent edges of the image survive.
      for (int q = 0; q < 3; ++q) o[q] = std::clamp(col[q], 0.0f, 1.0f) * a;
      o[3] = a;
    }
}

}  // namespace

// ---------------------------------------------------------------- ReadEngineFile

std::uint8_t* ReadEngineFile(const wchar_t* path, std::uint32_t* size) {
  // The size is cleared first, so each failing path leaves 0 beside the null result. On success
  // the buffer comes from new[] and belongs to the caller, who frees it with delete[], as
  // LoadShader does.
  if (size) *size = 0;
  irr::io::IFileSystem* fs = ArtCanvasGlobals::fileSystem;
  if (!path || !fs) return nullptr;
  irr::io::IReadFile* file = fs->createAndOpenFile(irr::io::path(vp::WideToUtf8(path).c_str()));
  if (!file) return nullptr;
  const long n = file->getSize();
  std::uint8_t* buffer = nullptr;
  // An empty file, a failed size query and anything from 1 GiB upwards give null. The upper limit
  // also keeps the length within the 32-bit types used for reading.
  if (n > 0 && n < (1l << 30)) {
    buffer = new std::uint8_t[std::size_t(n)];
    // A short read counts as a failure, so a caller does not receive a buffer whose tail was left
    // unfilled.
    if (file->read(buffer, irr::u32(n)) != irr::s32(n)) {
      delete[] buffer;
      buffer = nullptr;
    } else if (size) {
      *size = std::uint32_t(n);
    }
  }
  // Irrlicht hands back a file from a create call with a reference the caller owns. It is dropped
  // here on each path that opened the file, whether or not the read worked.
  file->drop();
  return buffer;
}

// ---------------------------------------------------------------- CCustomEffect

CCustomEffect::CCustomEffect(const GUID& shaderId, const wchar_t* shaderPath, void* constants,
                             std::uint32_t constantsSize)
    : shaderId_(shaderId), constants_(constants), constantsSize_(constantsSize) {
  // wcsncpy writes no terminator when the source fills the limit, so the last slot is set by hand.
  // A longer path is cut to 259 characters.
  std::wcsncpy(shaderPath_, shaderPath, 259);
  shaderPath_[259] = 0;
}
CCustomEffect::~CCustomEffect() {
  // Gives back the reference taken by HoldDrawInfo; it is null when Direct2D did not supply one.
  if (drawInfo_) drawInfo_->Release();
}
HRESULT CCustomEffect::QueryInterface(REFIID iid, void** out) {
  // The same object is passed twice, and the parameter types select its two base faces, which have
  // different addresses.
  return FaceQuery(this, this, iid, out);
}
ULONG CCustomEffect::AddRef() { return ++refs_; }
ULONG CCustomEffect::Release() { return DropRef(this, refs_); }
HRESULT CCustomEffect::Initialize(ID2D1EffectContext* context, ID2D1TransformGraph* graph) {
  return InitSingleNode(context, graph, shaderId_, shaderPath_, this);
}
// Sends the complete block before rendering. This is what makes the properties whose setters do
// not push take effect.
HRESULT CCustomEffect::PrepareForRender(D2D1_CHANGE_TYPE) { return PushConstants(); }
HRESULT CCustomEffect::PushConstants() { return GiveConstants(drawInfo_, constants_, constantsSize_); }
// Direct2D calls this for effects with a variable number of inputs. This one has a single fixed
// input, and its graph is set in Initialize.
HRESULT CCustomEffect::SetGraph(ID2D1TransformGraph*) { return E_NOTIMPL; }
HRESULT CCustomEffect::MapOutputRectToInputRects(const D2D1_RECT_L* output, D2D1_RECT_L* inputs, UINT32 count) {
  // No widening, because each output pixel depends on the input pixel at the same place.
  return SameRect(output, inputs, count, 0);
}
HRESULT CCustomEffect::MapInputRectsToOutputRect(const D2D1_RECT_L* inputs, const D2D1_RECT_L*, UINT32 count,
                                                 D2D1_RECT_L* output, D2D1_RECT_L* opaqueOutput) {
  return InputToOutput(inputs, count, output, opaqueOutput);
}
HRESULT CCustomEffect::MapInvalidRect(UINT32, D2D1_RECT_L invalidInput, D2D1_RECT_L* invalidOutput) {
  return SameInvalidRect(invalidInput, invalidOutput);
}
HRESULT CCustomEffect::SetDrawInfo(ID2D1DrawInfo* info) { return HoldDrawInfo(drawInfo_, info, shaderId_); }

// The base class is constructed before block, so it may store this address but must not read or
// write through it in its constructor. The block lives as long as the effect, so the pointer stays
// valid for later pushes.
CEffectCross::CEffectCross() : CCustomEffect(GUID_CrossPixelShader, L"res/d2eCross.cso", &block, sizeof(Block)) {}
HRESULT CEffectCross::Create(IUnknown** effect) { return CreateEffect<CEffectCross>(effect); }
HRESULT CEffectCross::Register(ID2D1Factory* f) {
  return RegisterEffect(f, CLSID_CustomCrossEffect, kCrossXml, kCrossBindings, Create);
}

CEffectColorTemplate::CEffectColorTemplate()
    : CCustomEffect(GUID_ColorTemplatePixelShader, L"res/d2eColorTemplate.cso", &block, sizeof(Block)) {}
HRESULT CEffectColorTemplate::Create(IUnknown** effect) { return CreateEffect<CEffectColorTemplate>(effect); }
HRESULT CEffectColorTemplate::Register(ID2D1Factory* f) {
  // The registration text shares its display name with the one in kTestXml. The class id is what
  // tells the effects apart, so effects are created by id.
  return RegisterEffect(f, CLSID_CustomColorTemplateEffect, kColorTemplateXml, kTemplateBindings, Create);
}

// ---------------------------------------------------------------- CEffectTest

CEffectTest::~CEffectTest() {
  // This class keeps its own draw info and reference count beside CCustomEffect and relies on the
  // same helper functions, so a change to the helpers affects both.
  if (drawInfo_) drawInfo_->Release();
}
HRESULT CEffectTest::QueryInterface(REFIID iid, void** out) { return FaceQuery(this, this, iid, out); }
ULONG CEffectTest::AddRef() { return ++refs_; }
ULONG CEffectTest::Release() { return DropRef(this, refs_); }
HRESULT CEffectTest::Initialize(ID2D1EffectContext* context, ID2D1TransformGraph* graph) {
  return InitSingleNode(context, graph, GUID_TestPixelShader, L"res/d2eshadow.cso", this);
}
HRESULT CEffectTest::PrepareForRender(D2D1_CHANGE_TYPE) { return PushConstants(); }
HRESULT CEffectTest::PushConstants() { return GiveConstants(drawInfo_, &block, sizeof block); }
HRESULT CEffectTest::SetGraph(ID2D1TransformGraph*) { return E_NOTIMPL; }
HRESULT CEffectTest::MapOutputRectToInputRects(const D2D1_RECT_L* output, D2D1_RECT_L* inputs, UINT32 count) {
  // The blur reads neighbours on each side, so the requested input grows by the rounded amplitude:
  // 2.4 asks for 2 more pixels per side. Without this margin, the samples near an area's edge
  // would be missing from the input.
  return SameRect(output, inputs, count, int(std::floor(block.amplitude + 0.5f)));
}
HRESULT CEffectTest::MapInputRectsToOutputRect(const D2D1_RECT_L* inputs, const D2D1_RECT_L*, UINT32 count,
                                               D2D1_RECT_L* output, D2D1_RECT_L* opaqueOutput) {
  return InputToOutput(inputs, count, output, opaqueOutput);
}
HRESULT CEffectTest::MapInvalidRect(UINT32, D2D1_RECT_L invalidInput, D2D1_RECT_L* invalidOutput) {
  return SameInvalidRect(invalidInput, invalidOutput);
}
HRESULT CEffectTest::SetDrawInfo(ID2D1DrawInfo* info) { return HoldDrawInfo(drawInfo_, info, GUID_TestPixelShader); }
HRESULT CEffectTest::Create(IUnknown** effect) { return CreateEffect<CEffectTest>(effect); }
HRESULT CEffectTest::Register(ID2D1Factory* f) {
  return RegisterEffect(f, CLSID_CustomTestEffect, kTestXml, kTestBindings, Create);
}

const D2D1_PROPERTY_BINDING* CEffectCross::Bindings(UINT32* n) { return BindingList(kCrossBindings, n); }
const D2D1_PROPERTY_BINDING* CEffectTest::Bindings(UINT32* n) { return BindingList(kTestBindings, n); }
const D2D1_PROPERTY_BINDING* CEffectColorTemplate::Bindings(UINT32* n) { return BindingList(kTemplateBindings, n); }

void RegisterArtEffectKernels() {
  // The kernel table is shared by the process, while effects are registered per factory. The flag
  // lets RegisterArtEffects run again for another factory without adding the kernels twice, and
  // call_once makes simultaneous first calls wait for one another.
  static std::once_flag once;
  std::call_once(once, [] {
    D2DRegisterPixelKernel("vp.cross", CrossKernel);
    D2DRegisterPixelKernel("vp.shadow", ShadowKernel);
    D2DRegisterPixelKernel("vp.colortemplate", ColorTemplateKernel);
  });
}

HRESULT RegisterArtEffects(ID2D1Factory* factory) {
  if (!factory) return E_INVALIDARG;
  // The kernels go in before the effects, so they are available by the time an effect can be
  // created.
  RegisterArtEffectKernels();
  HRESULT hr = CEffectCross::Register(factory);
  // Registration stops at the first failure and returns that error. Effects registered before it
  // stay registered with the factory.
  if (SUCCEEDED(hr)) hr = CEffectTest::Register(factory);
  if (SUCCEEDED(hr)) hr = CEffectColorTemplate::Register(factory);
  return hr;
}

// The driver's renderers and draw paths on EGL surfaceless: frames read back
// and compared with a CPU reference (within 1/255), and a recording context
// that counts what the small-buffer path asks of the device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/recording_context.h"
#include "platform/gfx/gfx.h"
#include "tests/engine/driver_host.h"

using namespace irr;
using video::CD3D11Driver;
using video::SColor;

namespace {

// Plain ints, so a comparison with a tolerance can go below 0 or above 255 without wrapping.
struct Rgba {
  int r, g, b, a;
};

// The fixture of the tests here. A test calls Start with the target size it needs, draws through
// the driver, then reads pixels back through Read or Back; TearDown releases the driver.
class Draw : public ::testing::Test, protected vp::engine_test::DriverHost {
 protected:
  // A back buffer of w x h (B8G8R8A8) on a display block as the host fills it.
  void Start(u32 w, u32 h, bool record = false) {
    ASSERT_TRUE(Make(w, h));
    // The recorder wraps the real context and replaces it in the display block before MakeDriver
    // runs, so the driver's calls pass through it. Calls a test makes directly on the context
    // member are not recorded.
    if (record) {
      recorder = std::make_unique<RecordingContext>(context.Get());
      block.d3dContext = recorder.get();
    }
    driver = MakeDriver();
    ASSERT_TRUE(driver);
    width = w;
    height = h;
  }
  void TearDown() override {
    // The driver is still null if Start gave up before creating it.
    if (driver) driver->drop();
    CD3D11Driver::ClearDisplayParams();
  }
  // The whole of a texture, BGRA rows.
  std::vector<std::uint8_t> Read(ID3D11Texture2D* t) { return ReadBgra(t, &readWidth); }
  Rgba At(const std::vector<std::uint8_t>& px, u32 x, u32 y) const {
    // The row length comes from the most recent Read, so the pixels passed in must be from a
    // texture of that width. In a 16-wide image, pixel (2, 1) starts at byte (16 + 2) * 4 = 72.
    const std::uint8_t* p = px.data() + (size_t(y) * readWidth + x) * 4;
    // Bytes are stored blue, green, red, alpha, so red is at offset 2 and blue at 0.
    return {p[2], p[1], p[0], p[3]};
  }
  // Reads the whole back buffer for one pixel and updates readWidth; tests that probe several
  // pixels call Read once and use At.
  Rgba Back(u32 x, u32 y) { return At(Read(back.Get()), x, y); }
  // The default tolerance of one step absorbs rounding differences between the GPU and the CPU
  // reference.
  static void ExpectNear(Rgba got, Rgba want, int tol = 1) {
    EXPECT_NEAR(got.r, want.r, tol);
    EXPECT_NEAR(got.g, want.g, tol);
    EXPECT_NEAR(got.b, want.b, tol);
    EXPECT_NEAR(got.a, want.a, tol);
  }
  // A texture of the pixels (ARGB), point-sampled later.
  video::ITexture* Texture(const char* name, u32 w, u32 h, const std::vector<std::uint32_t>& argb) {
    // The vector is row by row and must hold w * h entries, since it is indexed without a check.
    video::IImage* img = driver->createImage(video::ECF_A8R8G8B8, core::dimension2d<u32>(w, h));
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) img->setPixel(x, y, SColor(argb[y * w + x]));
    video::ITexture* t = driver->addTexture(name, img);
    img->drop();
    return t;
  }
  void Clear(SColor c) { driver->beginScene(true, false, c); }
  // A material that draws through one of the 2D techniques (0-based slot).
  video::SMaterial Technique(u32 slot) {
    video::SMaterial m;
    // The material type doubles as the renderer's index, so the id registered for the slot is cast
    // into it.
    m.MaterialType = static_cast<video::E_MATERIAL_TYPE>(driver->twoDMaterialId(slot));
    // Clamping without filtering makes a pixel take exactly one texel, which the CPU references
    // rely on.
    for (auto& l : m.TextureLayer) {
      l.TextureWrapU = l.TextureWrapV = video::ETC_CLAMP;
      l.BilinearFilter = false;
    }
    return m;
  }

  // Must outlive the driver that calls through it; TearDown drops the driver before the members
  // are destroyed.
  std::unique_ptr<RecordingContext> recorder;
  CD3D11Driver* driver = nullptr;
  u32 width = 0, height = 0, readWidth = 0;
};

// --- CPU references ------------------------------------------------------------
struct Hsl {
  // All three run from 0 to 1, with hue counted in full turns, so 0.25 is a quarter turn.
  double h, s, l;
};
// For 0xFF20C060 (32, 192, 96) the spread is 160: lightness is 224 / 510 = 0.439, saturation 160 /
// 224 = 0.714, and with green largest the hue is ((96 - 32) / 160 + 2) / 6 = 0.4.
Hsl ToHsl(double r, double g, double b) {
  double mx = std::max({r, g, b}), mn = std::min({r, g, b}), l = (mx + mn) / 2, d = mx - mn;
  // A grey has no spread; returning here avoids dividing by zero and fixes hue and saturation at
  // 0.
  if (d <= 0) return {0, 0, l};
  double s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn), h;
  // The largest channel picks the third of the colour circle. With red largest and green below
  // blue the quotient is negative, so 6 is added: (1, 0, 0.5) gives 5.5, a hue of about 0.917.
  if (mx == r)
    h = (g - b) / d + (g < b ? 6 : 0);
  else if (mx == g)
    h = (b - r) / d + 2;
  else
    h = (r - g) / d + 4;
  h /= 6;
  return {h - std::floor(h), s, l};
}
// One channel as a function of hue: it rises from p to q over the first sixth, holds q up to a
// half, falls back by two thirds and stays at p. At t = 1/12 it is halfway between p and q.
double Channel(double p, double q, double t) {
  // Callers pass the hue shifted by a third either way, so t can leave 0 to 1; -0.25 becomes 0.75.
  t -= std::floor(t);
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}
void ToRgb(Hsl c, double* rgb) {
  // Scaled values can exceed 1, for example a lightness of 0.94 x 1.2, and are clamped before the
  // conversion.
  double s = std::clamp(c.s, 0.0, 1.0), l = std::clamp(c.l, 0.0, 1.0);
  if (s <= 0) {
    rgb[0] = rgb[1] = rgb[2] = l;
    return;
  }
  // q and p are the largest and smallest channel, with their mean at l. For s = 0.5 and l = 0.5, q
  // is 0.75 and p is 0.25.
  double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
  rgb[0] = Channel(p, q, c.h + 1.0 / 3);
  rgb[1] = Channel(p, q, c.h);
  rgb[2] = Channel(p, q, c.h - 1.0 / 3);
}
// Rounds to the nearest step after clamping, so sums above 1 become 255; 0.5 gives 127.5 and
// rounds to 128.
int Byte(double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }
// Shift 16 selects red, 8 green and 0 blue; 0x80 becomes about 0.502.
double F(std::uint32_t argb, int shift) { return ((argb >> shift) & 0xFF) / 255.0; }

// The subclasses add nothing to the fixture; they group the tests under separate suite names.
class DriverTechnique : public Draw {};
class DriverFixedFunction : public Draw {};
class DriverDraw : public Draw {};
class Driver2D : public Draw {};

// The four texels of the 2 x 2 textures (opaque, so the alpha blend keeps them).
const std::vector<std::uint32_t> kTexels = {0xFFE03010, 0xFF20C060, 0xFF808080, 0xFF4010F0};

// A 2 x 2 texture is drawn one to one onto a 2 x 2 target, so each pixel shows one texel and can
// be checked against the CPU formulas on its own.
TEST_F(DriverTechnique, TechniquesOnTwoByTwoTextures) {
  Start(2, 2);
  video::ITexture* tex = Texture("t", 2, 2, kTexels);
  // The same colour at the four corners keeps interpolation out of the expected values.
  const SColor corners[4] = {SColor(0xFF80FF40), SColor(0xFF80FF40), SColor(0xFF80FF40), SColor(0xFF80FF40)};
  struct Case {
    u32 slot;
    const char* what;
  };
  // Parameters: hue shift 0.25, saturation x 0.5, lightness x 1.2.
  auto* hsl = static_cast<video::CD3D11MrImageProcessing*>(driver->getMaterialRenderer(driver->twoDMaterialId(7)));
  auto* mod = static_cast<video::CD3D11MrImageProcessing*>(driver->getMaterialRenderer(driver->twoDMaterialId(5)));
  for (auto* r : {hsl, mod}) {
    ASSERT_TRUE(r->parameters());
    r->parameters()->hueShift = 0.25f;
    r->parameters()->saturationFactor = 0.5f;
    r->parameters()->lightnessFactor = 1.2f;
  }
  const Case cases[] = {{0, "alpha"}, {1, "vertex alpha"}, {2, "vertex colour"}, {5, "mod HSL"},
                        {6, "RGB to HSL"}, {7, "HSL to RGB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing between techniques keeps the previous result from passing for the current one.
    Clear(SColor(0));
    video::SMaterial m = Technique(c.slot);
    m.setTexture(0, tex);
    driver->draw2DImageWithMaterial(m, core::recti(0, 0, 2, 2), core::recti(0, 0, 2, 2), nullptr, corners);
    auto px = Read(back.Get());
    for (u32 i = 0; i < 4; ++i) {
      const std::uint32_t t = kTexels[i];
      const double r = F(t, 16), g = F(t, 8), b = F(t, 0);
      double out[3] = {r, g, b};
      const double cr = 0x80 / 255.0, cg = 1.0, cb = 0x40 / 255.0;
      // Slot 1 multiplies the texel by the corner colour, slot 2 shows the corner colour alone,
      // and slot 0 falls through with the texel unchanged.
      if (c.slot == 1) {
        out[0] = r * cr, out[1] = g * cg, out[2] = b * cb;
      } else if (c.slot == 2) {
        out[0] = cr, out[1] = cg, out[2] = cb;
      } else if (c.slot == 5 || c.slot == 7) {
        // Slot 5 converts the texel to HSL first; slot 7 takes its red, green and blue as hue,
        // saturation and lightness directly. The same three adjustments then apply to both.
        Hsl x = c.slot == 5 ? ToHsl(r, g, b) : Hsl{r, g, b};
        // Hue is cyclic: 0.9 + 0.25 = 1.15 wraps to 0.15.
        x.h = x.h + 0.25 - std::floor(x.h + 0.25);
        x.s *= 0.5;
        // The result may pass 1: in slot 7 the blue of 0xFF4010F0 gives 0.94 x 1.2 = 1.13, which
        // ToRgb clamps to white.
        x.l *= 1.2;
        ToRgb(x, out);
      } else if (c.slot == 6) {
        // The converted values are themselves the output: hue in red, saturation in green,
        // lightness in blue.
        Hsl x = ToHsl(r, g, b);
        out[0] = x.h, out[1] = x.s, out[2] = x.l;
      }
      ExpectNear(At(px, i % 2, i / 2), {Byte(out[0]), Byte(out[1]), Byte(out[2]), 255});
    }
  }
  // A grey converts to hue and saturation 0; the mod-HSL technique drops transparent pixels.
  {
    std::vector<std::uint8_t> px;
    Clear(SColor(0xFF102030));
    // The first texel has alpha 0, so pixel (0, 0) must keep the background colour.
    video::ITexture* holes = Texture("holes", 2, 2, {0x00FFFFFF, 0xFF808080, 0xFF808080, 0xFF808080});
    video::SMaterial m = Technique(5);
    m.setTexture(0, holes);
    driver->draw2DImageWithMaterial(m, core::recti(0, 0, 2, 2), core::recti(0, 0, 2, 2));
    px = Read(back.Get());
    ExpectNear(At(px, 0, 0), {0x10, 0x20, 0x30, 255});
    // With saturation 0 the hue shift and saturation factor have no effect, leaving lightness: 128
    // x 1.2 = 153.6, which rounds to 154.
    ExpectNear(At(px, 1, 0), {Byte(0x80 / 255.0 * 1.2), Byte(0x80 / 255.0 * 1.2), Byte(0x80 / 255.0 * 1.2), 255});
    Clear(SColor(0));
    m = Technique(6);
    m.setTexture(0, holes);
    driver->draw2DImageWithMaterial(m, core::recti(0, 0, 2, 2), core::recti(0, 0, 2, 2));
    ExpectNear(Back(1, 1), {0, 0, 0x80, 255});
  }
}

// The expected pixel is rebuilt on the CPU: a normal from the height differences around it, a
// highlight from the reflected view direction, then darkening and highlight mixed by the map's
// red.
TEST_F(DriverTechnique, NormalMapHighlight) {
  Start(2, 2);
  // Base colours, and a map whose red is the height and the highlight mask,
  // green the darkening.
  video::ITexture* base = Texture("base", 2, 2, {0xFF806040, 0xFF806040, 0xFF806040, 0xFF806040});
  // Red heights of 0, 255, 128 and 192 give each pixel a different slope and a different highlight
  // mask.
  const std::vector<std::uint32_t> map = {0xFF002000, 0xFFFF4000, 0xFF800000, 0xFFC01000};
  video::ITexture* heights = Texture("map", 2, 2, map);
  auto* r = static_cast<video::CD3D11MrImageProcessing*>(driver->getMaterialRenderer(driver->twoDMaterialId(3)));
  ASSERT_TRUE(r->parameters());
  // Offsets of half the texture reach the neighbouring texel exactly.
  r->parameters()->offsetU = r->parameters()->offsetV = 0.5f;
  r->parameters()->highlightExponent = 2.0f;
  r->parameters()->normalZ = -0.5f;
  r->parameters()->lightDirection[0] = 0.0f;
  r->parameters()->lightDirection[1] = 0.0f;
  r->parameters()->lightDirection[2] = -1.0f;
  Clear(SColor(0));
  video::SMaterial m = Technique(3);
  m.setTexture(0, base);
  m.setTexture(1, heights);
  driver->draw2DImageWithMaterial(m, core::recti(0, 0, 2, 2), core::recti(0, 0, 2, 2));
  auto px = Read(back.Get());
  // Height lookup with the coordinates clamped to the edge, matching the clamped layers that
  // Technique sets up.
  auto h = [&](int x, int y) { return F(map[std::clamp(y, 0, 1) * 2 + std::clamp(x, 0, 1)], 16); };
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      // Left minus right, below minus above, and the fixed normalZ. At pixel (0, 0) the left and
      // upper neighbours clamp to itself, giving (0 - 1, 0.502 - 0, -0.5).
      double n[3] = {h(x - 1, y) - h(x + 1, y), h(x, y + 1) - h(x, y - 1), -0.5};
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (double& c : n) c /= len;
      const double rz = 2 * n[2] * n[2] - 1;  // r = 2 n.z n - (0, 0, 1), light (0, 0, -1)
      // The power of 2 is the highlightExponent set above. A normal tilted less than 45 degrees
      // makes -rz negative and gives no highlight; the cap comes before the factor, so the most is
      // 1.5.
      const double highlight = std::min(std::pow(std::max(-rz, 0.0), 2.0), 1.0) * 1.5;
      const double mr = F(map[y * 2 + x], 16), mg = F(map[y * 2 + x], 8);
      const double base3[3] = {0x80 / 255.0, 0x60 / 255.0, 0x40 / 255.0};
      int want[3];
      // Red works as a mask: at 0 the full darkening applies and no highlight, at 255 the reverse.
      // Pixel (0, 0) has red 0 and green 0x20, so (128, 96, 64) becomes (96, 64, 32).
      for (int k = 0; k < 3; ++k) want[k] = Byte(base3[k] - mg * (1 - mr) + highlight * mr);
      SCOPED_TRACE(x + 2 * y);
      ExpectNear(At(px, u32(x), u32(y)), {want[0], want[1], want[2], 255});
    }
}

TEST_F(DriverTechnique, SamplerChoiceAndCallerBlock) {
  Start(4, 4, true);
  video::ITexture* tex = Texture("t", 2, 2, kTexels);
  struct Case {
    u8 wrap;
    bool bilinear, trilinear;
    int fixed;  // prepared sampler expected, -1: one of the cache
  };
  // With clamping, trilinear, bilinear and unfiltered layers should use prepared samplers 0, 1 and
  // 2. Repeat wrapping matches none of them and has to come from the cache.
  const Case cases[] = {{video::ETC_CLAMP, false, true, 0},
                        {video::ETC_CLAMP_TO_EDGE, true, false, 1},
                        {video::ETC_CLAMP, false, false, 2},
                        {video::ETC_REPEAT, false, true, -1}};
  for (const Case& c : cases) {
    video::SMaterial m = Technique(0);
    m.setTexture(0, tex);
    m.TextureLayer[0].TextureWrapU = m.TextureLayer[0].TextureWrapV = c.wrap;
    m.TextureLayer[0].BilinearFilter = c.bilinear;
    m.TextureLayer[0].TrilinearFilter = c.trilinear;
    // Emptied before each draw, so the assertion below proves that this draw set a sampler.
    recorder->lastSampler0 = nullptr;
    driver->draw2DImageWithMaterial(m, core::recti(0, 0, 2, 2), core::recti(0, 0, 2, 2));
    ASSERT_TRUE(recorder->lastSampler0);
    if (c.fixed >= 0) {
      EXPECT_EQ(recorder->lastSampler0, driver->fixedSampler(u32(c.fixed))) << c.fixed;
    } else {
      // A cached sampler must differ from each of the three prepared ones.
      for (u32 i = 0; i < 3; ++i) EXPECT_NE(recorder->lastSampler0, driver->fixedSampler(i));
    }
  }

  // A caller's effect: 200 bytes of data fill the 128-byte block, whose last
  // 16 bytes the program shows.
  auto fx = std::make_shared<FxUtil::FxBase>(device.Get());
  // Converts pixel positions to clip space using the target size carried in NORMAL: x = 0 maps to
  // -1, and y is flipped so that 0 maps to the top edge.
  static const char vs[] = R"(#version 450 core
layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec3 NORMAL;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(2.0 * POSITION.x / NORMAL.x - 1.0, 1.0 - 2.0 * POSITION.y / NORMAL.y, 0.0, 1.0); })";
  static const char ps[] = R"(#version 450 core
layout(std140, binding = 0) uniform Caller { vec4 v[8]; };
layout(location = 0) out vec4 o;
void main() { o = v[7]; })";
  fx->CreateVertexShader({vs, sizeof vs});
  fx->CreatePixelShader({ps, sizeof ps});
  const s32 id = driver->addImageProcessingMaterial(fx, "caller");
  ASSERT_GE(id, 31);
  // 50 floats are 200 bytes. The shader shows v[7], bytes 112 to 127 of the block, which are
  // floats 28 to 31.
  std::vector<f32> data(50, 0.0f);
  data[28] = 0.2f, data[29] = 0.4f, data[30] = 0.6f, data[31] = 1.0f;
  data[32] = 0.9f;  // beyond the block
  auto* r = static_cast<video::CD3D11MrImageProcessing*>(driver->getMaterialRenderer(u32(id)));
  r->setCallerConstants(data.data(), 200);
  // Reset after the setup, so the map count below belongs to the clear and this one draw.
  recorder->Reset();
  Clear(SColor(0));
  video::SMaterial m;
  m.MaterialType = static_cast<video::E_MATERIAL_TYPE>(id);
  m.setTexture(0, tex);
  driver->draw2DImageWithMaterial(m, core::recti(0, 0, 4, 4), core::recti(0, 0, 2, 2));
  // A single map of 128 bytes shows that the block kept its own size although 200 bytes were
  // handed over.
  EXPECT_EQ(recorder->mapsBySize[128], 1);
  // 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153; the 0.9 placed after the block must not show.
  ExpectNear(Back(1, 1), {51, 102, 153, 255});
}

// --- fixed function -------------------------------------------------------------
// A quad over the whole target at z 0.5 facing the viewer (identity transforms).
void DrawQuad(CD3D11Driver* d, SColor c, video::E_VERTEX_TYPE type = video::EVT_STANDARD) {
  // Corners go top left, top right, bottom right, bottom left in the three vertex formats, so one
  // index list serves them.
  const u16 idx[6] = {0, 1, 2, 0, 2, 3};
  const core::vector3df n(0, 0, -1);
  // The driver receives an untyped vertex pointer, so the array built has to match the type passed
  // with it.
  if (type == video::EVT_2TCOORDS) {
    const video::S3DVertex2TCoords v[4] = {
        {core::vector3df(-1, 1, 0.5f), n, c, core::vector2df(0, 0), core::vector2df(0, 0)},
        {core::vector3df(1, 1, 0.5f), n, c, core::vector2df(1, 0), core::vector2df(1, 0)},
        {core::vector3df(1, -1, 0.5f), n, c, core::vector2df(1, 1), core::vector2df(1, 1)},
        {core::vector3df(-1, -1, 0.5f), n, c, core::vector2df(0, 1), core::vector2df(0, 1)}};
    d->drawVertexPrimitiveList(v, 4, idx, 2, type, scene::EPT_TRIANGLES, video::EIT_16BIT);
  } else if (type == video::EVT_TANGENTS) {
    video::S3DVertexTangents v[4];
    const f32 xy[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int i = 0; i < 4; ++i) {
      v[i].Pos = core::vector3df(xy[i][0], xy[i][1], 0.5f);
      v[i].Normal = n;
      v[i].Color = c;
    }
    d->drawVertexPrimitiveList(v, 4, idx, 2, type, scene::EPT_TRIANGLES, video::EIT_16BIT);
  } else {
    const video::S3DVertex v[4] = {{core::vector3df(-1, 1, 0.5f), n, c, core::vector2df(0, 0)},
                                   {core::vector3df(1, 1, 0.5f), n, c, core::vector2df(1, 0)},
                                   {core::vector3df(1, -1, 0.5f), n, c, core::vector2df(1, 1)},
                                   {core::vector3df(-1, -1, 0.5f), n, c, core::vector2df(0, 1)}};
    d->drawVertexPrimitiveList(v, 4, idx, 2, type, scene::EPT_TRIANGLES, video::EIT_16BIT);
  }
}

video::SLight FarLight(f32 diffuse, f32 ambient) {
  video::SLight l;
  l.Position = core::vector3df(0, 0, -1e5f);  // in front: the direction is (0, 0, -1) everywhere
  l.DiffuseColor = video::SColorf(diffuse, diffuse, diffuse);
  l.AmbientColor = video::SColorf(ambient, ambient, ambient);
  // Constant attenuation of 1 with no distance terms, so the light keeps full strength at 100,000
  // units.
  l.Attenuation = core::vector3df(1, 0, 0);
  return l;
}

// The same quad is drawn with 0, 1 and 3 lights. The renderer's per-draw data is checked beside
// the pixels, so a wrong light count shows up even where the colour would agree.
TEST_F(DriverFixedFunction, LitQuadWithNoneOneAndThreeLights) {
  Start(8, 8);
  video::SMaterial m;
  m.Lighting = true;
  m.DiffuseColor = SColor(255, 128, 128, 128);
  m.AmbientColor = SColor(255, 255, 255, 255);
  auto* r0 = static_cast<video::CD3D11FixedFunctionMaterialRenderer*>(driver->getMaterialRenderer(0));
  // No light: the unlit effect, vertex colour x diffuse.
  Clear(SColor(0xFF000000));
  driver->setMaterial(m);
  DrawQuad(driver, SColor(255, 255, 200, 100));
  // Lighting is on in the material, but without a light the renderer must still fall back to the
  // unlit effect.
  EXPECT_EQ(r0->perDrawData().lit, 0u);
  EXPECT_EQ(r0->currentEffect(), r0->standardEffect());
  // The expected colour is (128, 100, 50): for green, 200 x 128 / 255 = 100.4.
  ExpectNear(Back(4, 4), {Byte(128 / 255.0), Byte(200 / 255.0 * 128 / 255.0), Byte(100 / 255.0 * 128 / 255.0), 255});
  // One light: diffuse x light x vertex x N.L + light ambient x material ambient.
  driver->addDynamicLight(FarLight(0.8f, 0.2f));
  Clear(SColor(0xFF000000));
  driver->setMaterial(m);
  DrawQuad(driver, SColor(255, 255, 255, 255));
  EXPECT_EQ(r0->perDrawData().lit, 1u);
  EXPECT_EQ(r0->currentEffect(), r0->litStandardEffect());
  // Normal and light direction are parallel, so N.L is 1: 0.502 x 0.8 + 0.2 = 0.602, or 153.
  const int one = Byte(128 / 255.0 * 0.8 + 0.2);
  ExpectNear(Back(4, 4), {one, one, one, 255});
  // Three lights: two records, count 3, the first two summed.
  driver->addDynamicLight(FarLight(0.3f, 0.1f));
  driver->addDynamicLight(FarLight(1.0f, 1.0f));
  Clear(SColor(0xFF000000));
  driver->setMaterial(m);
  DrawQuad(driver, SColor(255, 255, 255, 255));
  // The count reports the three lights although two are summed. The third is full white with full
  // ambient, so if it were added the pixel would saturate at 255.
  EXPECT_EQ(r0->perDrawData().lightCount, 3);
  EXPECT_FLOAT_EQ(r0->perDrawData().lights[1].diffuse[0], 0.3f);
  // Light 1 gives 0.602 and light 2 adds 0.151 + 0.1, together 0.852, or 217.
  const int two = Byte(128 / 255.0 * 0.8 + 0.2 + 128 / 255.0 * 0.3 + 0.1);
  ExpectNear(Back(4, 4), {two, two, two, 255});
}

TEST_F(DriverFixedFunction, LightmapMultiplyAndAddTangentsRefused) {
  Start(4, 4);
  // With single-texel textures the coordinates cannot influence the result, only the way the two
  // layers combine.
  video::ITexture* t0 = Texture("t0", 1, 1, {0xFF806040});
  video::ITexture* t1 = Texture("t1", 1, 1, {0xFF4080C0});
  // Multiplying gives 128 x 64 / 65025 = 0.126, or 32, in red. Adding gives 0x80 + 0x40 = 0xC0 in
  // red, while blue reaches 0x100 and saturates at 0xFF.
  const struct {
    video::E_MATERIAL_TYPE type;
    Rgba want;
  } cases[] = {{video::EMT_LIGHTMAP, {Byte(0x80 * 0x40 / 65025.0), Byte(0x60 * 0x80 / 65025.0), Byte(0x40 * 0xC0 / 65025.0), 255}},
               {video::EMT_LIGHTMAP_ADD, {0xC0, 0xE0, 0xFF, 255}}};
  for (const auto& c : cases) {
    Clear(SColor(0xFF000000));
    video::SMaterial m;
    m.Lighting = false;
    m.MaterialType = c.type;
    m.setTexture(0, t0);
    m.setTexture(1, t1);
    driver->setMaterial(m);
    DrawQuad(driver, SColor(255, 255, 255, 255), video::EVT_2TCOORDS);
    ExpectNear(Back(2, 2), c.want);
  }
  // Tangent vertices: the renderer refuses them and nothing is drawn.
  Clear(SColor(0xFF102030));
  video::SMaterial m;
  m.Lighting = false;
  driver->setMaterial(m);
  DrawQuad(driver, SColor(255, 255, 255, 255), video::EVT_TANGENTS);
  ExpectNear(Back(2, 2), {0x10, 0x20, 0x30, 255});
}

TEST_F(DriverFixedFunction, BlendSubclassesOverBackground) {
  Start(4, 4);
  // These are the byte values used below as fractions: the quad is (204, 102, 51) with alpha 128
  // and the background (51, 102, 153).
  const double s[3] = {0.8, 0.4, 0.2}, a = 128 / 255.0, bg[3] = {0.2, 0.4, 0.6};
  // Source and destination factors applied per channel. For plain alpha blending, red is 0.8 x
  // 0.502 + 0.2 x 0.498 = 0.501, or 128.
  auto blend = [&](double sf, double df) {
    Rgba r{};
    int* out[3] = {&r.r, &r.g, &r.b};
    for (int i = 0; i < 3; ++i) *out[i] = Byte(s[i] * sf + bg[i] * df);
    return r;
  };
  // The last column is the renderer's own answer and does not follow from the factors: the
  // two-layer reflection type blends by alpha yet reports itself as not transparent.
  const struct {
    video::E_MATERIAL_TYPE type;
    Rgba want;
    bool transparent;
  } cases[] = {
      {video::EMT_SOLID, blend(1, 0), false},
      {video::EMT_TRANSPARENT_ADD_COLOR, blend(1, 1), true},
      {video::EMT_TRANSPARENT_ALPHA_CHANNEL, blend(a, 1 - a), true},
      {video::EMT_TRANSPARENT_ALPHA_CHANNEL_REF, blend(1, 1 - a), true},
      {video::EMT_TRANSPARENT_VERTEX_ALPHA, blend(a, 1 - a), true},
      {video::EMT_TRANSPARENT_REFLECTION_2_LAYER, blend(a, 1 - a), false},
      {video::EMT_ONETEXTURE_BLEND, blend(1, 1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    Clear(SColor(255, 51, 102, 153));
    video::SMaterial m;
    m.Lighting = false;
    m.MaterialType = c.type;
    driver->setMaterial(m);
    DrawQuad(driver, SColor(128, 204, 102, 51));
    Rgba got = Back(2, 2);
    // Only colour is compared here, so alpha is set to 0 on both sides.
    got.a = 0;
    ExpectNear(got, {c.want.r, c.want.g, c.want.b, 0});
    EXPECT_EQ(driver->getMaterialRenderer(u32(c.type))->isTransparent(), c.transparent);
  }
}

TEST_F(DriverFixedFunction, ConstantBufferFailuresRaiseTheirCodes) {
  Start(4, 4);
  // Raised after Start, so the driver and its buffers exist already and the failures come from the
  // calls below.
  vp::gfx::RaiseDeviceRemoved(device.Get(), DXGI_ERROR_DEVICE_HUNG);
  // Creation: -23111; a failed map while drawing: -23112 (the technique's parameters too).
  EXPECT_THROW(
      {
        try {
          FxUtil::FxConstantBuffer<video::cbPerDraw> b(device.Get());
        } catch (int code) {
          EXPECT_EQ(code, -23111);
          // The inner handler checks the code and throws it on, so that EXPECT_THROW can still see
          // the exception and its type.
          throw;
        }
      },
      int);
  video::SMaterial m;
  m.Lighting = false;
  driver->setMaterial(m);
  try {
    DrawQuad(driver, SColor(0xFFFFFFFF));
    // Reached only if the draw returned normally, which would mean the failed map went unnoticed.
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, -23112);
  }
  video::ITexture* none = driver->nullTexture();
  video::SMaterial hsl = Technique(7);
  hsl.setTexture(0, none);
  try {
    driver->draw2DImageWithMaterial(hsl, core::recti(0, 0, 4, 4), core::recti(0, 0, 1, 1));
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, -23112);
  }
  // A shader that cannot be made carries its HRESULT in the designed text.
  FxUtil::FxBase fx(device.Get());
  try {
    fx.CreatePixelShader(FxUtil::FindProgram("MrImgCode", "PS_ALPHA"));
    ADD_FAILURE() << "no error";
  } catch (const DirectX::com_exception& e) {
    // The text carries the general device-removed code; the hung reason raised above has a
    // different one, 887A0006.
    EXPECT_STREQ(e.what(), "Failure with HRESULT of 887A0005");
  }
}

// --- draw paths -----------------------------------------------------------------
struct Coverage {
  scene::E_PRIMITIVE_TYPE type;
  std::vector<core::vector2df> vertices;
  std::vector<u16> indices;
  // Passed to the driver unchanged, and its meaning depends on the type: the line list below gives
  // 4 for two lines, the triangle strip 2 for two triangles.
  u32 primitives;
  // Pixels that must come out white, and pixels that must stay black.
  std::vector<std::pair<u32, u32>> drawn, empty;
  const char* what;
};

TEST_F(DriverDraw, PrimitiveTypesCoverTheirPixels) {
  Start(16, 16);
  using V = core::vector2df;
  // Each case pairs pixels inside the shape with, where possible, one that a wrong topology or
  // count would fill. The line loop's (7, 7) lies on its closing diagonal, so it fails if the loop
  // stays open.
  const std::vector<Coverage> cases = {
      {scene::EPT_POINTS, {V(2.5f, 2.5f), V(9.5f, 5.5f)}, {}, 2, {{2, 2}, {9, 5}}, {{3, 3}}, "points"},
      {scene::EPT_LINES, {V(1, 4.5f), V(15, 4.5f), V(1, 9.5f), V(15, 9.5f)}, {0, 1, 2, 3}, 4, {{8, 4}, {8, 9}},
       {{8, 7}}, "line list"},
      // Two lines read three indices: the fourth would add a line down column 14.
      {scene::EPT_LINE_STRIP, {V(1, 2.5f), V(14.5f, 2.5f), V(14.5f, 8), V(14.5f, 15)}, {0, 1, 2, 3}, 2,
       {{8, 2}, {14, 5}}, {{14, 12}}, "line strip"},
      {scene::EPT_LINE_LOOP, {V(2.5f, 2.5f), V(12.5f, 2.5f), V(12.5f, 12.5f)}, {0, 1, 2}, 3, {{7, 2}, {12, 7}, {7, 7}},
       {{3, 10}}, "line loop closed"},
      {scene::EPT_TRIANGLE_STRIP, {V(0, 0), V(16, 0), V(0, 8), V(16, 8)}, {0, 1, 2, 3}, 2, {{2, 6}, {13, 1}},
       {{8, 12}}, "triangle strip"},
      // A fan of a square: the lower-left half stays empty with a strip.
      {scene::EPT_TRIANGLE_FAN, {V(0, 0), V(16, 0), V(16, 16), V(0, 16)}, {0, 1, 2, 3}, 2, {{2, 13}, {13, 2}}, {},
       "triangle fan"},
      {scene::EPT_TRIANGLES, {V(0, 0), V(16, 0), V(0, 16)}, {0, 1, 2}, 1, {{2, 2}}, {{13, 13}}, "triangles"},
      {scene::EPT_QUADS, {V(0, 0), V(8, 0), V(8, 16), V(0, 16)}, {0, 1, 2, 3}, 1, {{2, 13}, {6, 2}}, {{12, 8}},
       "quads"},
      {scene::EPT_QUAD_STRIP, {V(0, 8), V(0, 0), V(8, 8), V(8, 0), V(16, 8), V(16, 0)}, {0, 1, 2, 3, 4, 5}, 2,
       {{2, 2}, {13, 6}}, {{8, 12}}, "quad strip"},
      {scene::EPT_POLYGON, {V(0, 0), V(16, 0), V(16, 16), V(0, 16)}, {0, 1, 2, 3}, 4, {{2, 13}, {13, 2}, {8, 8}},
       {}, "polygon"},
  };
  // The vertex-colour technique ignores textures, so a white pixel depends on geometry alone.
  video::SMaterial m = Technique(2);
  for (const Coverage& c : cases) {
    SCOPED_TRACE(c.what);
    Clear(SColor(0xFF000000));
    driver->setMaterial(m);
    std::vector<video::S3DVertex> v;
    // The normal's x and y of 16 are the target size, which lets the positions be written in
    // pixels.
    for (const V& p : c.vertices) v.emplace_back(p.X, p.Y, 0, 16.f, 16.f, 0, SColor(0xFFFFFFFF), 0, 0);
    // The point case has no indices and passes a null pointer for them.
    driver->drawDynamicPrimitives(v.data(), u32(v.size()), c.indices.empty() ? nullptr : c.indices.data(),
                                  c.primitives, video::EVT_STANDARD, c.type, video::EIT_16BIT, false);
    auto px = Read(back.Get());
    for (auto [x, y] : c.drawn) EXPECT_EQ(At(px, x, y).r, 255) << x << "," << y;
    for (auto [x, y] : c.empty) EXPECT_EQ(At(px, x, y).r, 0) << x << "," << y;
  }
  // A line strip of count 0 without indices joins every vertex.
  Clear(SColor(0xFF000000));
  driver->setMaterial(m);
  // Pixel (7, 2) lies on the first segment and (12, 8) on the second, so both segments have to be
  // drawn.
  const video::S3DVertex strip[3] = {{2.5f, 2.5f, 0, 16, 16, 0, SColor(0xFFFFFFFF), 0, 0},
                                     {12.5f, 2.5f, 0, 16, 16, 0, SColor(0xFFFFFFFF), 0, 0},
                                     {12.5f, 12.5f, 0, 16, 16, 0, SColor(0xFFFFFFFF), 0, 0}};
  driver->drawDynamicPrimitives(strip, 3, nullptr, 0, video::EVT_STANDARD, scene::EPT_LINE_STRIP, video::EIT_16BIT,
                                false);
  auto px = Read(back.Get());
  EXPECT_EQ(At(px, 7, 2).r, 255);
  EXPECT_EQ(At(px, 12, 8).r, 255);
  // Normalised positions: normal (1, 1, 1).
  Clear(SColor(0xFF000000));
  driver->setMaterial(m);
  // Here positions are fractions of the target: 0.5 of 16 is 8, so pixel 7 is the last one covered
  // and pixel 8 stays black.
  const video::S3DVertex norm[4] = {{0, 0, 0, 1, 1, 1, SColor(0xFFFFFFFF), 0, 0},
                                    {0.5f, 0, 0, 1, 1, 1, SColor(0xFFFFFFFF), 0, 0},
                                    {0.5f, 0.5f, 0, 1, 1, 1, SColor(0xFFFFFFFF), 0, 0},
                                    {0, 0.5f, 0, 1, 1, 1, SColor(0xFFFFFFFF), 0, 0}};
  const u16 q[6] = {0, 1, 2, 0, 2, 3};
  driver->drawDynamicPrimitives(norm, 4, q, 2, video::EVT_STANDARD, scene::EPT_TRIANGLES, video::EIT_16BIT, false);
  px = Read(back.Get());
  EXPECT_EQ(At(px, 7, 7).r, 255);
  EXPECT_EQ(At(px, 8, 8).r, 0);
}

TEST_F(DriverDraw, QuadsKeepTheSmallBuffersResident) {
  Start(64, 64, true);
  video::ITexture* tex = Texture("t", 2, 2, kTexels);
  // This first quad uploads the indices and binds the buffers. Resetting the recorder after it
  // leaves the second quad to be measured alone.
  driver->draw2DImage(tex, core::position2di(0, 0), core::recti(0, 0, 2, 2));
  recorder->Reset();
  driver->draw2DImage(tex, core::position2di(4, 4), core::recti(0, 0, 2, 2));
  EXPECT_EQ(recorder->mapsBySize[16384], 1);  // the small vertex buffer only
  // The second quad uses the same indices, so the small index buffer must not be written again,
  // and its bindings can stay as they are.
  EXPECT_EQ(recorder->mapsBySize[2048], 0);
  EXPECT_EQ(recorder->InputAssemblerCalls(), 0);
  ASSERT_EQ(recorder->draws.size(), 1u);
  EXPECT_EQ(recorder->draws[0].indices, 6u);
  // A tile draw (36 vertices) between two quads: the last quad uploads its indices again.
  driver->draw2DImageTiled3x3(tex, core::position2di(0, 0));
  // Reset after the tile draw, so the counts below belong to the quad that follows it.
  recorder->Reset();
  driver->draw2DImage(tex, core::position2di(4, 4), core::recti(0, 0, 2, 2));
  EXPECT_EQ(recorder->mapsBySize[2048], 1);
  EXPECT_GT(recorder->InputAssemblerCalls(), 0);
  // Nothing to draw: no draw call.
  recorder->Reset();
  // Null pointers with zero counts are accepted by both entry points and must not reach the device
  // as a draw.
  driver->drawVertexPrimitiveList(nullptr, 0, nullptr, 0);
  driver->drawDynamicPrimitives(nullptr, 0, nullptr, 0, video::EVT_STANDARD, scene::EPT_TRIANGLES, video::EIT_16BIT,
                                true);
  EXPECT_TRUE(recorder->draws.empty());
}

TEST_F(DriverDraw, HardwareBuffersInstancedAndMeshLinks) {
  Start(16, 16, true);
  const video::S3DVertex v[4] = {{-1, 1, 0.5f, 0, 0, -1, SColor(0xFFFFFFFF), 0, 0},
                                 {1, 1, 0.5f, 0, 0, -1, SColor(0xFFFFFFFF), 1, 0},
                                 {1, -1, 0.5f, 0, 0, -1, SColor(0xFFFFFFFF), 1, 1},
                                 {-1, -1, 0.5f, 0, 0, -1, SColor(0xFFFFFFFF), 0, 1}};
  // 32-bit indices, 6 x 4 = 24 bytes, which is why the draw below names the 32-bit index type.
  const u32 idx[6] = {0, 1, 2, 0, 2, 3};
  video::IHardwareBuffer* vb = driver->createBuffer(1, 1, sizeof v, 36, v);
  video::IHardwareBuffer* ib = driver->createBuffer(2, 1, sizeof idx, 4, idx);
  ASSERT_EQ(ib->getSize(), 24u);
  video::SMaterial m;
  m.Lighting = false;
  driver->setMaterial(m);
  Clear(SColor(0xFF000000));
  recorder->Reset();
  driver->drawHardwareBuffers(vb, ib, video::EVT_STANDARD, scene::EPT_TRIANGLES, video::EIT_32BIT, 3);
  ASSERT_EQ(recorder->draws.size(), 1u);
  // The call passes no index count; the 6 comes from the index buffer's 24 bytes at 4 bytes each.
  EXPECT_EQ(recorder->draws[0].indices, 6u);
  EXPECT_EQ(recorder->draws[0].instances, 3u);
  EXPECT_EQ(Back(8, 8).r, 255);
  vb->drop();
  ib->drop();

  // A mesh buffer that asks for GPU buffers gets a link; shrinking keeps its buffer.
  driver->setMinHardwareBufferVertexCount(0);
  auto* mb = new scene::SMeshBuffer();
  // Eight vertices repeat the four corners, and the indices use just the first four. The mesh
  // therefore still draws correctly after it is cut to four vertices.
  for (int i = 0; i < 8; ++i) mb->Vertices.push_back(v[i % 4]);
  for (u16 i : {0, 1, 2, 0, 2, 3}) mb->Indices.push_back(i);
  mb->setHardwareMappingHint(scene::EHM_STATIC);
  recorder->Reset();
  driver->drawMeshBuffer(mb);
  ASSERT_FALSE(recorder->draws.empty());
  EXPECT_EQ(recorder->draws.back().indices, 6u);
  // Drawn from the link's buffers, not through the dynamic ones.
  EXPECT_EQ(recorder->mapsBySize.count(60000), 0u);
  EXPECT_EQ(recorder->mapsBySize.count(4000), 0u);
  mb->Vertices.set_used(4);
  // Marks the vertices as changed; the indices are not marked, which is why a single update is
  // expected below.
  mb->setDirty(scene::EBT_VERTEX);
  recorder->Reset();
  driver->drawMeshBuffer(mb);
  ASSERT_EQ(recorder->updates.size(), 1u);
  // The update covers the four remaining vertices, 144 bytes, written into the buffer made for
  // eight.
  EXPECT_EQ(recorder->updates[0].bytes, 4u * 36u);
  // The link goes while the mesh buffer it belongs to is still alive.
  driver->removeHardwareBuffer(mb);
  mb->drop();
}

// A stream-output pass appends three vertices behind three existing ones, then drawAuto draws from
// the buffer without being given a count. Both triangles appear only if the bytes before the
// capture offset are counted too.
TEST_F(DriverDraw, DrawAutoCountsBytesBeforeTheBindOffset) {
  Start(16, 16);
  // The buffer holds one triangle (upper left) before the capture offset; a
  // stream-output pass appends the lower-right one.
  auto vtx = [](f32 x, f32 y) { return video::S3DVertex(x, y, 0, 16, 16, 0, SColor(0xFFFFFFFF), 0, 0); };
  std::vector<video::S3DVertex> init = {vtx(0, 0), vtx(16, 0), vtx(0, 16)};
  // Pads the buffer to 8 vertices, 288 bytes. The pass overwrites vertices 3 to 5, and the padding
  // sits at one point, so it could not cover pixels by itself.
  init.resize(8, vtx(0, 0));
  video::IHardwareBuffer* so = driver->createBuffer(3, 1, u32(init.size() * 36), 36, init.data());
  static const char vs[] = R"(#version 450 core
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); })";
  // Writes the three corners of the lower-right triangle in the driver's vertex layout. The colour
  // travels as one float with all bits set, so its four bytes read back as opaque white.
  static const char gs[] = R"(#version 450 core
layout(points) in;
layout(triangle_strip, max_vertices = 3) out;
in gl_PerVertex { vec4 gl_Position; } gl_in[];
out gl_PerVertex { vec4 gl_Position; };
layout(location = 0) out vec3 POSITION0;
layout(location = 1) out vec3 NORMAL0;
layout(location = 2) out float COLOR0;
layout(location = 3) out vec2 TEXCOORD0;
void Emit(vec2 p) {
  POSITION0 = vec3(p, 0.0);
  NORMAL0 = vec3(16.0, 16.0, 0.0);
  COLOR0 = uintBitsToFloat(0xFFFFFFFFu);
  TEXCOORD0 = vec2(0.0);
  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
  EmitVertex();
}
void main() { Emit(vec2(16.0, 0.0)); Emit(vec2(16.0, 16.0)); Emit(vec2(0.0, 16.0)); EndPrimitive(); })";
  // Components 3 + 3 + 1 + 2 make 9 floats, the 36 bytes of one driver vertex; the names have to
  // match the geometry shader's outputs.
  const D3D11_SO_DECLARATION_ENTRY entries[] = {{0, "POSITION", 0, 0, 3, 0}, {0, "NORMAL", 0, 0, 3, 0},
                                                {0, "COLOR", 0, 0, 1, 0}, {0, "TEXCOORD", 0, 0, 2, 0}};
  const UINT stride = 36;
  vp::ComPtr<ID3D11VertexShader> v;
  vp::ComPtr<ID3D11GeometryShader> g;
  ASSERT_EQ(device->CreateVertexShader(vs, sizeof vs, nullptr, v.GetAddressOf()), S_OK);
  ASSERT_EQ(device->CreateGeometryShaderWithStreamOutput(gs, sizeof gs, entries, 4, &stride, 1,
                                                         D3D11_SO_NO_RASTERIZED_STREAM, nullptr, g.GetAddressOf()),
            S_OK)
      << vp::gfx::LastShaderLog(device.Get());
  // The offset of 108 bytes places the captured vertices right after the first triangle.
  ASSERT_TRUE(driver->setStreamOutputTarget(so, 3 * 36));
  // The vertex shader reads no attributes, so no layout is needed; the single point drawn below
  // runs the geometry shader once.
  context->IASetInputLayout(nullptr);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  context->VSSetShader(v.Get(), nullptr, 0);
  context->GSSetShader(g.Get(), nullptr, 0);
  context->PSSetShader(nullptr, nullptr, 0);
  context->Draw(1, 0);
  // The buffer has to be unbound as an output before it can be read as a vertex buffer.
  driver->setStreamOutputTarget(nullptr, 0);

  Clear(SColor(0xFF000000));
  driver->setMaterial(Technique(2));
  // 108 bytes before the offset and 108 captured make 216, or 6 vertices and two triangles.
  driver->drawAuto(so, video::EVT_STANDARD, scene::EPT_TRIANGLES, 0);
  auto px = Read(back.Get());
  EXPECT_EQ(At(px, 2, 2).r, 255);    // before the offset
  EXPECT_EQ(At(px, 13, 13).r, 255);  // written by the pass
  so->drop();
}

// --- 2D ----------------------------------------------------------------------------
// 8 x 8 texels: red = 30 x column, green = 30 x row.
std::vector<std::uint32_t> Ramp(u32 w, u32 h, u32 step) {
  // Step times (side - 1) must stay within 255, or a channel would spill into the next one: 7 x 30
  // = 210 and 63 x 4 = 252 both fit.
  std::vector<std::uint32_t> t(w * h);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) t[y * w + x] = 0xFF000000u | ((x * step) << 16) | ((y * step) << 8);
  return t;
}

TEST_F(Driver2D, ClipSourceAndDestinationForms) {
  Start(32, 32);
  video::ITexture* tex = Texture("ramp", 8, 8, Ramp(8, 8, 30));
  // The ramp has no blue, so a blue of 200 marks a pixel the image did not touch.
  const SColor bg(255, 0, 0, 200);
  // Clipped at (4, 4)-(9, 9): the source moves with the clip.
  Clear(bg);
  // The right and bottom edges are exclusive, so (9, 9) is drawn and (10, 10) is not. With the
  // image at (2, 2), pixel (4, 4) shows texel (2, 2), which is 60 in red and green.
  const core::recti clip(4, 4, 10, 10);
  driver->draw2DImage(tex, core::position2di(2, 2), core::recti(0, 0, 8, 8), &clip);
  auto px = Read(back.Get());
  ExpectNear(At(px, 3, 3), {0, 0, 200, 255});
  ExpectNear(At(px, 4, 4), {60, 60, 0, 255});
  ExpectNear(At(px, 9, 9), {210, 210, 0, 255});
  ExpectNear(At(px, 10, 10), {0, 0, 200, 255});
  // Right edge left of the left edge: nothing; entirely left of the clip: nothing.
  Clear(bg);
  driver->draw2DImage(tex, core::position2di(2, 2), core::recti(6, 0, 2, 8));
  // The image would span x from -20 to -12, wholly outside the clip.
  driver->draw2DImage(tex, core::position2di(-20, 5), core::recti(0, 0, 8, 8), &clip);
  px = Read(back.Get());
  for (u32 y = 0; y < 32; y += 3)
    for (u32 x = 0; x < 32; x += 3) ASSERT_EQ(At(px, x, y).b, 200) << x << "," << y;
  // The destination-rectangle form ignores the clip: the whole 16 x 16 quad.
  Clear(bg);
  // Eight texels stretch over 16 pixels, two each way: pixel (1, 1) is still texel (0, 0), (15,
  // 15) is texel (7, 7), and (16, 16) is outside.
  driver->draw2DImage(tex, core::recti(0, 0, 16, 16), core::recti(0, 0, 8, 8), &clip);
  px = Read(back.Get());
  ExpectNear(At(px, 1, 1), {0, 0, 0, 255});
  ExpectNear(At(px, 15, 15), {210, 210, 0, 255});
  ExpectNear(At(px, 16, 16), {0, 0, 200, 255});
}

TEST_F(Driver2D, PremultipliedImageWithoutDarkFringe) {
  Start(8, 8);
  // White at half coverage, premultiplied: (128, 128, 128, 128).
  video::ITexture* tex = Texture("pm", 1, 1, {0x80808080});
  for (bool premultiplied : {true, false}) {
    // The switch sits on the driver's 2D material, so it applies to the draw2DImage call below
    // without a material being passed.
    video::SetPremultipliedAlpha(driver->getMaterial2D(), premultiplied);
    Clear(SColor(0xFFFFFFFF));
    driver->draw2DImage(tex, core::recti(0, 0, 8, 8), core::recti(0, 0, 1, 1));
    // Premultiplied, 128 + 255 x 127 / 255 = 255 keeps the white. Treated as straight alpha, the
    // colour is scaled by alpha a second time and falls to 191, the dark fringe.
    const int want = premultiplied ? 255 : Byte((128 / 255.0) * (128 / 255.0) + 1 - 128 / 255.0);
    SCOPED_TRACE(premultiplied);
    EXPECT_NEAR(Back(4, 4).r, want, 1);
  }
}

TEST_F(Driver2D, Tiled3x3WrapsAtTheCurrentTarget) {
  Start(16, 16);
  video::ITexture* tex = Texture("tile", 64, 64, Ramp(64, 64, 4));
  // Two target sizes, both different from the 16 x 16 back buffer, show that the wrap distance
  // follows the current target.
  for (u32 side : {512u, 256u}) {
    SCOPED_TRACE(side);
    video::ITexture* rt = driver->addRenderTargetTexture(core::dimension2d<u32>(side, side), "rt", video::ECF_UNKNOWN,
                                                         1, 0, 1);
    ASSERT_TRUE(driver->setRenderTarget(rt, true, false, SColor(0)));
    video::SMaterial m;
    driver->setMaterial(m);
    // The tile loses 10 pixels at the top and left, and a copy one target side further on starts
    // at side - 10. Pixel side - 6 is therefore texel 4, with value 4 x 4 = 16.
    driver->draw2DImageTiled3x3(tex, core::position2di(-10, -10));
    driver->setRenderTarget(static_cast<video::ITexture*>(nullptr), false, false);
    auto px = Read(static_cast<video::CD3D11Texture*>(static_cast<video::ITextureExt*>(rt))->getDXTexture());
    // In place: pixel (5, 5) is texel (15, 15).
    ExpectNear(At(px, 5, 5), {60, 60, 0, 255});
    // The missing upper-left part comes back at the lower right.
    ExpectNear(At(px, side - 6, side - 6), {16, 16, 0, 255});
    // The centre lies between the copies and must keep the transparent clear colour.
    ExpectNear(At(px, side / 2, side / 2), {0, 0, 0, 0});
    driver->removeTexture(rt);
  }
}

TEST_F(Driver2D, RectangleLinePixelAndBatch) {
  Start(16, 16);
  Clear(SColor(0xFF000000));
  // Cuts the rectangle to (2, 2)-(8, 8). Its far edges lie beyond the 16 x 16 target, which must
  // do no harm.
  const core::recti clip(2, 2, 20, 20);
  driver->draw2DRectangle(SColor(0xFF00FF00), core::recti(0, 0, 8, 8), &clip);
  driver->drawPixel(12, 3, SColor(0xFFFF0000));
  driver->draw2DLine(core::position2di(0, 12), core::position2di(16, 12), SColor(0xFF0000FF));
  auto px = Read(back.Get());
  ExpectNear(At(px, 1, 1), {0, 0, 0, 255});
  ExpectNear(At(px, 2, 2), {0, 255, 0, 255});
  ExpectNear(At(px, 7, 7), {0, 255, 0, 255});
  ExpectNear(At(px, 12, 3), {255, 0, 0, 255});
  ExpectNear(At(px, 13, 3), {0, 0, 0, 255});
  // The line lies on the border between rows 11 and 12. Which row it fills is left open, but the
  // sum of 255 requires exactly one of them.
  EXPECT_EQ(At(px, 8, 11).b + At(px, 8, 12).b, 255);  // one row of the line

  // The batch draws each element clipped, through the material-renderer path.
  video::ITexture* tex = Texture("white", 4, 4, std::vector<std::uint32_t>(16, 0xFFFFFFFF));
  Clear(SColor(0xFF000000));
  core::array<core::position2di> at;
  at.push_back(core::position2di(1, 1));
  at.push_back(core::position2di(9, 1));
  at.push_back(core::position2di(40, 1));  // off the target
  core::array<core::recti> src;
  // Positions and source rectangles are paired by index, so there is one rectangle for each of the
  // three positions.
  for (int i = 0; i < 3; ++i) src.push_back(core::recti(0, 0, 4, 4));
  driver->draw2DImageBatch(tex, at, src, nullptr, SColor(0xFFFFFFFF), false);
  px = Read(back.Get());
  EXPECT_EQ(At(px, 2, 2).r, 255);
  EXPECT_EQ(At(px, 10, 2).r, 255);
  // The quads cover columns 1 to 4 and 9 to 12, so column 7 is the gap between them, and row 10 is
  // below both.
  EXPECT_EQ(At(px, 7, 2).r, 0);
  EXPECT_EQ(At(px, 2, 10).r, 0);
}

// The image of a texture region: its pixels, from a texture and from a
// render target the GPU drew into, clamped to the texture; none outside it.
TEST_F(Driver2D, ImageOfATextureRegion) {
  Start(16, 16);
  std::vector<std::uint32_t> argb(8 * 4);
  // Column and row go into separate channels with a constant blue of 7, so each texel is unique
  // and a shifted or swapped region shows up.
  for (u32 y = 0; y < 4; ++y)
    for (u32 x = 0; x < 8; ++x) argb[y * 8 + x] = 0xFF000000u | (x * 30u) << 16 | (y * 60u) << 8 | 7u;
  video::ITexture* tex = Texture("region", 8, 4, argb);
  struct Case {
    core::position2di pos;
    core::dimension2du size;
    core::dimension2du want;  // 0 x 0: no image
  };
  // (6, 2) with size 5 x 5 is cut to the 2 x 2 texels left, and x = 8 starts past the last column
  // and yields no image. A negative position moves to 0 while the size stays 2 x 2.
  const Case cases[] = {
      {{0, 0}, {8, 4}, {8, 4}}, {{2, 1}, {3, 2}, {3, 2}}, {{6, 2}, {5, 5}, {2, 2}}, {{8, 0}, {2, 2}, {0, 0}},
      {{-3, -3}, {2, 2}, {2, 2}},
  };
  for (const Case& c : cases) {
    video::IImage* image = driver->createImage(tex, c.pos, c.size);
    if (c.want.Width == 0) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getDimension(), c.want);
    // Mirrors the clamping of negative positions, so the comparison starts at the texel the image
    // really begins with.
    const s32 x0 = std::max(0, c.pos.X), y0 = std::max(0, c.pos.Y);
    for (u32 y = 0; y < c.want.Height; ++y)
      for (u32 x = 0; x < c.want.Width; ++x)
        EXPECT_EQ(image->getPixel(x, y).color, argb[(u32(y0) + y) * 8 + u32(x0) + x]) << x << "," << y;
    image->drop();
  }
  // A render target the GPU cleared and drew a rectangle into.
  video::ITexture* rt = driver->addRenderTargetTexture(core::dimension2du(16, 8), "rt-region", video::ECF_A8R8G8B8, 1, 0, 1);
  ASSERT_NE(rt, nullptr);
  ASSERT_TRUE(driver->setRenderTarget(rt, true, false, SColor(0x00000000)));
  driver->draw2DRectangle(SColor(0xFFFF0000), core::recti(4, 2, 8, 6));
  driver->setRenderTarget(static_cast<video::ITexture*>(nullptr), false, false);
  // The region starts at x = 2, so image pixel 3 is target column 5, inside the rectangle, and
  // pixel 6 is column 8, just past its exclusive right edge.
  video::IImage* image = driver->createImage(rt, core::position2di(2, 0), core::dimension2du(8, 8));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getPixel(0, 0).getAlpha(), 0u);
  EXPECT_EQ(image->getPixel(3, 3).color, 0xFFFF0000u);
  EXPECT_EQ(image->getPixel(6, 3).getAlpha(), 0u);
  image->drop();
}

// The driver's mesh manipulator on the library's cube (12 corner-split
// vertices and 12 triangles).
TEST_F(Driver2D, MeshManipulatorOperations) {
  Start(8, 8);
  scene::IMeshManipulator* mm = driver->getMeshManipulator();
  ASSERT_NE(mm, nullptr);
  scene::SMesh mesh;
  scene::SMeshBuffer* b = new scene::SMeshBuffer();
  // Two triangles of a unit square in z = 0, wound clockwise seen from -z.
  b->Vertices.push_back(video::S3DVertex(0, 0, 0, 0, 0, 0, SColor(0xFFFFFFFF), 0, 1));
  b->Vertices.push_back(video::S3DVertex(0, 1, 0, 0, 0, 0, SColor(0xFFFFFFFF), 0, 0));
  b->Vertices.push_back(video::S3DVertex(1, 1, 0, 0, 0, 0, SColor(0xFFFFFFFF), 1, 0));
  b->Vertices.push_back(video::S3DVertex(1, 0, 0, 0, 0, 0, SColor(0xFFFFFFFF), 1, 1));
  b->Vertices.push_back(video::S3DVertex(1, 1, 0, 0, 0, 0, SColor(0xFFFFFFFF), 1, 0));  // a duplicate of 2
  // The second triangle uses vertex 4 in place of its twin 2, so the triangles share one vertex
  // until the mesh is welded.
  for (u16 i : {0, 1, 2, 0, 4, 3}) b->Indices.push_back(i);
  mesh.addMeshBuffer(b);
  // The mesh holds its own reference, so b stays usable through the rest of the test.
  b->drop();
  EXPECT_EQ(mm->getPolyCount(&mesh), 2);
  mm->recalculateNormals(&mesh);
  EXPECT_EQ(b->Vertices[0].Normal, core::vector3df(0, 0, -1));
  mm->flipSurfaces(&mesh);
  // Flipping swaps the second and third index of a triangle, so 0-1-2 becomes 0-2-1 and the
  // normals computed next point to +z.
  EXPECT_EQ(b->Indices[1], 2);
  EXPECT_EQ(b->Indices[2], 1);
  mm->recalculateNormals(&mesh, true);
  EXPECT_EQ(b->Vertices[3].Normal, core::vector3df(0, 0, 1));
  scene::IMesh* welded = mm->createMeshWelded(&mesh);
  ASSERT_NE(welded, nullptr);
  // Vertices 2 and 4 agree in position, colour, coordinates and recalculated normal, so five
  // become four while both triangles remain.
  EXPECT_EQ(welded->getMeshBuffer(0)->getVertexCount(), 4u);
  EXPECT_EQ(mm->getPolyCount(welded), 2);
  // The created meshes belong to the caller, and each one is dropped after its checks.
  welded->drop();
  scene::IMesh* unique = mm->createMeshUniquePrimitives(&mesh);
  // Without sharing, two triangles need 2 x 3 = 6 vertices.
  EXPECT_EQ(unique->getMeshBuffer(0)->getVertexCount(), 6u);
  unique->drop();
  scene::IMesh* tangents = mm->createMeshWithTangents(&mesh);
  ASSERT_EQ(tangents->getMeshBuffer(0)->getVertexType(), video::EVT_TANGENTS);
  const auto* t = static_cast<const video::S3DVertexTangents*>(tangents->getMeshBuffer(0)->getVertices());
  // u grows with x: the tangent runs along x.
  EXPECT_NEAR(std::fabs(t[0].Tangent.X), 1.0f, 1e-4f);
  tangents->drop();
  scene::IMesh* two = mm->createMeshWith2TCoords(&mesh);
  EXPECT_EQ(two->getMeshBuffer(0)->getVertexType(), video::EVT_2TCOORDS);
  two->drop();
  scene::SMesh* copy = mm->createMeshCopy(&mesh);
  EXPECT_EQ(copy->getMeshBuffer(0)->getIndexCount(), 6u);
  copy->drop();
}

}  // namespace

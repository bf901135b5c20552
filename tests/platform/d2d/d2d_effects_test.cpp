// The CPU effects on generated images, read as float images.
#include <cmath>
#include <string>

#include "d2d_test_util.h"
#include "platform/d2d/d2d_internal.h"

namespace {

// The check inside is EXPECT because gtest's ASSERT macros need a function returning void; a
// failed creation is recorded and the test carries on.
vp::ComPtr<ID2D1Effect> Make(D2dFixture& f, const CLSID& id) {
  vp::ComPtr<ID2D1Effect> e;
  EXPECT_EQ(f.ctx->CreateEffect(id, e.GetAddressOf()), S_OK);
  return e;
}
// The rectangle is in the image's own pixels, right and bottom exclusive, and may start below
// zero. The raster keeps its origin, so Pixel() takes image coordinates rather than offsets into
// the buffer.
vp::d2d::Raster Render(ID2D1Effect* e, D2D1_RECT_L rect) {
  vp::ComPtr<ID2D1Image> out;
  e->GetOutput(out.GetAddressOf());
  vp::d2d::Raster r;
  EXPECT_EQ(vp::d2d::RenderImage(out.Get(), rect, r), S_OK);
  return r;
}

TEST(D2dEffects, BlurredImpulseKeepsDeviationAndSum) {
  for (float sigma : {2.0f, 8.0f, 16.0f}) {
    SCOPED_TRACE(sigma);
    D2dFixture f;
    std::vector<std::uint32_t> px(9 * 9, 0);
    px[4 * 9 + 4] = 0xFFFFFFFF;
    auto impulse = f.Bitmap(9, 9, &px);
    auto blur = Make(f, CLSID_D2D1GaussianBlur);
    blur->SetInput(0, impulse.Get());
    ASSERT_EQ(blur->SetValue(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, sigma), S_OK);
    // Four deviations hold nearly the whole of a Gaussian, with four pixels to spare. For sigma 2
    // the reach is 12, so the render runs from -8 up to 17: 25 pixels a side, centred on the
    // impulse at 4.
    const int reach = int(4 * sigma) + 4;
    auto r = Render(blur.Get(), {4 - reach, 4 - reach, 5 + reach, 5 + reach});
    double sum = 0, var = 0;
    for (int y = r.y0; y < r.y0 + r.h; ++y)
      for (int x = r.x0; x < r.x0 + r.w; ++x) {
        const double a = r.Pixel(x, y)[3];
        sum += a;
        // The spread is measured along x about the impulse's column. Summing over the rows leaves
        // the horizontal variance once it is divided by the total alpha.
        var += a * (x - 4) * (x - 4);
      }
    EXPECT_NEAR(sum, 1.0, 1e-3);
    // The tolerance grows with the deviation: sigma 2 may measure 1.9 to 2.1, sigma 16 may measure
    // 15.2 to 16.8.
    EXPECT_NEAR(std::sqrt(var / sum), sigma, 0.05 * sigma);
  }
}

// Pixel buffers are reused between renders: an opaque picture rendered first
// leaves nothing behind in the next image's transparent parts.
TEST(D2dEffects, ReusedBuffersLeaveNothingBehind) {
  D2dFixture f;
  std::vector<std::uint32_t> white(64 * 64, 0xFFFFFFFFu);
  auto opaque = f.Bitmap(64, 64, &white);
  std::vector<std::uint32_t> px(9 * 9, 0);
  px[4 * 9 + 4] = 0xFFFFFFFF;
  auto impulse = f.Bitmap(9, 9, &px);
  for (float sigma : {2.0f, 16.0f}) {
    SCOPED_TRACE(sigma);
    // The warm-up covers 144 by 144 pixels, more than the 25 or 137 pixel squares rendered after
    // it. Its raster dies at the closing brace, before the impulse is rendered.
    auto first = Make(f, CLSID_D2D1GaussianBlur);
    first->SetInput(0, opaque.Get());
    first->SetValue(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, sigma);
    { auto warm = Render(first.Get(), {-40, -40, 104, 104}); }
    auto blur = Make(f, CLSID_D2D1GaussianBlur);
    blur->SetInput(0, impulse.Get());
    blur->SetValue(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, sigma);
    const int reach = int(4 * sigma) + 4;
    auto r = Render(blur.Get(), {4 - reach, 4 - reach, 5 + reach, 5 + reach});
    double sum = 0;
    for (float v : r.px) sum += v;
    EXPECT_NEAR(sum, 4.0, 4e-3);  // the impulse's four channels, nothing more
    // The corner lies 12 pixels from the impulse on both axes for sigma 2, and 68 for sigma 16. A
    // true Gaussian is never zero, so the exact comparison needs a kernel that ends within that
    // reach.
    EXPECT_EQ(r.Pixel(4 - reach, 4 - reach)[3], 0.0f);
  }
}

// An out-of-range number is clamped when it is set, so GetValue already returns the limit: 1000
// becomes 250 and the exponent 500 becomes 128. The refused value is a double, 8 bytes offered to
// a 4-byte float property.
TEST(D2dEffects, DeviationBeyondTheRangeRunsAsItsEnd) {
  D2dFixture f;
  auto blur = Make(f, CLSID_D2D1GaussianBlur);
  blur->SetValue(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, 1000.0f);
  EXPECT_EQ(blur->GetValue<float>(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION), 250.0f);
  auto specular = Make(f, CLSID_D2D1DistantSpecular);
  specular->SetValue(D2D1_DISTANTSPECULAR_PROP_SPECULAR_EXPONENT, 500.0f);
  EXPECT_EQ(specular->GetValue<float>(D2D1_DISTANTSPECULAR_PROP_SPECULAR_EXPONENT), 128.0f);
  // A value of the wrong size is refused.
  EXPECT_EQ(blur->SetValue(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, 1.0), E_INVALIDARG);
}

TEST(D2dEffects, LitHemisphereFollowsTheLightingFormulas) {
  D2dFixture f;
  const int n = 48, c = 24, rad = 18;
  std::vector<std::uint32_t> px(n * n, 0);
  std::vector<float> height(n * n, 0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double d2 = double(x - c) * (x - c) + double(y - c) * (y - c);
      // A dome in 8-bit alpha: 255 at the centre, 221 at 9 pixels out (255 * sqrt(1 - 81/324)),
      // and 0 from the rim outwards, where the root would turn negative.
      const int a = d2 < rad * rad ? int(std::lround(255 * std::sqrt(1 - d2 / (rad * rad)))) : 0;
      px[y * n + x] = std::uint32_t(a) << 24;
      // Heights come from the rounded alpha, not the ideal dome, so the expected normals see the
      // same steps as the effect does.
      height[y * n + x] = a / 255.0f;
    }
  auto hemi = f.Bitmap(n, n, &px);
  const float az = 45, el = 30, ks = 1.5f, ex = 8, scale = 4;
  auto specular = Make(f, CLSID_D2D1DistantSpecular);
  specular->SetInput(0, hemi.Get());
  specular->SetValue(D2D1_DISTANTSPECULAR_PROP_AZIMUTH, az);
  specular->SetValue(D2D1_DISTANTSPECULAR_PROP_ELEVATION, el);
  specular->SetValue(D2D1_DISTANTSPECULAR_PROP_SPECULAR_CONSTANT, ks);
  specular->SetValue(D2D1_DISTANTSPECULAR_PROP_SPECULAR_EXPONENT, ex);
  specular->SetValue(D2D1_DISTANTSPECULAR_PROP_SURFACE_SCALE, scale);
  // The diffuse constant is not set here, and the expected value below has no factor for it, so
  // the comparison relies on a default of 1.
  auto diff = Make(f, CLSID_D2D1DistantDiffuse);
  diff->SetInput(0, hemi.Get());
  diff->SetValue(D2D1_DISTANTDIFFUSE_PROP_AZIMUTH, az);
  diff->SetValue(D2D1_DISTANTDIFFUSE_PROP_ELEVATION, el);
  diff->SetValue(D2D1_DISTANTDIFFUSE_PROP_SURFACE_SCALE, scale);
  auto rs = Render(specular.Get(), {0, 0, n, n});
  auto rd = Render(diff.Get(), {0, 0, n, n});
  // The unit vector towards the light, about (0.612, 0.612, 0.5) for azimuth 45 and elevation 30.
  const double L[3] = {std::cos(az * M_PI / 180) * std::cos(el * M_PI / 180),
                       std::sin(az * M_PI / 180) * std::cos(el * M_PI / 180), std::sin(el * M_PI / 180)};
  // Starting at 2 and stopping short of n - 2 keeps the 3 by 3 neighbourhood inside the image; SVG
  // uses different kernels for edge pixels.
  for (int y = 2; y < n - 2; y += 3)
    for (int x = 2; x < n - 2; x += 3) {
      auto A = [&](int i, int j) { return height[(y + j) * n + (x + i)]; };
      // SVG's Sobel normal on the alpha height map.
      const double nx = -scale / 4 * ((A(1, -1) + 2 * A(1, 0) + A(1, 1)) - (A(-1, -1) + 2 * A(-1, 0) + A(-1, 1)));
      // With scale 4 the factor is -1. Where the height rises by 0.1 per row, the weighted
      // difference is 4 * 0.2 = 0.8, so ny is -0.8: the normal leans away from the rise.
      const double ny = -scale / 4 * ((A(-1, 1) + 2 * A(0, 1) + A(1, 1)) - (A(-1, -1) + 2 * A(0, -1) + A(1, -1)));
      const double len = std::sqrt(nx * nx + ny * ny + 1);
      const double N[3] = {nx / len, ny / len, 1 / len};
      // On flat ground the normal is (0, 0, 1) and this is 0.5, the sine of the elevation. Slopes
      // turned away from the light stop at 0.
      const double nl = std::max(0.0, N[0] * L[0] + N[1] * L[1] + N[2] * L[2]);
      // Halfway between the light and an eye straight above, at (0, 0, 1). On flat ground nh is
      // 1.5 / 1.732 = 0.866, and 1.5 * 0.866^8 gives a highlight of about 0.475.
      double H[3] = {L[0], L[1], L[2] + 1};
      const double hl = std::sqrt(H[0] * H[0] + H[1] * H[1] + H[2] * H[2]);
      const double nh = std::max(0.0, (N[0] * H[0] + N[1] * H[1] + N[2] * H[2]) / hl);
      // The constant of 1.5 would push a direct highlight past 1, hence the cap.
      const double s = std::min(1.0, ks * std::pow(nh, ex));
      EXPECT_NEAR(rs.Pixel(x, y)[0], s, 2 / 255.0) << x << "," << y;
      // Specular light carries its strength in alpha as well as in colour, while the diffuse
      // result is opaque even where the dome's alpha is 0.
      EXPECT_NEAR(rs.Pixel(x, y)[3], s, 2 / 255.0);
      EXPECT_NEAR(rd.Pixel(x, y)[1], std::min(1.0, nl), 2 / 255.0) << x << "," << y;
      EXPECT_EQ(rd.Pixel(x, y)[3], 1.0f);
    }
}

TEST(D2dEffects, ArithmeticCoefficients) {
  D2dFixture f;
  std::vector<std::uint32_t> d(4, Argb(255, 128, 128, 128)), s(4, Argb(128, 64, 0, 128));
  auto dst = f.Bitmap(2, 2, &d), src = f.Bitmap(2, 2, &s);
  auto e = Make(f, CLSID_D2D1ArithmeticComposite);
  // Input 0 is the destination and input 1 the source, matching dv and sv below.
  e->SetInput(0, dst.Get());
  e->SetInput(1, src.Get());
  const D2D1_VECTOR_4F k{0.5f, 0.25f, 0.25f, 0.1f};
  ASSERT_EQ(e->SetValue(D2D1_ARITHMETICCOMPOSITE_PROP_COEFFICIENTS, k), S_OK);
  auto r = Render(e.Get(), {0, 0, 2, 2});
  // The formula runs on premultiplied channels in red, green, blue, alpha order. Red comes to
  // 0.063 + 0.063 + 0.125 + 0.1, about 0.351. The 1e-5 tolerance is far below one 8-bit step, so a
  // result rounded to bytes would fail.
  const float dv[4] = {128 / 255.f, 128 / 255.f, 128 / 255.f, 1}, sv[4] = {64 / 255.f, 0, 128 / 255.f, 128 / 255.f};
  for (int q = 0; q < 4; ++q)
    EXPECT_NEAR(r.Pixel(1, 1)[q], std::min(1.0f, k.x * sv[q] * dv[q] + k.y * sv[q] + k.z * dv[q] + k.w), 1e-5) << q;
}

TEST(D2dEffects, ShadowOffsetAndColour) {
  D2dFixture f;
  std::vector<std::uint32_t> px(16 * 16, 0);
  for (int y = 4; y < 8; ++y)
    for (int x = 4; x < 8; ++x) px[y * 16 + x] = 0xFFFFFFFF;
  auto square = f.Bitmap(16, 16, &px);
  auto shadow = Make(f, CLSID_D2D1Shadow);
  shadow->SetInput(0, square.Get());
  // Without blur the shadow keeps hard edges, so single pixels can be checked right at its border.
  shadow->SetValue(D2D1_SHADOW_PROP_BLUR_STANDARD_DEVIATION, 0.0f);
  shadow->SetValue(D2D1_SHADOW_PROP_COLOR, D2D1_VECTOR_4F{0, 0, 1, 0.5f});
  auto target = f.Bitmap(16, 16);
  vp::ComPtr<ID2D1Image> out;
  shadow->GetOutput(out.GetAddressOf());
  f.ctx->SetTarget(target.Get());
  f.ctx->BeginDraw();
  D2D1_POINT_2F at{5, 3};
  f.ctx->DrawImage(out.Get(), &at);
  ASSERT_EQ(f.ctx->EndDraw(), S_OK);
  // The square's first pixel (4, 4) lands at (9, 7). The colour is given with straight alpha, so
  // half-transparent blue is stored premultiplied, as 128 in both alpha and blue.
  EXPECT_TRUE(Near(D2dFixture::Px(target.Get(), 9, 7), Argb(128, 0, 0, 128)));
  // This lies inside the original square: the effect outputs the shadow without its source.
  EXPECT_EQ(D2dFixture::Px(target.Get(), 5, 5), 0u);
  // The moved square covers columns 9 to 12, so 13 is the first one past it.
  EXPECT_EQ(D2dFixture::Px(target.Get(), 13, 7), 0u);
}

TEST(D2dEffects, HueRotationTurnsRedIntoGreen) {
  D2dFixture f;
  std::vector<std::uint32_t> px(1, 0xFFFF0000);
  auto red = f.Bitmap(1, 1, &px);
  auto e = Make(f, CLSID_D2D1HueRotation);
  e->SetInput(0, red.Get());
  e->SetValue(D2D1_HUEROTATION_PROP_ANGLE, 120.0f);
  auto r = Render(e.Get(), {0, 0, 1, 1});
  const float* p = r.Pixel(0, 0);
  // A rotation that preserves luminance, like SVG's hueRotate, turns pure red into a green of
  // about 0.44 rather than 1, with red and blue falling below zero and clipped.
  EXPECT_GT(p[1], 0.3f);
  EXPECT_LT(p[0], 0.05f);
  EXPECT_LT(p[2], 0.05f);
  EXPECT_EQ(p[3], 1.0f);
}

TEST(D2dEffects, WrapBorderTiles) {
  D2dFixture f;
  std::vector<std::uint32_t> px(4 * 3, 0);
  px[0] = 0xFFFF0000;
  px[4 * 2 + 3] = 0xFF00FF00;
  auto tile = f.Bitmap(4, 3, &px);
  auto e = Make(f, CLSID_D2D1Border);
  e->SetInput(0, tile.Get());
  e->SetValue(D2D1_BORDER_PROP_EDGE_MODE_X, UINT32(D2D1_BORDER_EDGE_MODE_WRAP));
  e->SetValue(D2D1_BORDER_PROP_EDGE_MODE_Y, UINT32(D2D1_BORDER_EDGE_MODE_WRAP));
  // Four tiles across and four down, starting one tile left of and above the original.
  auto r = Render(e.Get(), {-4, -3, 12, 9});
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {4, 0}, {8, 6}, {-4, -3}, {4, 3}})
    EXPECT_EQ(r.Pixel(x, y)[0], 1.0f) << x << "," << y;
  EXPECT_EQ(r.Pixel(7, 5)[1], 1.0f);
  // Maps to the green pixel (3, 2). Negative coordinates must wrap by floor, since the remainder
  // operator in C++ would leave -1.
  EXPECT_EQ(r.Pixel(-1, -1)[1], 1.0f);
  EXPECT_EQ(r.Pixel(1, 0)[3], 0.0f);
}

// Drawn onto a target, an image is evaluated only where it has ink; the
// result must equal compositing its whole render, for every kind of graph
// (some draw where their inputs are transparent) and for bitmaps drawn
// straight from their bytes.
TEST(D2dEffects, DrawnImagesEqualTheirWholeRender) {
  D2dFixture f;
  constexpr int W = 48, H = 32;
  auto squares = [&](int x0, int y0, int x1, int y1, std::uint32_t argb) {
    std::vector<std::uint32_t> px(W * H, 0);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) px[y * W + x] = argb;
    return f.Bitmap(W, H, &px);
  };
  auto a = squares(4, 4, 12, 12, 0xFFFF0000);   // opaque red
  // The squares share columns 8 to 11 and rows 6 to 11, so a composite meets pixels with both
  // inputs, either one alone, and neither.
  auto b = squares(8, 6, 18, 16, 0x80000080);   // half-transparent blue over part of it
  std::vector<std::uint32_t> tilePx(8 * 8, 0);
  tilePx[9] = 0xFF00FF00;
  auto tile = f.Bitmap(8, 8, &tilePx);
  auto output = [](ID2D1Effect* e) {
    vp::ComPtr<ID2D1Image> out;
    e->GetOutput(out.GetAddressOf());
    return out;
  };
  // The effect lambda hands out raw pointers; this list holds the references that keep them valid
  // until the test ends.
  std::vector<vp::ComPtr<ID2D1Effect>> keep;
  auto effect = [&](const CLSID& id, ID2D1Image* in0, ID2D1Image* in1 = nullptr) {
    auto e = Make(f, id);
    e->SetInput(0, in0);
    if (in1) e->SetInput(1, in1);
    keep.push_back(e);
    return e.Get();
  };
  struct Case {
    std::string name;
    vp::ComPtr<ID2D1Image> image;
  };
  std::vector<Case> cases = {{"bitmap", a}, {"translucent bitmap", b}};
  {
    auto* e = effect(CLSID_D2D1Shadow, a.Get());
    e->SetValue(D2D1_SHADOW_PROP_BLUR_STANDARD_DEVIATION, 2.0f);
    cases.push_back({"shadow", output(e)});
    e = effect(CLSID_D2D1GaussianBlur, b.Get());
    e->SetValue(D2D1_GAUSSIANBLUR_PROP_STANDARD_DEVIATION, 4.0f);
    cases.push_back({"box blur", output(e)});
    e = effect(CLSID_D2D1HueRotation, a.Get());
    e->SetValue(D2D1_HUEROTATION_PROP_ANGLE, 90.0f);
    cases.push_back({"hue rotation", output(e)});
  }
  for (auto mode : {D2D1_COMPOSITE_MODE_SOURCE_OVER, D2D1_COMPOSITE_MODE_DESTINATION_OVER, D2D1_COMPOSITE_MODE_SOURCE_IN,
                    D2D1_COMPOSITE_MODE_DESTINATION_IN, D2D1_COMPOSITE_MODE_SOURCE_OUT,
                    D2D1_COMPOSITE_MODE_DESTINATION_OUT, D2D1_COMPOSITE_MODE_SOURCE_ATOP,
                    D2D1_COMPOSITE_MODE_DESTINATION_ATOP, D2D1_COMPOSITE_MODE_XOR, D2D1_COMPOSITE_MODE_PLUS,
                    D2D1_COMPOSITE_MODE_SOURCE_COPY, D2D1_COMPOSITE_MODE_MASK_INVERT}) {
    auto* e = effect(CLSID_D2D1Composite, a.Get(), b.Get());
    e->SetValue(D2D1_COMPOSITE_PROP_MODE, UINT32(mode));
    cases.push_back({"composite mode " + std::to_string(int(mode)), output(e)});
  }
  // The first set adds the two inputs and leaves empty pixels empty. The second ignores them and
  // gives 0.25 in each channel, even where both are transparent.
  for (D2D1_VECTOR_4F k : {D2D1_VECTOR_4F{0, 1, 1, 0}, D2D1_VECTOR_4F{0, 0, 0, 0.25f}}) {
    auto* e = effect(CLSID_D2D1ArithmeticComposite, a.Get(), b.Get());
    e->SetValue(D2D1_ARITHMETICCOMPOSITE_PROP_COEFFICIENTS, k);
    cases.push_back({"arithmetic, constant " + std::to_string(k.w), output(e)});
  }
  {
    auto* e = effect(CLSID_D2D1Border, tile.Get());
    e->SetValue(D2D1_BORDER_PROP_EDGE_MODE_X, UINT32(D2D1_BORDER_EDGE_MODE_WRAP));
    e->SetValue(D2D1_BORDER_PROP_EDGE_MODE_Y, UINT32(D2D1_BORDER_EDGE_MODE_WRAP));
    cases.push_back({"wrap border", output(e)});
    e = effect(CLSID_D2D1DistantDiffuse, a.Get());
    cases.push_back({"lighting", output(e)});
  }
  // Half transparent and premultiplied, with four different channel values, so a wrong destination
  // alpha or swapped channels would show.
  const std::vector<std::uint32_t> ground(W * H, 0x80402010);
  for (const Case& c : cases) {
    for (auto mode : {D2D1_COMPOSITE_MODE_SOURCE_OVER, D2D1_COMPOSITE_MODE_PLUS}) {
      SCOPED_TRACE(c.name + (mode == D2D1_COMPOSITE_MODE_PLUS ? ", drawn with plus" : ", drawn over"));
      const int dx = 3, dy = 2;
      auto target = f.Bitmap(W, H, &ground);
      f.ctx->SetTarget(target.Get());
      f.ctx->BeginDraw();
      // Whole-pixel offsets put linear sampling on pixel centres, so the drawn result can be
      // compared exactly.
      const D2D1_POINT_2F at{float(dx), float(dy)};
      f.ctx->DrawImage(c.image.Get(), &at, nullptr, D2D1_INTERPOLATION_MODE_LINEAR, mode);
      ASSERT_EQ(f.ctx->EndDraw(), S_OK);
      f.ctx->SetTarget(nullptr);
      // The reference: the image within its bounds over the whole target, composited pixel by pixel.
      vp::d2d::Raster r;
      // Drawn at (3, 2), the target shows image columns -3 to 44 and rows -2 to 29. The
      // intersection also keeps the endlessly tiling border to a finite size.
      const D2D1_RECT_L all = vp::d2d::Intersect(vp::d2d::ImageBounds(c.image.Get()), {-dx, -dy, W - dx, H - dy});
      ASSERT_EQ(vp::d2d::RenderImage(c.image.Get(), all, r), S_OK);
      // Moves the raster from image to target coordinates: image pixel (4, 4) is composited at (7,
      // 6).
      r.x0 += dx, r.y0 += dy;
      std::vector<std::uint32_t> want = ground;
      vp::d2d::CompositeOnto(r, reinterpret_cast<BYTE*>(want.data()), W * 4, W, H, mode, 1.0f);
      int differing = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          if (D2dFixture::Px(target.Get(), x, y) != want[y * W + x] && differing++ < 3)
            ADD_FAILURE() << "at " << x << "," << y << std::hex << ": 0x" << D2dFixture::Px(target.Get(), x, y)
                          << " want 0x" << want[y * W + x];
      EXPECT_EQ(differing, 0);
    }
  }
}

}  // namespace

// Draws through the layer on EGL surfaceless and compares each read-back frame
// with a CPU reference (tolerance 1/255).
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <type_traits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/compositor.h"
#include "platform/gfx/gfx.h"

using vp::ComPtr;

namespace {

// Signed channels in the range 0 to 255, so the differences that ExpectNear takes may go negative
// before std::abs.
struct Rgba {
  int r, g, b, a;
};

// Passes clip-space positions straight through. ColorPipeline also hands this same text to
// CreateInputLayout, and the input names POSITION and COLOR equal the semantic names in its
// element list, so names and list have to change together.
const char* kVsPos = R"(#version 450 core
layout(location = 0) in vec4 POSITION;
layout(location = 1) in vec4 COLOR;
layout(location = 0) out vec4 color;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = POSITION; color = COLOR; })";
const char* kPsColor = R"(#version 450 core
layout(location = 0) in vec4 color;
layout(location = 0) out vec4 o;
void main() { o = color; })";
// Builds a quad without a vertex buffer. Vertex IDs 0 to 3 give c = (0,0), (1,0), (0,1), (1,1) in
// strip order, and the flipped y puts c = (0,0) at the top left, so uv row 0 is the top of the
// target. ID 2, for example, lands at clip (-1, -1) with uv (0, 1) before scaling. Draws that use
// it issue four vertices as a strip and bind uvScale on vertex slot 0.
const char* kVsQuad = R"(#version 450 core
layout(location = 0) out vec2 uv;
out gl_PerVertex { vec4 gl_Position; };
layout(std140, binding = 0) uniform Q { vec4 uvScale; };
void main() {
  vec2 c = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  gl_Position = vec4(c.x * 2 - 1, 1 - c.y * 2, 0.5, 1);
  uv = c * uvScale.xy + uvScale.zw;
})";
// Takes the mip level from lod.x on pixel slot 1 instead of from derivatives, so the level read
// does not depend on how far uv is stretched.
const char* kPsTex = R"(#version 450 core
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 o;
layout(binding = 0) uniform sampler2D tex;
layout(std140, binding = 1) uniform L { vec4 lod; };
void main() { o = textureLod(tex, uv, lod.x); })";

// Byte layout shared with the element list in ColorPipeline: position at 0, colour at 16, 32 bytes
// in all. SetVertices passes sizeof(Vertex) as the stride, so a new field here needs no change
// there, but a reordered one breaks the element offsets.
struct Vertex {
  float pos[4];
  float color[4];
};

// Gives every test its own device and context, since googletest builds a new fixture object per
// test. A typical test calls Target, then ColorPipeline or its own shaders, then SetVertices and a
// draw, and ends with Read, At and ExpectNear. The helpers keep what they bind in members, so the
// objects outlive the draw; tests that bind locals keep them in scope themselves.
class Gfx : public ::testing::Test {
 protected:
  void SetUp() override {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
    // A failed ASSERT in SetUp makes googletest skip the test body, so the tests may use dev and
    // ctx without checking them.
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels,
                                   3, D3D11_SDK_VERSION, dev.GetAddressOf(), &level, ctx.GetAddressOf());
    ASSERT_EQ(hr, S_OK);
  }

  // Null data leaves the contents unset, and mips = 0 asks for the full mip chain. Initial data is
  // described by a single entry, so it fits a texture with one mip and one slice;
  // TextureArraySliceAndMips fills its own array of entries for three slices. The check is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  ComPtr<ID3D11Texture2D> Texture(UINT w, UINT h, DXGI_FORMAT f, UINT bind, const void* data = nullptr,
                                  UINT mips = 1, UINT array = 1, UINT samples = 1, UINT misc = 0) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = w;
    d.Height = h;
    d.MipLevels = mips;
    d.ArraySize = array;
    d.Format = f;
    d.SampleDesc.Count = samples;
    d.BindFlags = bind;
    d.MiscFlags = misc;
    // The row pitch assumes four bytes per pixel. One- and two-byte formats need their own pitch,
    // which is why the video plane test builds its textures itself.
    D3D11_SUBRESOURCE_DATA init{data, w * 4, 0};
    ComPtr<ID3D11Texture2D> t;
    EXPECT_EQ(dev->CreateTexture2D(&d, data ? &init : nullptr, t.GetAddressOf()), S_OK);
    return t;
  }
  // Makes the target and its view, binds them with a viewport over the whole area and clears to
  // transparent black, so pixels no draw touches read back as {0, 0, 0, 0}.
  void Target(UINT w, UINT h, DXGI_FORMAT f = DXGI_FORMAT_R8G8B8A8_UNORM) {
    rt = Texture(w, h, f, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    // Several tests call Target once per case, so the old view has to be released before the
    // member receives the new one.
    ASSERT_EQ(dev->CreateRenderTargetView(rt.Get(), nullptr, rtv.ReleaseAndGetAddressOf()), S_OK);
    ID3D11RenderTargetView* r = rtv.Get();
    // Binds whatever dsv holds at this moment, so a depth view has to be created before Target is
    // called.
    ctx->OMSetRenderTargets(1, &r, dsv.Get());
    D3D11_VIEWPORT vp{0, 0, float(w), float(h), 0, 1};
    ctx->RSSetViewports(1, &vp);
    const float clear[4] = {0, 0, 0, 0};
    ctx->ClearRenderTargetView(rtv.Get(), clear);
    width = w;
    height = h;
  }
  // RGBA8 pixels of a texture's subresource, row 0 first.
  std::vector<std::uint8_t> Read(ID3D11Texture2D* t, UINT sub = 0) {
    D3D11_TEXTURE2D_DESC d;
    t->GetDesc(&d);
    // Subresources are numbered mip + slice * MipLevels, so the remainder is the mip. With 3 mips,
    // index 2 is mip 2 of slice 0 and index 4 is mip 1 of slice 1.
    UINT mip = sub % d.MipLevels;
    // The shift reaches zero on the short side of a non-square texture, while a mip is never
    // smaller than one pixel.
    d.Width = std::max(1u, d.Width >> mip);
    d.Height = std::max(1u, d.Height >> mip);
    // The description is cut down to one subresource that the CPU can read. A staging texture may
    // not carry bind flags, and a flag such as GENERATE_MIPS is invalid without them, so both
    // fields are cleared. SampleDesc stays as it was, so a multisampled texture has to be resolved
    // before it comes here.
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.MiscFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> st;
    EXPECT_EQ(dev->CreateTexture2D(&d, nullptr, st.GetAddressOf()), S_OK);
    // The null box copies the whole subresource, whose size equals that of the staging texture.
    // The copy has to come before the map, which hands out the staging memory.
    ctx->CopySubresourceRegion(st.Get(), 0, 0, 0, 0, t, sub, nullptr);
    D3D11_MAPPED_SUBRESOURCE m;
    EXPECT_EQ(ctx->Map(st.Get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
    std::vector<std::uint8_t> px(size_t(d.Width) * d.Height * 4);
    // The mapped rows may be padded to a RowPitch larger than the pixel data, so they are copied
    // one at a time into a tightly packed vector. The sizes assume four bytes per pixel, and the
    // channels keep the order the format stores them in.
    for (UINT y = 0; y < d.Height; ++y)
      std::memcpy(px.data() + y * d.Width * 4, static_cast<std::uint8_t*>(m.pData) + y * m.RowPitch, d.Width * 4);
    ctx->Unmap(st.Get(), 0);
    return px;
  }
  // The argument w is the width of the subresource that was read, not of the texture's top level:
  // mip 1 of a 4 x 4 texture is indexed with w = 2.
  Rgba At(const std::vector<std::uint8_t>& px, UINT x, UINT y, UINT w) {
    const auto* p = &px[(size_t(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  // Allows a difference of one step per channel, because values such as 0.5 * 255 = 127.5 may
  // round to 127 or 128. The label names the case in the failure output, and EXPECT lets the
  // remaining channels and pixels be checked too.
  void ExpectNear(Rgba got, Rgba want, const std::string& what) {
    EXPECT_LE(std::abs(got.r - want.r), 1) << what;
    EXPECT_LE(std::abs(got.g - want.g), 1) << what;
    EXPECT_LE(std::abs(got.b - want.b), 1) << what;
    EXPECT_LE(std::abs(got.a - want.a), 1) << what;
  }
  // Compiles GLSL source into the shader type asked for; anything other than a vertex shader goes
  // to CreatePixelShader. The branch has to be if constexpr, since the two create calls take
  // different pointer types and the branch not taken would not compile.
  template <class S>
  ComPtr<S> Shader(const char* src) {
    ComPtr<S> s;
    HRESULT hr;
    if constexpr (std::is_same_v<S, ID3D11VertexShader>)
      hr = dev->CreateVertexShader(src, std::strlen(src), nullptr, s.GetAddressOf());
    else
      hr = dev->CreatePixelShader(src, std::strlen(src), nullptr, s.GetAddressOf());
    // On failure the device's shader log is added to the message, so a GLSL error shows up with
    // the test.
    EXPECT_EQ(hr, S_OK) << vp::gfx::LastShaderLog(dev.Get());
    return s;
  }
  // Sets up the kVsPos and kPsColor pair for buffers filled by SetVertices. It leaves topology,
  // rasterizer state and vertex buffer to the caller.
  void ColorPipeline() {
    vs = Shader<ID3D11VertexShader>(kVsPos);
    ps = Shader<ID3D11PixelShader>(kPsColor);
    // The append value places COLOR right after the 16 bytes of POSITION, which matches
    // Vertex::color.
    const D3D11_INPUT_ELEMENT_DESC el[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    ASSERT_EQ(dev->CreateInputLayout(el, 2, kVsPos, std::strlen(kVsPos), layout.GetAddressOf()), S_OK);
    ctx->VSSetShader(vs.Get(), nullptr, 0);
    ctx->PSSetShader(ps.Get(), nullptr, 0);
    ctx->IASetInputLayout(layout.Get());
  }
  // Draws without face culling (the quads are drawn either way round).
  void NoCulling() {
    // The state is created on the first call and reused afterwards. Without it the default
    // rasterizer state applies, which drops triangles wound anticlockwise on the screen.
    if (!noCull) {
      D3D11_RASTERIZER_DESC rd{};
      rd.CullMode = D3D11_CULL_NONE;
      ASSERT_EQ(dev->CreateRasterizerState(&rd, noCull.GetAddressOf()), S_OK);
    }
    ctx->RSSetState(noCull.Get());
  }
  // With null data the buffer starts with unset contents, so such buffers are filled through Map
  // or by stream output before they are read.
  ComPtr<ID3D11Buffer> Buffer(UINT bind, const void* data, UINT size, D3D11_USAGE usage = D3D11_USAGE_DEFAULT) {
    // Direct3D 11 requires CPU write access on a dynamic buffer and refuses it on a default one,
    // so the flag follows from the usage.
    D3D11_BUFFER_DESC d{size, usage, bind, usage == D3D11_USAGE_DYNAMIC ? UINT(D3D11_CPU_ACCESS_WRITE) : 0u, 0, 0};
    D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    ComPtr<ID3D11Buffer> b;
    EXPECT_EQ(dev->CreateBuffer(&d, data ? &init : nullptr, b.GetAddressOf()), S_OK);
    return b;
  }
  // Makes a new buffer on each call instead of writing over the old one, so draws already issued
  // do not share memory with the new vertices.
  void SetVertices(const std::vector<Vertex>& v) {
    vb = Buffer(D3D11_BIND_VERTEX_BUFFER, v.data(), UINT(v.size() * sizeof(Vertex)));
    UINT stride = sizeof(Vertex), offset = 0;
    ID3D11Buffer* b = vb.Get();
    ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
  }

  ComPtr<ID3D11Device> dev;
  ComPtr<ID3D11DeviceContext> ctx;
  // Empty until NoCulling is first called.
  ComPtr<ID3D11RasterizerState> noCull;
  D3D_FEATURE_LEVEL level{};
  ComPtr<ID3D11Texture2D> rt;
  ComPtr<ID3D11RenderTargetView> rtv;
  // Stays empty unless a test fills it before calling Target, as DepthTest does; an empty one
  // means colour output without depth.
  ComPtr<ID3D11DepthStencilView> dsv;
  ComPtr<ID3D11VertexShader> vs;
  ComPtr<ID3D11PixelShader> ps;
  ComPtr<ID3D11InputLayout> layout;
  ComPtr<ID3D11Buffer> vb;
  UINT width = 0, height = 0;
};

TEST_F(Gfx, DeviceReportsLevelAndAdapter) {
  EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
  ComPtr<IDXGIDevice3> dxgi;
  // Asks the device object itself for its DXGI side, so the adapter found from here is the one the
  // device runs on.
  ASSERT_EQ(dev.As(&dxgi), S_OK);
  ComPtr<IDXGIAdapter> adapter;
  ASSERT_EQ(dxgi->GetAdapter(adapter.GetAddressOf()), S_OK);
  DXGI_ADAPTER_DESC1 d;
  ASSERT_EQ(adapter->GetDesc1(&d), S_OK);
  EXPECT_NE(d.Description[0], 0);
  ComPtr<IDXGIFactory2> factory;
  ASSERT_EQ(CreateDXGIFactory1(IDXGIFactory2::Iid, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  ComPtr<IDXGIAdapter1> first, none;
  ASSERT_EQ(factory->EnumAdapters1(0, first.GetAddressOf()), S_OK);
  // Index 1 has to be past the end, so the factory is expected to list exactly one adapter.
  EXPECT_EQ(factory->EnumAdapters1(1, none.GetAddressOf()), DXGI_ERROR_NOT_FOUND);
  DXGI_ADAPTER_DESC1 f;
  first->GetDesc1(&f);
  // Equal LUIDs show that the enumerated adapter and the device's own adapter are the same one,
  // not merely alike in name.
  EXPECT_TRUE(f.AdapterLuid == d.AdapterLuid);
}

TEST(GfxLevels, CapReachesLowerLevels) {
  struct Case {
    D3D_FEATURE_LEVEL cap, want;
  } cases[] = {{D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_1},
               {D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_10_0},
               {static_cast<D3D_FEATURE_LEVEL>(0), D3D_FEATURE_LEVEL_11_0}};
  // Ordered from highest to lowest. The list starts above 11.0, so the uncapped case also checks
  // that 12.1 and 11.1 are passed over and 11.0 is chosen.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
                                      D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3};
  for (auto c : cases) {
    // The cap is set before the device exists and takes no device argument, so it acts on the
    // creations that follow.
    vp::gfx::SetMaxFeatureLevel(c.cap);
    D3D_FEATURE_LEVEL got{};
    ComPtr<ID3D11Device> d;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, 6, D3D11_SDK_VERSION,
                                d.GetAddressOf(), &got, nullptr),
              S_OK);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(d->GetFeatureLevel(), c.want);
  }
  // Takes the cap off again: it is not tied to a device, and the fixture tests in the same process
  // expect level 11.0.
  vp::gfx::SetMaxFeatureLevel(static_cast<D3D_FEATURE_LEVEL>(0));
  // With the cap lifted, a list that holds nothing but 9.1 has no level the layer will give, so
  // creation has to fail.
  const D3D_FEATURE_LEVEL only9[] = {D3D_FEATURE_LEVEL_9_1};
  ComPtr<ID3D11Device> d;
  EXPECT_TRUE(FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, only9, 1, D3D11_SDK_VERSION,
                                       d.GetAddressOf(), nullptr, nullptr)));
}

// Under a cap below 10.0 the device reports the 9.x level asked for; without
// a cap the 9.x levels stay out of reach (above).
TEST(GfxLevels, CapBelowTenReportsNineLevels) {
  // A null list with n = 0 stands for a caller that names no levels and leaves the choice to the
  // layer.
  struct Case {
    D3D_FEATURE_LEVEL cap;
    const D3D_FEATURE_LEVEL* levels;
    UINT n;
    D3D_FEATURE_LEVEL want;
  };
  const D3D_FEATURE_LEVEL all[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                   D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
  // The first two cases pick the capped level out of a full list. The third passes no list and
  // still expects 9.3, so the cap has to reach the default choice as well.
  const Case cases[] = {{D3D_FEATURE_LEVEL_9_3, all, 6, D3D_FEATURE_LEVEL_9_3},
                        {D3D_FEATURE_LEVEL_9_1, all, 6, D3D_FEATURE_LEVEL_9_1},
                        {D3D_FEATURE_LEVEL_9_3, nullptr, 0, D3D_FEATURE_LEVEL_9_3}};
  for (const Case& c : cases) {
    vp::gfx::SetMaxFeatureLevel(c.cap);
    D3D_FEATURE_LEVEL got{};
    ComPtr<ID3D11Device> d;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, c.levels, c.n, D3D11_SDK_VERSION,
                                d.GetAddressOf(), &got, nullptr),
              S_OK);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(d->GetFeatureLevel(), c.want);
  }
  // Lifts the cap for the tests that run after this one in the same process.
  vp::gfx::SetMaxFeatureLevel(static_cast<D3D_FEATURE_LEVEL>(0));
}

// A shader reads R32_FLOAT elements of a buffer through a buffer view; a view
// past the buffer's end or of a buffer not bound as a shader resource fails.
TEST_F(Gfx, BufferViewOfFloatsIsReadInShader) {
  Target(4, 1);
  // gl_FragCoord.x is 0.5, 1.5, 2.5 and 3.5 across the row, so the cast gives element indices 0 to
  // 3, one per pixel.
  const char* ps4 = R"(#version 450 core
layout(location = 0) out vec4 o;
layout(binding = 0) uniform samplerBuffer values;
void main() { o = vec4(texelFetch(values, int(gl_FragCoord.x)).r, 0, 0, 1); })";
  // One oversized triangle covers the target: IDs 0, 1 and 2 give (-1,-1), (3,-1) and (-1,3). It
  // is wound anticlockwise, so drawing it needs NoCulling.
  const char* vs4 = R"(#version 450 core
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(float(gl_VertexID & 1) * 4 - 1, float(gl_VertexID >> 1) * 4 - 1, 0.5, 1); })";
  // The view covers the first four values. The two 9.0 entries lie behind it and would show up as
  // full red if the view were read at the wrong offset.
  const float values[6] = {0.0f, 0.25f, 0.5f, 1.0f, 9.0f, 9.0f};
  ComPtr<ID3D11Buffer> b = Buffer(D3D11_BIND_SHADER_RESOURCE, values, sizeof(values));
  D3D11_SHADER_RESOURCE_VIEW_DESC d{};
  d.Format = DXGI_FORMAT_R32_FLOAT;
  d.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
  // First element and element count, in units of the view's format: four floats from the start of
  // the buffer.
  d.Buffer = {0, 4};
  ComPtr<ID3D11ShaderResourceView> v;
  ASSERT_EQ(dev->CreateShaderResourceView(b.Get(), &d, v.GetAddressOf()), S_OK);
  auto vsh = Shader<ID3D11VertexShader>(vs4);
  auto psh = Shader<ID3D11PixelShader>(ps4);
  ctx->VSSetShader(vsh.Get(), nullptr, 0);
  ctx->PSSetShader(psh.Get(), nullptr, 0);
  // The vertex shader works from gl_VertexID alone, so neither a layout nor a vertex buffer is
  // needed.
  ctx->IASetInputLayout(nullptr);
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  NoCulling();
  ID3D11ShaderResourceView* sv = v.Get();
  ctx->PSSetShaderResources(0, 1, &sv);
  ctx->Draw(3, 0);
  auto px = Read(rt.Get());
  // The floats scaled to bytes: 0.25 * 255 = 63.75 gives 64 and 0.5 * 255 = 127.5 gives 128.
  const int want[4] = {0, 64, 128, 255};
  for (UINT x = 0; x < 4; ++x) ExpectNear(At(px, x, 0, 4), {want[x], 0, 0, 255}, "element " + std::to_string(x));

  ComPtr<ID3D11ShaderResourceView> bad;
  // Elements 2 to 6 would need seven floats, and the buffer holds six.
  d.Buffer = {2, 5};
  EXPECT_EQ(dev->CreateShaderResourceView(b.Get(), &d, bad.GetAddressOf()), E_INVALIDARG);
  ComPtr<ID3D11Buffer> vbOnly = Buffer(D3D11_BIND_VERTEX_BUFFER, values, sizeof(values));
  // Back to a range that fits, so the missing shader resource flag is the one reason left for
  // refusing the view.
  d.Buffer = {0, 4};
  EXPECT_EQ(dev->CreateShaderResourceView(vbOnly.Get(), &d, bad.GetAddressOf()), E_INVALIDARG);
}

// A clockwise triangle in the top half: it survives back-face culling and
// lands in the top rows at readback.
TEST_F(Gfx, TriangleAndOrientation) {
  Target(32, 32);
  ColorPipeline();
  // The corners run top left, top right, middle left, which is clockwise on the screen. NoCulling
  // is not called here, so default culling stays on and the winding matters. The edge from (1, 1)
  // to (-1, 0) keeps the lower half empty: pixel (2, 20) has clip y = 1 - 20.5 / 16 = -0.28 and
  // lies outside, but an upside-down readback would show it red.
  SetVertices({{{-1, 1, 0, 1}, {1, 0, 0, 1}}, {{1, 1, 0, 1}, {1, 0, 0, 1}}, {{-1, 0, 0, 1}, {1, 0, 0, 1}}});
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ctx->Draw(3, 0);
  auto px = Read(rt.Get());
  ExpectNear(At(px, 2, 2, 32), {255, 0, 0, 255}, "top-left inside");
  ExpectNear(At(px, 30, 30, 32), {0, 0, 0, 0}, "bottom-right outside");
  ExpectNear(At(px, 2, 20, 32), {0, 0, 0, 0}, "below the triangle");
}

TEST_F(Gfx, IndexedStripWithRestart) {
  Target(32, 32);
  ColorPipeline();
  // Two quads as strips split by the cut index: left half green, right column untouched.
  SetVertices({{{-1, 1, 0, 1}, {0, 1, 0, 1}}, {{-0.5f, 1, 0, 1}, {0, 1, 0, 1}}, {{-1, -1, 0, 1}, {0, 1, 0, 1}},
               {{-0.5f, -1, 0, 1}, {0, 1, 0, 1}}, {{-0.5f, 1, 0, 1}, {0, 0, 1, 1}}, {{0, 1, 0, 1}, {0, 0, 1, 1}},
               {{-0.5f, -1, 0, 1}, {0, 0, 1, 1}}, {{0, -1, 0, 1}, {0, 0, 1, 1}}});
  // 0xffff is the cut value for 16-bit indices: the strip ends there and the next index starts a
  // new one. Vertices 0 to 3 cover clip x from -1 to -0.5, which is columns 0 to 7 of 32, and
  // vertices 4 to 7 cover columns 8 to 15.
  const std::uint16_t idx[] = {0, 1, 2, 3, 0xffff, 4, 5, 6, 7};
  auto ib = Buffer(D3D11_BIND_INDEX_BUFFER, idx, sizeof idx);
  ctx->IASetIndexBuffer(ib.Get(), DXGI_FORMAT_R16_UINT, 0);
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // The count of nine includes the cut index.
  ctx->DrawIndexed(9, 0, 0);
  auto px = Read(rt.Get());
  // Rows near the top, in the middle and near the bottom touch both triangles of each quad, so a
  // strip that lost one of them fails.
  for (UINT y : {1u, 16u, 30u}) {
    ExpectNear(At(px, 3, y, 32), {0, 255, 0, 255}, "first strip");
    ExpectNear(At(px, 11, y, 32), {0, 0, 255, 255}, "second strip");
    ExpectNear(At(px, 24, y, 32), {0, 0, 0, 0}, "outside");
  }
}

TEST_F(Gfx, TexturedQuadSamplerModes) {
  // 2 x 2 texture: red green / blue white; row 0 is the top.
  const std::uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  auto tex = Texture(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, texels);
  ComPtr<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(dev->CreateShaderResourceView(tex.Get(), nullptr, srv.GetAddressOf()), S_OK);
  auto qvs = Shader<ID3D11VertexShader>(kVsQuad);
  auto qps = Shader<ID3D11PixelShader>(kPsTex);
  // x and y name the pixel to check in an 8 x 8 target. With scale 2, pixel (5, 1) samples u = 5.5
  // / 8 * 2 = 1.375: wrap turns that into 0.375, the left texel (red), and mirror into 0.625, the
  // right texel (green). Pixel 7 samples u = 1.875, which clamp holds at the right edge (green).
  struct Case {
    const char* name;
    D3D11_FILTER filter;
    D3D11_TEXTURE_ADDRESS_MODE address;
    float scale[4];  // uv = c * scale.xy + scale.zw
    UINT x, y;
    Rgba want;
  } cases[] = {
      {"point top-left", D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, {1, 1, 0, 0}, 1, 1, {255, 0, 0, 255}},
      {"point bottom-right", D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, {1, 1, 0, 0}, 6, 6, {255, 255, 255, 255}},
      // pixel (4, 4) samples at texel (0.625, 0.625): weights 0.375 / 0.625 on each axis
      {"linear between texels", D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP, {1, 1, 0, 0}, 4, 4, {135, 159, 159, 255}},
      {"wrap repeats", D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP, {2, 2, 0, 0}, 5, 1, {255, 0, 0, 255}},
      {"clamp holds edge", D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, {2, 2, 0, 0}, 7, 1, {0, 255, 0, 255}},
      {"mirror reflects", D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_MIRROR, {2, 2, 0, 0}, 5, 1, {0, 255, 0, 255}},
  };
  for (const Case& c : cases) {
    // A new cleared target per case, so a draw that fails cannot pass on the colours of the case
    // before.
    Target(8, 8);
    D3D11_SAMPLER_DESC sd{};
    sd.Filter = c.filter;
    sd.AddressU = sd.AddressV = sd.AddressW = c.address;
    ComPtr<ID3D11SamplerState> smp;
    ASSERT_EQ(dev->CreateSamplerState(&sd, smp.GetAddressOf()), S_OK);
    // The vertex shader reads its uv scale from slot 0 and the pixel shader its mip level from
    // slot 1, so each stage gets its own buffer.
    auto cb = Buffer(D3D11_BIND_CONSTANT_BUFFER, c.scale, 16);
    const float lod[4] = {0, 0, 0, 0};
    auto cb1 = Buffer(D3D11_BIND_CONSTANT_BUFFER, lod, 16);
    ID3D11Buffer* b = cb.Get();
    ID3D11Buffer* b1 = cb1.Get();
    ctx->VSSetConstantBuffers(0, 1, &b);
    ctx->PSSetConstantBuffers(1, 1, &b1);
    ctx->VSSetShader(qvs.Get(), nullptr, 0);
    ctx->PSSetShader(qps.Get(), nullptr, 0);
    ctx->IASetInputLayout(nullptr);
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    ID3D11ShaderResourceView* v = srv.Get();
    ctx->PSSetShaderResources(0, 1, &v);
    ID3D11SamplerState* s = smp.Get();
    ctx->PSSetSamplers(0, 1, &s);
    NoCulling();
    ctx->Draw(4, 0);
    auto px = Read(rt.Get());
    ExpectNear(At(px, c.x, c.y, 8), c.want, c.name);
  }
}

// Samplers are found by their declarations whatever the program holds beside
// them: a uniform block of hundreds of members, the second name of a list,
// an array, a precision word, a name that takes its sampler state from
// another slot ("_s3") and names the program does not use.
TEST_F(Gfx, SamplersBesideLargeUniformBlocksAreBound) {
  // The source mixes real declarations with ones that must not count: a sampler named in a
  // comment, one inside a false #if, and notRead, which main never uses. Both names in the list
  // carry binding 2, pair takes slots 4 and 5, and first_s3 reads texture slot 1 with the sampler
  // state of slot 3. The items term is multiplied by zero, so it uses the large block without
  // changing the colour.
  const char* kPsMany = R"(#version 450 core
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 o;
struct Item { vec4 a; vec4 b; ivec4 c; float d[4]; };
layout(std140, binding = 0) uniform Big { Item items[128]; };
// uniform sampler2D mentionedInAComment;
layout(binding = 1) uniform highp sampler2D first_s3;
layout(binding = 2) uniform sampler2D notRead, second;
layout(binding = 4) uniform sampler2D pair[2];
#if defined(NEVER)
uniform sampler2D leftOut;
#endif
void main() {
  o = vec4(texture(first_s3, uv).r, texture(second, uv).g, texture(pair[0], uv).b, texture(pair[1], uv).a) +
      items[int(uv.x)].a * 0.0;
})";
  Target(4, 4);
  // Each texture 2 x 1: the left texel holds its channel, the right 55 or 0.
  const std::uint8_t t1[] = {255, 0, 0, 0, 55, 0, 0, 0}, t2[] = {0, 200, 0, 0, 0, 0, 0, 0},
                     t4[] = {0, 0, 150, 0, 0, 0, 0, 0}, t5[] = {0, 0, 0, 100, 0, 0, 0, 0};
  // Indexed by shader resource slot. Slots 0 and 3 have no texture, so their views stay null and
  // are bound as null.
  ComPtr<ID3D11ShaderResourceView> views[6];
  const std::uint8_t* texels[6] = {nullptr, t1, t2, nullptr, t4, t5};
  // Holds a reference to each texture while the views are in use.
  std::vector<ComPtr<ID3D11Texture2D>> textures;
  for (UINT i = 0; i < 6; ++i) {
    if (!texels[i]) continue;
    textures.push_back(Texture(2, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, texels[i]));
    ASSERT_EQ(dev->CreateShaderResourceView(textures.back().Get(), nullptr, views[i].GetAddressOf()), S_OK);
  }
  // Slot 3 filters linearly, the others take the nearest texel.
  ComPtr<ID3D11SamplerState> point, linear;
  D3D11_SAMPLER_DESC sd{};
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  ASSERT_EQ(dev->CreateSamplerState(&sd, point.GetAddressOf()), S_OK);
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  ASSERT_EQ(dev->CreateSamplerState(&sd, linear.GetAddressOf()), S_OK);
  // Slot 3 differs from the rest so that a mix-up changes the colour: first_s3 with a point
  // sampler would give red 255 instead of 205, and a linear sampler on slot 2 would give green 150
  // instead of 200.
  ID3D11SamplerState* samplers[6] = {point.Get(), point.Get(), point.Get(), linear.Get(), point.Get(), point.Get()};
  ID3D11ShaderResourceView* v[6];
  for (UINT i = 0; i < 6; ++i) v[i] = views[i].Get();
  auto qvs = Shader<ID3D11VertexShader>(kVsQuad);
  auto qps = Shader<ID3D11PixelShader>(kPsMany);
  // Every pixel samples u = 0.375: a quarter of the way from the left texel's centre.
  const float scale[4] = {0, 0, 0.375f, 0.5f};
  // The uv scale is zero, so the offset alone decides the sample place and all pixels get the same
  // colour.
  auto cb = Buffer(D3D11_BIND_CONSTANT_BUFFER, scale, 16);
  // In std140 an Item takes 112 bytes: three 16-byte vectors plus four floats padded to 16 bytes
  // each. With 128 items that makes 14336 bytes.
  std::vector<std::uint8_t> big(128 * 112, 0);
  auto cbBig = Buffer(D3D11_BIND_CONSTANT_BUFFER, big.data(), UINT(big.size()));
  ID3D11Buffer* b = cb.Get();
  ID3D11Buffer* bBig = cbBig.Get();
  // Both stages have a different buffer on slot 0, and both shaders say binding = 0, so the layer
  // has to keep the slots of the two stages apart.
  ctx->VSSetConstantBuffers(0, 1, &b);
  ctx->PSSetConstantBuffers(0, 1, &bBig);
  ctx->VSSetShader(qvs.Get(), nullptr, 0);
  ctx->PSSetShader(qps.Get(), nullptr, 0);
  ctx->PSSetShaderResources(0, 6, v);
  ctx->PSSetSamplers(0, 6, samplers);
  ctx->IASetInputLayout(nullptr);
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  NoCulling();
  ctx->Draw(4, 0);
  auto px = Read(rt.Get());
  // first_s3: texture 1 filtered linearly (0.75 x 255 + 0.25 x 55); the rest nearest.
  ExpectNear(At(px, 2, 2, 4), {205, 200, 150, 100}, "each sampler on its slot");
}

TEST_F(Gfx, BlendModes) {
  // The wanted colours follow from the blend equation. For "alpha" the red is 0.8 * 0.5 + 0.2 *
  // 0.5 = 0.5, or 128. For "premultiplied" it is 0.8 + 0.2 * 0.5 = 0.9, or 230. "subtract" is
  // destination minus source, so red and green end at 0 and blue is 0.6 - 0.2 = 0.4, or 102. "max"
  // ignores the factors.
  struct Case {
    const char* name;
    D3D11_BLEND src, dst;
    D3D11_BLEND_OP op;
    Rgba want;
  } cases[] = {
      // destination (0.2, 0.4, 0.6, 1.0) under source (0.8, 0.4, 0.2, 0.5)
      {"alpha", D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, {128, 102, 102, 128}},
      {"premultiplied", D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, {230, 153, 128, 128}},
      {"additive", D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, {255, 204, 204, 128}},
      {"subtract", D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT, {0, 0, 102, 128}},
      {"max", D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MAX, {204, 102, 153, 128}},
  };
  for (const Case& c : cases) {
    Target(4, 4);
    const float dst[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    // Replaces the transparent black that Target left with the destination colour the cases are
    // worked out for.
    ctx->ClearRenderTargetView(rtv.Get(), dst);
    ColorPipeline();
    D3D11_BLEND_DESC bd{};
    auto& r = bd.RenderTarget[0];
    r.BlendEnable = 1;
    r.SrcBlend = c.src;
    r.DestBlend = c.dst;
    r.BlendOp = c.op;
    // Alpha takes the source value whatever the colour factors are: 0.5, or 128, in all the cases.
    r.SrcBlendAlpha = D3D11_BLEND_ONE;
    r.DestBlendAlpha = D3D11_BLEND_ZERO;
    ComPtr<ID3D11BlendState> bs;
    ASSERT_EQ(dev->CreateBlendState(&bd, bs.GetAddressOf()), S_OK);
    ctx->OMSetBlendState(bs.Get(), nullptr, 0xffffffff);
    const float s[4] = {0.8f, 0.4f, 0.2f, 0.5f};
    std::vector<Vertex> q;
    // Top left, top right, bottom left, bottom right: the order a triangle strip needs to cover
    // the whole target.
    for (auto p : {std::pair{-1.f, 1.f}, std::pair{1.f, 1.f}, std::pair{-1.f, -1.f}, std::pair{1.f, -1.f}})
      q.push_back({{p.first, p.second, 0, 1}, {s[0], s[1], s[2], s[3]}});
    SetVertices(q);
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    NoCulling();
    ctx->Draw(4, 0);
    // Goes back to the default blend state before bs, a local of this iteration, goes out of
    // scope.
    ctx->OMSetBlendState(nullptr, nullptr, 0xffffffff);
    ExpectNear(At(Read(rt.Get()), 1, 1, 4), c.want, c.name);
  }
}

TEST_F(Gfx, DepthTest) {
  auto depth = Texture(16, 16, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  // Has to come before Target, which binds the view held in dsv together with the new colour
  // target.
  ASSERT_EQ(dev->CreateDepthStencilView(depth.Get(), nullptr, dsv.GetAddressOf()), S_OK);
  Target(16, 16);
  // Target clears colour but not depth. Starting from 1.0, the farthest value, lets the first quad
  // at 0.5 pass a nearer-wins test.
  ctx->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
  ColorPipeline();
  NoCulling();
  D3D11_DEPTH_STENCIL_DESC dd{};
  ComPtr<ID3D11DepthStencilState> ds;
  ASSERT_EQ(dev->CreateDepthStencilState(&dd, ds.GetAddressOf()), S_OK);
  ctx->OMSetDepthStencilState(ds.Get(), 0);
  // Draws a quad at depth z from the left edge to clip x = x1, so 1 covers the whole width and 0
  // the left half. Each call fills a new vertex buffer through SetVertices. The alpha of c is not
  // used: the vertices are opaque.
  auto quad = [&](float z, float x1, Rgba c) {
    std::vector<Vertex> q;
    for (auto p : {std::pair{-1.f, 1.f}, std::pair{x1, 1.f}, std::pair{-1.f, -1.f}, std::pair{x1, -1.f}})
      q.push_back({{p.first, p.second, z, 1}, {c.r / 255.f, c.g / 255.f, c.b / 255.f, 1}});
    SetVertices(q);
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    ctx->Draw(4, 0);
  };
  quad(0.5f, 1, {255, 0, 0, 255});   // near, whole target
  quad(0.8f, 0, {0, 255, 0, 255});   // farther: hidden
  quad(0.2f, 0, {0, 0, 255, 255});   // nearer on the left half: shown
  auto px = Read(rt.Get());
  ExpectNear(At(px, 2, 8, 16), {0, 0, 255, 255}, "nearest wins");
  ExpectNear(At(px, 12, 8, 16), {255, 0, 0, 255}, "farther hidden");
}

TEST_F(Gfx, MsaaResolve) {
  auto ms = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, nullptr, 1, 1, 4);
  UINT q = 0;
  ASSERT_EQ(dev->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &q), S_OK);
  // A count of zero would mean that the format has no 4-sample support.
  ASSERT_EQ(q, 1u);
  ComPtr<ID3D11RenderTargetView> msrtv;
  ASSERT_EQ(dev->CreateRenderTargetView(ms.Get(), nullptr, msrtv.GetAddressOf()), S_OK);
  ID3D11RenderTargetView* r = msrtv.Get();
  // Bound by hand instead of through Target, which makes a single-sampled texture.
  ctx->OMSetRenderTargets(1, &r, nullptr);
  D3D11_VIEWPORT vp{0, 0, 8, 8, 0, 1};
  ctx->RSSetViewports(1, &vp);
  // Opaque black, so that pixels outside the triangle can be told from a resolve that never wrote:
  // they have to read back with alpha 255.
  const float clear[4] = {0, 0, 0, 1};
  ctx->ClearRenderTargetView(msrtv.Get(), clear);
  ColorPipeline();
  // Diagonal edge through pixel centres: the resolved edge pixels are a mix.
  SetVertices({{{-1, 1, 0, 1}, {1, 1, 1, 1}}, {{1, 1, 0, 1}, {1, 1, 1, 1}}, {{-1, -1, 0, 1}, {1, 1, 1, 1}}});
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ctx->Draw(3, 0);
  // The resolve needs a single-sampled destination of the same size and format, and Read can then
  // copy from it.
  auto single = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  ctx->ResolveSubresource(single.Get(), 0, ms.Get(), 0, DXGI_FORMAT_R8G8B8A8_UNORM);
  auto px = Read(single.Get());
  ExpectNear(At(px, 1, 1, 8), {255, 255, 255, 255}, "inside");
  ExpectNear(At(px, 7, 7, 8), {0, 0, 0, 255}, "outside");
  Rgba edge = At(px, 4, 3, 8);
  Rgba diag = At(px, 3, 4, 8);
  // The edge runs from the top right to the bottom left corner, through the centres of pixels with
  // x + y = 7, such as (4, 3) and (3, 4). With four samples a partly covered pixel resolves to
  // about 64, 128 or 191, all inside the limits. One mixed pixel of the two is enough, as the
  // sample positions are left to the driver.
  EXPECT_TRUE((edge.r > 20 && edge.r < 235) || (diag.r > 20 && diag.r < 235)) << "edge is blended";
}

TEST_F(Gfx, TextureArraySliceAndMips) {
  // Three slices of 4 x 4, each one colour; the view of slice 2 alone.
  std::vector<std::uint8_t> data(4 * 4 * 4 * 3);
  for (int s = 0; s < 3; ++s)
    for (int i = 0; i < 16; ++i) {
      std::uint8_t* p = &data[(s * 16 + i) * 4];
      p[0] = s == 0 ? 255 : 0;
      p[1] = s == 1 ? 255 : 0;
      p[2] = s == 2 ? 255 : 0;
      p[3] = 255;
    }
  D3D11_TEXTURE2D_DESC d{};
  d.Width = d.Height = 4;
  d.MipLevels = 1;
  d.ArraySize = 3;
  d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  // With one mip per slice the subresource index equals the slice, so entry s points at that
  // slice's 64 bytes, with 16 bytes per row.
  D3D11_SUBRESOURCE_DATA init[3];
  for (int s = 0; s < 3; ++s) init[s] = {&data[s * 64], 16, 0};
  ComPtr<ID3D11Texture2D> arr;
  ASSERT_EQ(dev->CreateTexture2D(&d, init, arr.GetAddressOf()), S_OK);
  // Reads each slice by its subresource index; a layer that uploaded or copied the wrong slice
  // shows another primary colour.
  for (UINT s = 0; s < 3; ++s) ExpectNear(At(Read(arr.Get(), s), 1, 1, 4), {s == 0 ? 255 : 0, s == 1 ? 255 : 0, s == 2 ? 255 : 0, 255}, "slice");

  // Mip generation: 4 x 4 checker of black and white averages to grey at 1 x 1.
  std::vector<std::uint8_t> checker(64);
  // White where column plus row is odd. Each 2 x 2 block then holds two white and two black texels
  // and averages to 127.5, so mip 1 is already uniform grey and mip 2 stays the same.
  for (int i = 0; i < 16; ++i) {
    std::uint8_t v = ((i % 4 + i / 4) % 2) ? 255 : 0;
    checker[i * 4] = checker[i * 4 + 1] = checker[i * 4 + 2] = v;
    checker[i * 4 + 3] = 255;
  }
  // Zero mips asks for the full chain, 4, 2, 1, so three levels. Direct3D 11 demands both bind
  // flags for GENERATE_MIPS, even though nothing is drawn into this texture by the test.
  auto mipped = Texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
                        nullptr, 0, 1, 1, D3D11_RESOURCE_MISC_GENERATE_MIPS);
  D3D11_TEXTURE2D_DESC md;
  mipped->GetDesc(&md);
  ASSERT_EQ(md.MipLevels, 3u);
  // Writes level 0, the source for the smaller levels, so it has to come before GenerateMips.
  ctx->UpdateSubresource(mipped.Get(), 0, nullptr, checker.data(), 16, 0);
  ComPtr<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(dev->CreateShaderResourceView(mipped.Get(), nullptr, srv.GetAddressOf()), S_OK);
  ctx->GenerateMips(srv.Get());
  ExpectNear(At(Read(mipped.Get(), 1), 0, 0, 2), {128, 128, 128, 255}, "mip 1");
  ExpectNear(At(Read(mipped.Get(), 2), 0, 0, 1), {128, 128, 128, 255}, "mip 2");
}

// A discard map gives the buffer new memory: a draw issued before it still reads
// what it was issued with, whenever the device gets to run it. A no-overwrite map
// keeps everything written since the last discard.
TEST_F(Gfx, DynamicBufferMapsKeepWhatIssuedDrawsRead) {
  const char* vsFull = R"(#version 450 core
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(float(gl_VertexID & 1) * 4 - 1, float(gl_VertexID >> 1) * 4 - 1, 0.5, 1); })";
  // The bind flag also decides how the loop attaches the buffer: as constants on slot 0, or
  // through a buffer view on texture slot 0.
  struct Case {
    const char* name;
    UINT bind;
    const char* ps;
  };
  const Case cases[] = {
      {"constants", D3D11_BIND_CONSTANT_BUFFER, R"(#version 450 core
layout(location = 0) out vec4 o;
layout(std140, binding = 0) uniform C { vec4 colour; };
void main() { o = colour; })"},
      {"buffer view", D3D11_BIND_SHADER_RESOURCE, R"(#version 450 core
layout(location = 0) out vec4 o;
layout(binding = 0) uniform samplerBuffer values;
void main() { o = texelFetch(values, 0); })"},
  };
  const Rgba want[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
  // Maps, copies size bytes to the given byte offset and unmaps. A failed ASSERT leaves the lambda
  // and not the test, so a failed write shows up as its own failure and then as a wrong colour.
  auto write = [&](ID3D11Buffer* b, D3D11_MAP type, UINT offset, const void* data, UINT size) {
    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_EQ(ctx->Map(b, 0, type, 0, &m), S_OK);
    std::memcpy(static_cast<std::uint8_t*>(m.pData) + offset, data, size);
    ctx->Unmap(b, 0);
  };
  auto v = Shader<ID3D11VertexShader>(vsFull);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " read by the pixel shader, one discard per draw");
    Target(4, 1);
    NoCulling();
    auto p = Shader<ID3D11PixelShader>(c.ps);
    ctx->VSSetShader(v.Get(), nullptr, 0);
    ctx->PSSetShader(p.Get(), nullptr, 0);
    ctx->IASetInputLayout(nullptr);
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // Room for one vec4, so each discard replaces all that the shader reads.
    auto buffer = Buffer(c.bind, nullptr, 16, D3D11_USAGE_DYNAMIC);
    ID3D11Buffer* b = buffer.Get();
    ComPtr<ID3D11ShaderResourceView> view;
    if (c.bind == D3D11_BIND_SHADER_RESOURCE) {
      D3D11_SHADER_RESOURCE_VIEW_DESC d{};
      d.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
      d.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
      // A single element of four floats, the full 16 bytes. The view is made once and must go on
      // showing the buffer's current memory after each discard.
      d.Buffer = {0, 1};
      ASSERT_EQ(dev->CreateShaderResourceView(b, &d, view.GetAddressOf()), S_OK);
      ID3D11ShaderResourceView* sv = view.Get();
      ctx->PSSetShaderResources(0, 1, &sv);
    } else {
      ctx->PSSetConstantBuffers(0, 1, &b);
    }
    // Four draws read the same bound buffer, each after a discard with its own colour and each
    // confined to pixel i by a one-pixel viewport. Nothing is read back until all four are issued,
    // so if a discard wrote over the old memory, earlier pixels could take on a later colour.
    for (UINT i = 0; i < 4; ++i) {
      const float colour[4] = {want[i].r / 255.f, want[i].g / 255.f, want[i].b / 255.f, 1};
      write(b, D3D11_MAP_WRITE_DISCARD, 0, colour, sizeof colour);
      D3D11_VIEWPORT vp{float(i), 0, 1, 1, 0, 1};
      ctx->RSSetViewports(1, &vp);
      ctx->Draw(3, 0);
    }
    auto px = Read(rt.Get());
    for (UINT i = 0; i < 4; ++i) ExpectNear(At(px, i, 0, 4), want[i], "draw " + std::to_string(i));
    // Takes the case's local shaders, buffer and view off the context before they go out of scope;
    // the next case binds everything again.
    ctx->ClearState();
  }
  {
    SCOPED_TRACE("vertices: no-overwrite appends, then a discard");
    Target(3, 1);
    NoCulling();
    ColorPipeline();
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // Six vertices covering pixel column x of a 3-pixel-wide target.
    auto quad = [](UINT x, Rgba c) {
      // Column edges in clip space: for x = 1 they are -1/3 and 1/3. Both triangles are wound
      // anticlockwise, hence the NoCulling call above.
      const float l = -1 + 2 * float(x) / 3, r = -1 + 2 * float(x + 1) / 3;
      const float xy[6][2] = {{l, -1}, {r, -1}, {l, 1}, {l, 1}, {r, -1}, {r, 1}};
      std::vector<Vertex> v(6);
      for (int k = 0; k < 6; ++k) v[k] = {{xy[k][0], xy[k][1], 0.5f, 1}, {c.r / 255.f, c.g / 255.f, c.b / 255.f, 1}};
      return v;
    };
    // 6 * 32 = 192 bytes for one column; the buffer holds two of them side by side.
    const UINT bytes = 6 * sizeof(Vertex);
    auto dyn = Buffer(D3D11_BIND_VERTEX_BUFFER, nullptr, 2 * bytes, D3D11_USAGE_DYNAMIC);
    ID3D11Buffer* b = dyn.Get();
    UINT stride = sizeof(Vertex), offset = 0;
    ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    const std::vector<Vertex> q0 = quad(0, want[0]), q1 = quad(1, want[1]), q2 = quad(2, want[2]);
    // Column 0 is drawn from the bytes the discard map wrote before the no-overwrite map.
    write(b, D3D11_MAP_WRITE_DISCARD, 0, q0.data(), bytes);
    // Writes behind the first quad and leaves its bytes alone, as no-overwrite requires. The draw
    // of 12 vertices that follows needs both halves.
    write(b, D3D11_MAP_WRITE_NO_OVERWRITE, bytes, q1.data(), bytes);
    ctx->Draw(12, 0);
    // Starts again at offset 0 while the draw before may still be waiting to run. If that draw saw
    // the new bytes, column 0 would stay empty, since its vertices would have moved to column 2.
    write(b, D3D11_MAP_WRITE_DISCARD, 0, q2.data(), bytes);
    ctx->Draw(6, 0);
    auto px = Read(rt.Get());
    for (UINT i = 0; i < 3; ++i) ExpectNear(At(px, i, 0, 3), want[i], "column " + std::to_string(i));
  }
}

TEST_F(Gfx, ConstantBufferAtCallerOffsets) {
  // The caller's layout: float at 0, uint at 4, int at 8, float2 at 16, float4 at 32.
  struct Constants {
    float f;
    std::uint32_t u;
    std::int32_t i;
    // Fills bytes 12 to 15, so that v2 starts at 16; pad2 in the same way moves v4 to 32.
    float pad;
    float v2[2];
    float pad2[2];
    float v4[4];
  } c{0.25f, 128, -3, 0, {0.5f, 0.75f}, {0, 0}, {0.1f, 0.2f, 0.3f, 0.4f}};
  static_assert(sizeof(Constants) == 48);
  // Explicit offsets tie the block to the C++ struct. Each of the three pixels shows one group of
  // members, so a wrong offset shows which group it hit. The integers are scaled into the range of
  // a colour: 128 / 255 and 3 / 10.
  const char* ps = R"(#version 450 core
layout(std140, binding = 2) uniform C {
  layout(offset = 0) float f;
  layout(offset = 4) uint u;
  layout(offset = 8) int i;
  layout(offset = 16) vec2 v2;
  layout(offset = 32) vec4 v4;
};
layout(location = 0) out vec4 o;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  if (p.x == 0) o = vec4(f, float(u) / 255.0, float(-i) / 10.0, 1);
  else if (p.x == 1) o = vec4(v2, 0, 1);
  else o = v4;
})";
  Target(3, 1);
  auto qvs = Shader<ID3D11VertexShader>(kVsQuad);
  auto cps = Shader<ID3D11PixelShader>(ps);
  const float scale[4] = {1, 1, 0, 0};
  auto vcb = Buffer(D3D11_BIND_CONSTANT_BUFFER, scale, 16);
  auto cb = Buffer(D3D11_BIND_CONSTANT_BUFFER, nullptr, sizeof c, D3D11_USAGE_DYNAMIC);
  D3D11_MAPPED_SUBRESOURCE m;
  ASSERT_EQ(ctx->Map(cb.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
  std::memcpy(m.pData, &c, sizeof c);
  ctx->Unmap(cb.Get(), 0);
  ID3D11Buffer* vb0 = vcb.Get();
  ID3D11Buffer* b = cb.Get();
  ctx->VSSetConstantBuffers(0, 1, &vb0);
  // Slot 2 matches binding = 2 in the pixel shader and leaves the slots below it empty.
  ctx->PSSetConstantBuffers(2, 1, &b);
  ctx->VSSetShader(qvs.Get(), nullptr, 0);
  ctx->PSSetShader(cps.Get(), nullptr, 0);
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  NoCulling();
  ctx->Draw(4, 0);
  auto px = Read(rt.Get());
  // 0.25 * 255 = 63.75 gives 64, u comes back as 128, and -(-3) / 10 = 0.3 gives 76.5, rounded to
  // 77.
  ExpectNear(At(px, 0, 0, 3), {64, 128, 77, 255}, "scalars");
  ExpectNear(At(px, 1, 0, 3), {128, 191, 0, 255}, "float2");
  ExpectNear(At(px, 2, 0, 3), {26, 51, 77, 102}, "float4");
  // A dynamic buffer refuses a read map; a default one refuses any map.
  EXPECT_EQ(ctx->Map(cb.Get(), 0, D3D11_MAP_READ, 0, &m), E_INVALIDARG);
  EXPECT_EQ(ctx->Map(vcb.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), E_INVALIDARG);
}

TEST_F(Gfx, StreamOutputDrawAutoDrawsWrittenVertices) {
  // Ten points in; the geometry shader keeps the odd ones. DrawAuto then draws
  // exactly the kept five, each as one pixel of a 10 x 1 target.
  const char* vs = R"(#version 450 core
layout(location = 0) in vec4 POSITION;
layout(location = 0) out vec4 pos;
void main() { pos = POSITION; })";
  // Emits a point when its w is odd and nothing otherwise, so the number of vertices written
  // depends on the data and is not known to the caller.
  const char* gs = R"(#version 450 core
layout(points) in;
layout(points, max_vertices = 1) out;
layout(location = 0) in vec4 pos[];
layout(location = 0) out vec4 POSITION0;
void main() {
  if (int(pos[0].w) % 2 == 1) { POSITION0 = pos[0]; EmitVertex(); }
})";
  // Puts x at the centre of pixel x in a row of ten: x = 1 gives 1.5 / 5 - 1 = -0.7, the middle of
  // the second pixel.
  const char* drawVs = R"(#version 450 core
layout(location = 0) in vec4 POSITION;
out gl_PerVertex { vec4 gl_Position; float gl_PointSize; };
void main() { gl_Position = vec4((POSITION.x + 0.5) / 5.0 - 1.0, 0.0, 0.0, 1.0); gl_PointSize = 1.0; })";
  const char* drawPs = R"(#version 450 core
layout(location = 0) out vec4 o;
void main() { o = vec4(1, 1, 1, 1); })";
  // Each point carries its index twice: x is the pixel it will be drawn at, w the value the
  // geometry shader tests.
  std::vector<float> pts;
  for (int i = 0; i < 10; ++i) pts.insert(pts.end(), {float(i), 0, 0, float(i)});
  auto in = Buffer(D3D11_BIND_VERTEX_BUFFER, pts.data(), UINT(pts.size() * 4));
  // Needs both flags, since it is written by stream output first and read as a vertex buffer
  // afterwards. It has room for 16 vertices of 16 bytes, more than the ten points could fill.
  auto out = Buffer(D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_STREAM_OUTPUT, nullptr, 16 * 16);
  auto svs = Shader<ID3D11VertexShader>(vs);
  // All four components of POSITION, index 0, go to output slot 0. The geometry shader's output is
  // called POSITION0, the semantic name followed by its index.
  const D3D11_SO_DECLARATION_ENTRY so[] = {{0, "POSITION", 0, 0, 4, 0}};
  const UINT stride = 16;
  ComPtr<ID3D11GeometryShader> sgs;
  ASSERT_EQ(dev->CreateGeometryShaderWithStreamOutput(gs, std::strlen(gs), so, 1, &stride, 1,
                                                      D3D11_SO_NO_RASTERIZED_STREAM, nullptr, sgs.GetAddressOf()),
            S_OK)
      << vp::gfx::LastShaderLog(dev.Get());
  const D3D11_INPUT_ELEMENT_DESC el[] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  ComPtr<ID3D11InputLayout> il;
  ASSERT_EQ(dev->CreateInputLayout(el, 1, vs, std::strlen(vs), il.GetAddressOf()), S_OK);
  Target(10, 1);
  ctx->IASetInputLayout(il.Get());
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  ID3D11Buffer* b = in.Get();
  UINT off = 0;
  ctx->IASetVertexBuffers(0, 1, &b, &stride, &off);
  ctx->VSSetShader(svs.Get(), nullptr, 0);
  ctx->GSSetShader(sgs.Get(), nullptr, 0);
  // The geometry shader is created with no rasterized stream, so this draw makes no pixels and
  // needs no pixel shader.
  ctx->PSSetShader(nullptr, nullptr, 0);
  ID3D11Buffer* o = out.Get();
  ctx->SOSetTargets(1, &o, &off);
  D3D11_QUERY_DESC qd{D3D11_QUERY_SO_STATISTICS, 0};
  ComPtr<ID3D11Query> q;
  ASSERT_EQ(dev->CreateQuery(&qd, q.GetAddressOf()), S_OK);
  ctx->Begin(q.Get());
  ctx->Draw(10, 0);
  ctx->End(q.Get());
  // The buffer is detached from the output before it is bound as input, because Direct3D does not
  // allow both at once.
  ctx->SOSetTargets(0, nullptr, nullptr);
  D3D11_QUERY_DATA_SO_STATISTICS stats{};
  // S_FALSE means that the result is not ready yet; success and errors both end the loop.
  while (ctx->GetData(q.Get(), &stats, sizeof stats, 0) == S_FALSE) {
  }
  // The points 1, 3, 5, 7 and 9.
  EXPECT_EQ(stats.NumPrimitivesWritten, 5u);

  auto dvs = Shader<ID3D11VertexShader>(drawVs);
  auto dps = Shader<ID3D11PixelShader>(drawPs);
  ComPtr<ID3D11InputLayout> dil;
  ASSERT_EQ(dev->CreateInputLayout(el, 1, drawVs, std::strlen(drawVs), dil.GetAddressOf()), S_OK);
  // The geometry shader has to go before the second draw: it would otherwise filter again and
  // produce no pixels.
  ctx->GSSetShader(nullptr, nullptr, 0);
  ctx->VSSetShader(dvs.Get(), nullptr, 0);
  ctx->PSSetShader(dps.Get(), nullptr, 0);
  ctx->IASetInputLayout(dil.Get());
  ctx->IASetVertexBuffers(0, 1, &o, &stride, &off);
  // Takes the vertex count from what stream output wrote into the buffer on slot 0, so the caller
  // passes none. The topology is still the point list set for the first draw.
  ctx->DrawAuto();
  auto px = Read(rt.Get());
  for (UINT x = 0; x < 10; ++x) {
    // Alpha is part of the check: the drawn points are opaque white, and the other pixels keep the
    // transparent black from Target.
    int want = (x % 2 == 1) ? 255 : 0;
    ExpectNear(At(px, x, 0, 10), {want, want, want, want}, "point " + std::to_string(x));
  }
}

TEST_F(Gfx, PresentWithSyncIntervalIsPacedAndZeroIsNot) {
  ComPtr<IDXGIFactory2> factory;
  ASSERT_EQ(CreateDXGIFactory1(IDXGIFactory2::Iid, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  DXGI_SWAP_CHAIN_DESC1 sd{};
  sd.Width = 8;
  sd.Height = 8;
  ComPtr<IDXGISwapChain1> chain;
  ASSERT_EQ(factory->CreateSwapChainForComposition(dev.Get(), &sd, nullptr, chain.GetAddressOf()), S_OK);
  // Only lower bounds: a loaded machine can be slower, never faster than the
  // blanks. The blanks keep their own times, so a call that returned late has
  // less of its first blank left to wait: one blank (16.7 ms) is not counted.
  using Clock = std::chrono::steady_clock;
  // One paced present before the clock starts, so the timed presents begin from a known blank. Six
  // blanks last about 100 ms at 60 Hz; less one blank that leaves the 83 ms asked for below.
  ASSERT_EQ(chain->Present(1, 0), S_OK);
  auto t0 = Clock::now();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(chain->Present(1, 0), S_OK);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(83));  // 6 blanks
  t0 = Clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(chain->Present(2, 0), S_OK);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(83));  // 3 x 2 blanks
  // Sync 0 never waits for a blank; 200 presents would take over 3 s if it did.
  t0 = Clock::now();
  // 200 blanks would take about 3.3 s, which is above the limit.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(chain->Present(0, 0), S_OK);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(Gfx, PanelPresentAndComposition) {
  ComPtr<IDXGIFactory2> factory;
  ASSERT_EQ(CreateDXGIFactory1(IDXGIFactory2::Iid, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  DXGI_SWAP_CHAIN_DESC1 sd{};
  sd.Width = 8;
  sd.Height = 8;
  sd.AlphaMode = DXGI_ALPHA_MODE_PREMULTIPLIED;
  ComPtr<IDXGISwapChain1> chain;
  ASSERT_EQ(factory->CreateSwapChainForComposition(dev.Get(), &sd, nullptr, chain.GetAddressOf()), S_OK);
  auto comp = vp::gfx::Compositor::Create(dev.Get(), 16, 16);
  ASSERT_TRUE(comp);
  // Video: opaque blue; panel: half-transparent premultiplied red on its top rows only,
  // scaled 2x by the matrix; UI: an opaque green pixel at (15, 15).
  std::vector<std::uint8_t> blue(16 * 16 * 4);
  for (size_t i = 0; i < blue.size(); i += 4) blue[i + 2] = 255, blue[i + 3] = 255;
  auto video = Texture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, blue.data());
  ComPtr<ID3D11ShaderResourceView> vsrv;
  ASSERT_EQ(dev->CreateShaderResourceView(video.Get(), nullptr, vsrv.GetAddressOf()), S_OK);
  comp->SetVideo(vsrv.Get(), nullptr);
  {
    // The back buffer and its view live in this block only. ResizeBuffers is refused while they
    // are held and succeeds at the end of the test, after they have been released.
    ComPtr<ID3D11Texture2D> back;
    ASSERT_EQ(chain->GetBuffer(0, ID3D11Texture2D::Iid, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
    ComPtr<ID3D11RenderTargetView> brtv;
    ASSERT_EQ(dev->CreateRenderTargetView(back.Get(), nullptr, brtv.GetAddressOf()), S_OK);
    const float clear[4] = {0, 0, 0, 0};
    ctx->ClearRenderTargetView(brtv.Get(), clear);
    std::vector<std::uint8_t> top(8 * 2 * 4);
    for (size_t i = 0; i < top.size(); i += 4) top[i + 2] = 128, top[i + 3] = 128;  // BGRA premultiplied red, alpha 0.5
    // Left, top, front, right, bottom, back: the top two rows over the full width of 8. The source
    // rows are 32 bytes apart.
    D3D11_BOX box{0, 0, 0, 8, 2, 1};
    ctx->UpdateSubresource(back.Get(), 0, &box, top.data(), 32, 0);
    // Resizing while the caller holds the buffer is refused.
    EXPECT_EQ(chain->ResizeBuffers(2, 4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, 0), DXGI_ERROR_INVALID_CALL);
  }
  DXGI_MATRIX_3X2_F m;
  m._11 = 2;
  m._22 = 2;
  ASSERT_EQ(chain->SetMatrixTransform(&m), S_OK);
  ASSERT_EQ(chain->Present(1, 0), S_OK);
  comp->SetPanel(chain.Get(), 0, 0);
  std::vector<std::uint8_t> ui(16 * 16 * 4, 0);
  // Byte offset of pixel (15, 15). The other pixels stay zero, which is fully transparent, so the
  // layers below must show through there.
  std::uint8_t* g = &ui[(15 * 16 + 15) * 4];
  g[1] = 255, g[3] = 255;
  ASSERT_EQ(comp->SetUiSurface(ui.data(), 16, 16, 64), S_OK);
  ASSERT_EQ(comp->Compose(), S_OK);
  std::vector<std::uint8_t> frame;
  UINT w = 0, h = 0;
  ASSERT_EQ(comp->ReadBack(&frame, &w, &h), S_OK);
  ASSERT_EQ(w, 16u);
  // The frame is read back as B, G, R, A, so the first and third bytes are swapped to compare with
  // Rgba.
  auto bgra = [&](UINT x, UINT y) {
    const auto* p = &frame[(y * 16 + x) * 4];
    return Rgba{p[2], p[1], p[0], p[3]};
  };
  // Premultiplied blending over opaque blue: red stays 128 and blue becomes 255 * (1 - 128 / 255)
  // = 127. Row 3 further down has 3/4 of that coverage, so 96 red and 255 - 96 = 159 blue.
  ExpectNear(bgra(3, 1), {128, 0, 127, 255}, "panel over video, top rows (scaled to rows 0-3)");
  ExpectNear(bgra(3, 2), {128, 0, 127, 255}, "panel scaled by the matrix");
  // Row 3 samples 3/4 of panel row 1 and 1/4 of the empty row 2 (bilinear stretch).
  ExpectNear(bgra(3, 3), {96, 0, 159, 255}, "stretched edge");
  ExpectNear(bgra(3, 8), {0, 0, 255, 255}, "video below an empty panel");
  ExpectNear(bgra(15, 15), {0, 255, 0, 255}, "UI on top");
  ExpectNear(bgra(14, 15), {0, 0, 255, 255}, "transparent UI");

  ASSERT_EQ(chain->ResizeBuffers(2, 4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, 0), S_OK);
  DXGI_SWAP_CHAIN_DESC1 after;
  chain->GetDesc1(&after);
  EXPECT_EQ(after.Width, 4u);
}

// The video layer from Y'CbCr planes: each output pixel is the matrix applied
// to its luma and to the chroma sampled at its place, chroma sited at the
// centre of the two by two pixels it covers and filtered between sites, the
// same from one Cb-Cr plane as from two. A 5 x 3 picture (chroma 3 x 2, a
// column and a row more than it covers) 1:1 into a 5 x 3 output, through a
// matrix that moves y, cb and cr into red, green and blue with an offset.
TEST_F(Gfx, VideoPlanesAreConvertedAsTheyAreDrawn) {
  // The chroma size is the luma size halved and rounded up, so the last column and row of chroma
  // reach past the picture.
  const UINT w = 5, h = 3, cw = 3, ch = 2;
  const std::uint8_t luma[w * h] = {10, 40, 70, 100, 130, 20, 50, 80, 110, 140, 30, 60, 90, 120, 150};
  const std::uint8_t cb[cw * ch] = {0, 120, 240, 60, 180, 30};
  const std::uint8_t cr[cw * ch] = {200, 100, 0, 250, 50, 150};
  std::uint8_t cbcr[cw * ch * 2];
  // Interleaves the two planes into Cb, Cr pairs, so both layouts hold the same samples and must
  // give the same frame.
  for (UINT i = 0; i < cw * ch; ++i) cbcr[2 * i] = cb[i], cbcr[2 * i + 1] = cr[i];
  // Makes a texture with the given pitch and returns a view of it. The fixture's Texture is not
  // used because its pitch assumes four bytes per pixel. The local texture pointer goes away on
  // return; the view keeps its resource alive.
  auto plane = [&](UINT pw, UINT ph, DXGI_FORMAT f, const std::uint8_t* data, UINT pitch) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = pw;
    d.Height = ph;
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = f;
    d.SampleDesc.Count = 1;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA init{data, pitch, 0};
    ComPtr<ID3D11Texture2D> t;
    EXPECT_EQ(dev->CreateTexture2D(&d, &init, t.GetAddressOf()), S_OK);
    ComPtr<ID3D11ShaderResourceView> v;
    EXPECT_EQ(dev->CreateShaderResourceView(t.Get(), nullptr, v.GetAddressOf()), S_OK);
    return v;
  };
  auto y = plane(w, h, DXGI_FORMAT_R8_UNORM, luma, w);
  auto u = plane(cw, ch, DXGI_FORMAT_R8_UNORM, cb, cw), v = plane(cw, ch, DXGI_FORMAT_R8_UNORM, cr, cw);
  auto uv = plane(cw, ch, DXGI_FORMAT_R8G8_UNORM, cbcr, cw * 2);
  // The chroma at pixel (x, y): between the sites around ((x + 0.5) / 2, (y + 0.5) / 2), edges clamped.
  auto chroma = [&](const std::uint8_t* c, UINT x, UINT yy) {
    // Pixel centres are halved into chroma units, then shifted by half a sample because the sites
    // sit at sample centres. Pixel x = 1 gives sx = 0.25, so 3/4 of site 0 and 1/4 of site 1: with
    // Cb values 0 and 120 on the top row that is 30.
    const double sx = (x + 0.5) / 2 - 0.5, sy = (yy + 0.5) / 2 - 0.5;
    auto at = [&](int i, int j) { return double(c[std::clamp(j, 0, int(ch) - 1) * cw + std::clamp(i, 0, int(cw) - 1)]); };
    // std::floor is needed because sx can be negative: at x = 0 it is -0.25, which must give i =
    // -1 and fx = 0.75. A plain cast would give 0 and a negative weight. The clamp in at() then
    // maps site -1 to site 0.
    const int i = int(std::floor(sx)), j = int(std::floor(sy));
    const double fx = sx - i, fy = sy - j;
    return (at(i, j) * (1 - fx) + at(i + 1, j) * fx) * (1 - fy) + (at(i, j + 1) * (1 - fx) + at(i + 1, j + 1) * fx) * fy;
  };
  auto comp = vp::gfx::Compositor::Create(dev.Get(), w, h);
  ASSERT_TRUE(comp);
  for (bool twoPlanes : {true, false}) {
    SCOPED_TRACE(twoPlanes ? "Cb and Cr planes" : "one CbCr plane");
    vp::gfx::VideoPlanes p;
    p.luma = y.Get();
    p.cb = twoPlanes ? u.Get() : uv.Get();
    // A null cr tells the compositor that the cb view holds both components.
    p.cr = twoPlanes ? v.Get() : nullptr;
    // The share of the chroma plane that the picture covers: 5 / 6 across and 3 / 4 down. Without
    // it the chroma would be squeezed to fit the picture and drift away from the luma.
    p.chromaScale[0] = float(w) / float(2 * cw);
    p.chromaScale[1] = float(h) / float(2 * ch);
    // One row per output channel: the factors for Y', Cb and Cr, then an offset. Red is luma plus
    // 0.1, green is Cb, and blue is Cr minus 0.1, so each output channel checks one input by
    // itself.
    const float toRgb[3][4] = {{1, 0, 0, 0.1f}, {0, 1, 0, 0}, {0, 0, 1, -0.1f}};
    std::memcpy(p.toRgb, toRgb, sizeof toRgb);
    comp->SetVideoPlanes(&p, nullptr);
    ASSERT_EQ(comp->Compose(), S_OK);
    std::vector<std::uint8_t> frame;
    UINT fw = 0, fh = 0;
    ASSERT_EQ(comp->ReadBack(&frame, &fw, &fh), S_OK);
    ASSERT_EQ(fw, w);
    for (UINT yy = 0; yy < h; ++yy)
      for (UINT x = 0; x < w; ++x) {
        const std::uint8_t* px = &frame[(yy * w + x) * 4];  // BGRA
        const double r = std::min(255.0, luma[yy * w + x] + 25.5);
        // The offset of -0.1 is 25.5 in bytes and can push blue below zero. At pixel (4, 0) the
        // filtered Cr is 25, so the result is held at 0, as the target does.
        const double b = std::max(0.0, chroma(cr, x, yy) - 25.5);
        ExpectNear({px[2], px[1], px[0], px[3]}, {int(std::lround(r)), int(std::lround(chroma(cb, x, yy))),
                                                  int(std::lround(b)), 255},
                   "pixel " + std::to_string(x) + ", " + std::to_string(yy));
      }
  }
  // Null planes: no video.
  comp->SetVideoPlanes(nullptr, nullptr);
  ASSERT_EQ(comp->Compose(), S_OK);
  std::vector<std::uint8_t> frame;
  // The size pointers are optional; null is passed since the size is already known.
  ASSERT_EQ(comp->ReadBack(&frame, nullptr, nullptr), S_OK);
  ExpectNear({frame[2], frame[1], frame[0], frame[3]}, {0, 0, 0, 255}, "no video");
}

TEST_F(Gfx, DeviceRemovedIsReported) {
  ComPtr<IDXGIFactory2> factory;
  CreateDXGIFactory1(IDXGIFactory2::Iid, reinterpret_cast<void**>(factory.GetAddressOf()));
  DXGI_SWAP_CHAIN_DESC1 sd{};
  sd.Width = sd.Height = 4;
  ComPtr<IDXGISwapChain1> chain;
  ASSERT_EQ(factory->CreateSwapChainForComposition(dev.Get(), &sd, nullptr, chain.GetAddressOf()), S_OK);
  EXPECT_EQ(dev->GetDeviceRemovedReason(), S_OK);
  // The device keeps the reason given here and returns it from GetDeviceRemovedReason, while the
  // calls that fail because of it return the general DXGI_ERROR_DEVICE_REMOVED. The swap chain has
  // to exist before this point, so that Present and ResizeBuffers on a live object can be checked.
  vp::gfx::RaiseDeviceRemoved(dev.Get(), DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(dev->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(chain->Present(1, 0), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(chain->ResizeBuffers(2, 8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, 0), DXGI_ERROR_DEVICE_REMOVED);
  // A description that is valid in itself, so the removed device is what makes the creation fail.
  D3D11_BUFFER_DESC bd{16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  ComPtr<ID3D11Buffer> b;
  EXPECT_EQ(dev->CreateBuffer(&bd, nullptr, b.GetAddressOf()), DXGI_ERROR_DEVICE_REMOVED);
  // The failed call must not hand out an object.
  EXPECT_FALSE(b);
}

TEST_F(Gfx, WorkerThreadCreatesResources) {
  const std::uint8_t px[4] = {10, 20, 30, 255};
  ComPtr<ID3D11Texture2D> made;
  // Runs the fixture's Texture helper, and so a device creation call, on a second thread. The
  // context is not used there, because a Direct3D 11 immediate context belongs to one thread at a
  // time.
  std::thread worker([&] { made = Texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, px); });
  // The join makes the worker's write to made visible here and ends its use of px before either is
  // touched again.
  worker.join();
  ASSERT_TRUE(made);
  ExpectNear(At(Read(made.Get()), 0, 0, 1), {10, 20, 30, 255}, "made on the worker, read here");
}

TEST_F(Gfx, BoundStateIsReturned) {
  ColorPipeline();
  ComPtr<ID3D11VertexShader> gotVs;
  ctx->VSGetShader(gotVs.GetAddressOf(), nullptr, nullptr);
  EXPECT_EQ(gotVs.Get(), vs.Get());
  D3D11_VIEWPORT vps[2] = {{0, 0, 10, 20, 0, 1}, {5, 5, 1, 1, 0, 1}};
  ctx->RSSetViewports(2, vps);
  // On input this is the number of entries that back can take, on output the number of viewports
  // that are set: 16 goes in and 2 comes out.
  UINT n = 16;
  D3D11_VIEWPORT back[16];
  ctx->RSGetViewports(&n, back);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(back[0].Height, 20.f);
  ctx->ClearState();
  // Dropped first, so that the check below sees what the second VSGetShader call wrote and not the
  // shader from the first one.
  gotVs = nullptr;
  ctx->VSGetShader(gotVs.GetAddressOf(), nullptr, nullptr);
  EXPECT_FALSE(gotVs);
}

}  // namespace

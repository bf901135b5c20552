// The driver's draw paths against the same work issued directly through the
// graphics layer: 10,000 single-quad images and 1,000 mesh-buffer draws per
// frame. Heap trimming is off in every run, as in the layer's own benchmark
// (VP_GFX_BENCH_MALLOC_DEFAULT=1 keeps the default).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "platform/gfx/gfx.h"
#include "tests/engine/driver_host.h"

using namespace irr;
using vp::ComPtr;

namespace {

// Both the driver and the direct benchmarks loop over these counts, so a change here keeps the two
// sides comparable.
constexpr int kQuads = 10000, kMeshes = 1000;
// Quad origins are taken modulo 250 and quads are 4 pixels wide, so the furthest one ends at 249 +
// 4 = 253, inside 256. The direct image benchmark repeats 256 as a literal in its vertices, so the
// two must change together.
constexpr u32 kSide = 256;

// The device, back buffer, driver and 4 x 4 texture that the four benchmarks share. The base sets
// up the device first, because MakeDriver builds on it.
struct Host : vp::engine_test::DriverHost {
  video::CD3D11Driver* driver = nullptr;
  video::ITexture* tex = nullptr;
  Host() {
    Make(kSide, kSide, D3D11_BIND_RENDER_TARGET);
    driver = MakeDriver();
    video::IImage* img = driver->createImage(video::ECF_A8R8G8B8, core::dimension2d<u32>(4, 4));
    img->fill(video::SColor(0xFF80C040));
    tex = driver->addTexture("bench", img);
    img->drop();
  }
  ~Host() {
    driver->drop();
    video::CD3D11Driver::ClearDisplayParams();
  }
  // Waits for the GPU by reading one pixel back.
  void Finish() {
    // The copy is queued behind the frame's draws, so reading its result means those draws have
    // been executed. Without this wait an iteration would mostly time the recording of commands.
    D3D11_TEXTURE2D_DESC d{};
    d.Width = d.Height = 1;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.Usage = D3D11_USAGE_STAGING;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> s;
    device->CreateTexture2D(&d, nullptr, s.GetAddressOf());
    // The right, bottom and back bounds are exclusive, so 0 to 1 on each axis is exactly one
    // pixel.
    D3D11_BOX box{0, 0, 0, 1, 1, 1};
    context->CopySubresourceRegion(s.Get(), 0, 0, 0, 0, back.Get(), 0, &box);
    D3D11_MAPPED_SUBRESOURCE m;
    // With flags 0 the map blocks until the copy is done instead of returning early.
    context->Map(s.Get(), 0, D3D11_MAP_READ, 0, &m);
    context->Unmap(s.Get(), 0);
  }
};

Host& TheHost() {
  // Built on the first call, which comes from a running benchmark and so after main has set the
  // heap option. Pipeline state left by one benchmark is still there for the next.
  static Host h;
  return h;
}

// The vertex and pixel programs of a program file, as the driver's renderers load them.
std::shared_ptr<FxUtil::FxBase> Programs(Host& h, const char* file, const char* vs, const char* ps) {
  auto fx = std::make_shared<FxUtil::FxBase>(h.device.Get());
  // The vertex program's byte code is read back from this object by VertexLayout, so it has to be
  // created before the layout.
  fx->CreateVertexShader(FxUtil::FindProgram(file, vs));
  fx->CreatePixelShader(FxUtil::FindProgram(file, ps));
  return fx;
}

// The input layout of the driver's standard vertex for the programs.
ComPtr<ID3D11InputLayout> VertexLayout(Host& h, FxUtil::FxBase& fx) {
  // Offsets follow the vertex layout: position 12 bytes, normal 12, colour 4, texture coordinates
  // 8, which gives 0, 12, 24, 28 and a stride of 36.
  const D3D11_INPUT_ELEMENT_DESC el[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 28, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  ComPtr<ID3D11InputLayout> layout;
  h.device->CreateInputLayout(el, 4, fx.vertexShaderByteCode(), fx.vertexShaderByteCodeSize(), layout.GetAddressOf());
  return layout;
}

void BM_DriverImages(benchmark::State& state) {
  Host& h = TheHost();
  for (auto _ : state) {
    h.driver->beginScene(true, false, video::SColor(0xFF000000));
    // 7 and 13 share no factor with 250, so positions repeat after 250 quads: 250 places, each
    // drawn 40 times per frame. Quad 36 lands at (252 % 250, 468 % 250) = (2, 218).
    for (int i = 0; i < kQuads; ++i)
      h.driver->draw2DImage(h.tex, core::position2di((i * 7) % 250, (i * 13) % 250), core::recti(0, 0, 4, 4));
    h.Finish();
  }
}
BENCHMARK(BM_DriverImages)->Unit(benchmark::kMillisecond);

// Objects are created before the timed loop and pipeline state is bound once per frame, leaving
// one map, copy and draw per quad as the repeated cost.
void BM_DirectImages(benchmark::State& state) {
  Host& h = TheHost();
  // The same programs, states and buffers, set once; per quad four vertices.
  auto fx = Programs(h, "MrImgCode", "VS_COLOR_TEX", "PS_VERTEX_ALPHA");
  ComPtr<ID3D11InputLayout> layout = VertexLayout(h, *fx);
  ComPtr<ID3D11Buffer> vb, ib;
  // Dynamic usage with CPU write access is what permits the discarding map below. A quad fills 4 x
  // 36 = 144 of these bytes.
  D3D11_BUFFER_DESC vd{16384, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  h.device->CreateBuffer(&vd, nullptr, vb.GetAddressOf());
  // Two triangles sharing the diagonal from corner 0 to corner 2; six 16-bit indices make the 12
  // bytes of the buffer.
  const u16 idx[6] = {0, 1, 2, 0, 2, 3};
  D3D11_BUFFER_DESC id{12, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{idx, 0, 0};
  h.device->CreateBuffer(&id, &init, ib.GetAddressOf());
  D3D11_BLEND_DESC bd{};
  bd.RenderTarget[0].BlendEnable = 1;
  bd.RenderTarget[0].SrcBlend = D3D11_BLEND_SRC_ALPHA;
  bd.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  bd.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  ComPtr<ID3D11BlendState> blend;
  h.device->CreateBlendState(&bd, blend.GetAddressOf());
  D3D11_SAMPLER_DESC sd{};
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  ComPtr<ID3D11SamplerState> sampler;
  h.device->CreateSamplerState(&sd, sampler.GetAddressOf());
  // A raw pointer fetched once and bound every frame, so the host's texture must stay alive
  // throughout the loop.
  ID3D11ShaderResourceView* view =
      static_cast<video::CD3D11Texture*>(static_cast<video::ITextureExt*>(h.tex))->getShaderResourceView();
  for (auto _ : state) {
    // The frame starts through the driver here too, so the clear costs the same as in
    // BM_DriverImages.
    h.driver->beginScene(true, false, video::SColor(0xFF000000));
    const UINT stride = 36, zero = 0;
    h.context->IASetInputLayout(layout.Get());
    h.context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    h.context->IASetVertexBuffers(0, 1, vb.GetAddressOf(), &stride, &zero);
    h.context->IASetIndexBuffer(ib.Get(), DXGI_FORMAT_R16_UINT, 0);
    h.context->OMSetBlendState(blend.Get(), nullptr, 0xFFFFFFFF);
    h.context->PSSetSamplers(0, 1, sampler.GetAddressOf());
    h.context->PSSetShaderResources(0, 1, &view);
    fx->Apply(h.context.Get());
    for (int i = 0; i < kQuads; ++i) {
      // Must stay the same formula as in BM_DriverImages, or the two would fill different pixels.
      const f32 x = f32((i * 7) % 250), y = f32((i * 13) % 250);
      const video::SColor c(0xFFFFFFFF);
      // Positions are in pixels and the normal's x and y carry the target size. Texture
      // coordinates 0 to 1 cover the whole 4 x 4 image, like the source rectangle of the driver's
      // version.
      const video::S3DVertex v[4] = {{x, y, 0, 256, 256, 0, c, 0, 0},
                                     {x + 4, y, 0, 256, 256, 0, c, 1, 0},
                                     {x + 4, y + 4, 0, 256, 256, 0, c, 1, 1},
                                     {x, y + 4, 0, 256, 256, 0, c, 0, 1}};
      D3D11_MAPPED_SUBRESOURCE m;
      // Discarding gives fresh memory for each quad, so draws still queued keep the vertices they
      // were issued with.
      h.context->Map(vb.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m);
      std::memcpy(m.pData, v, sizeof v);
      h.context->Unmap(vb.Get(), 0);
      h.context->DrawIndexed(6, 0, 0);
    }
    h.Finish();
    // The calls above changed the context behind the driver's back, so its material state is reset
    // before it draws again.
    h.driver->resetMaterialState();
  }
}
BENCHMARK(BM_DirectImages)->Unit(benchmark::kMillisecond);

scene::SMeshBuffer* MakeMesh() {
  auto* mb = new scene::SMeshBuffer();
  // Bit 0 of i picks right over left and bit 1 bottom over top: 0 top left, 1 top right, 2 bottom
  // left, 3 bottom right.
  for (int i = 0; i < 4; ++i) {
    const f32 x = (i & 1) ? 0.05f : -0.05f, y = (i & 2) ? -0.05f : 0.05f;
    mb->Vertices.push_back(video::S3DVertex(x, y, 0.5f, 0, 0, -1, video::SColor(0xFFFFFFFF), 0, 0));
  }
  // The corners run row by row, not around the square, hence 0-1-3 and 0-3-2 to wind both
  // triangles the same way.
  for (u16 i : {0, 1, 3, 0, 3, 2}) mb->Indices.push_back(i);
  mb->setHardwareMappingHint(scene::EHM_STATIC);
  return mb;
}

void BM_DriverMeshBuffers(benchmark::State& state) {
  Host& h = TheHost();
  // The mesh has 4 vertices, so the minimum is lowered to 0 to let it use hardware buffers. The
  // setting stays on the shared driver.
  h.driver->setMinHardwareBufferVertexCount(0);
  scene::SMeshBuffer* mb = MakeMesh();
  video::SMaterial m;
  m.Lighting = false;
  for (auto _ : state) {
    h.driver->beginScene(true, false, video::SColor(0xFF000000));
    h.driver->setMaterial(m);
    for (int i = 0; i < kMeshes; ++i) {
      core::matrix4 w;
      // Steps of 0.1 from -0.95 place the 0.1-wide quads edge to edge over the -1 to 1 range; the
      // last, i = 999, gets column 19 and row 19, both at 0.95.
      w.setTranslation(core::vector3df(f32(i % 20) * 0.1f - 0.95f, f32(i / 50) * 0.1f - 0.95f, 0));
      h.driver->setTransform(video::ETS_WORLD, w);
      h.driver->drawMeshBuffer(mb);
    }
    h.Finish();
  }
  // The driver's buffers are tied to this mesh buffer, so they are removed while it still exists.
  h.driver->removeHardwareBuffer(mb);
  mb->drop();
}
BENCHMARK(BM_DriverMeshBuffers)->Unit(benchmark::kMillisecond);

void BM_DirectMeshBuffers(benchmark::State& state) {
  Host& h = TheHost();
  auto fx = Programs(h, "MrIrrCode", "VS_UNLIT", "PS_ONE_TEXTURE");
  ComPtr<ID3D11InputLayout> layout = VertexLayout(h, *fx);
  scene::SMeshBuffer* mb = MakeMesh();
  ComPtr<ID3D11Buffer> vb, ib;
  D3D11_BUFFER_DESC vd{4 * 36, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA vi{mb->getVertices(), 0, 0};
  h.device->CreateBuffer(&vd, &vi, vb.GetAddressOf());
  D3D11_BUFFER_DESC id{12, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA ii{mb->getIndices(), 0, 0};
  h.device->CreateBuffer(&id, &ii, ib.GetAddressOf());
  // The per-draw block is refilled for each mesh, the per-frame block once before the loop, since
  // view and projection stay identity.
  FxUtil::FxConstantBuffer<video::cbPerDraw> perDraw(h.device.Get());
  FxUtil::FxConstantBuffer<video::cbPerFrame> perFrame(h.device.Get());
  core::matrix4 identity;
  // An identity equals its transpose, so it is copied as it is, unlike the world matrix below. 64
  // bytes are 16 floats.
  std::memcpy(perFrame.data.view, identity.pointer(), 64);
  std::memcpy(perFrame.data.projection, identity.pointer(), 64);
  perFrame.update(h.context.Get());
  ID3D11ShaderResourceView* view =
      static_cast<video::CD3D11Texture*>(static_cast<video::ITextureExt*>(h.driver->nullTexture()))
          ->getShaderResourceView();
  for (auto _ : state) {
    h.driver->beginScene(true, false, video::SColor(0xFF000000));
    const UINT stride = 36, zero = 0;
    h.context->IASetInputLayout(layout.Get());
    h.context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    h.context->PSSetShaderResources(0, 1, &view);
    fx->Apply(h.context.Get());
    for (int i = 0; i < kMeshes; ++i) {
      core::matrix4 w;
      w.setTranslation(core::vector3df(f32(i % 20) * 0.1f - 0.95f, f32(i / 50) * 0.1f - 0.95f, 0));
      // The block takes the matrix transposed; copied directly, the translation would land in the
      // wrong elements.
      std::memcpy(perDraw.data.world, w.getTransposed().pointer(), 64);
      for (int k = 0; k < 4; ++k) perDraw.data.diffuse[k] = 1.0f;
      perDraw.update(h.context.Get());
      ID3D11Buffer* cbs[2] = {perDraw.buffer(), perFrame.buffer()};
      h.context->VSSetConstantBuffers(0, 2, cbs);
      // Bound again for every mesh although the buffers do not change, so the bind calls are part
      // of the per-mesh cost.
      h.context->IASetVertexBuffers(0, 1, vb.GetAddressOf(), &stride, &zero);
      h.context->IASetIndexBuffer(ib.Get(), DXGI_FORMAT_R16_UINT, 0);
      h.context->DrawIndexed(6, 0, 0);
    }
    h.Finish();
    h.driver->resetMaterialState();
  }
  // The driver was never given this mesh buffer, so there are no hardware buffers to remove first.
  mb->drop();
}
BENCHMARK(BM_DirectMeshBuffers)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* keep = std::getenv("VP_GFX_BENCH_MALLOC_DEFAULT");
  // Unset, empty or starting with 0 selects the 1 GiB trim threshold (1 << 30), which keeps freed
  // heap in the process. It must be set before the benchmarks allocate.
  if (!keep || !*keep || *keep == '0') mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// 10,000 small draws with state changes: through the layer and the same work in raw GL.
//
// Every blend change between draws gives llvmpipe a new fragment state, which it
// copies (about 32 KiB) into a fresh 64 KiB block of its binning scene. With
// glibc's default trimming, the scene memory goes back to the kernel each time a
// scene is retired and the next scene faults it in again; whether that happens
// depends on the heap layout earlier work left behind, not on the loop being
// timed (the raw loop alone took longer than the layer's loop). Both loops
// therefore run with heap trimming off; set VP_GFX_BENCH_MALLOC_DEFAULT=1 to keep
// the default. "faults/draw" shows how many pages each draw faulted in.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

#include "platform/gfx/gfx.h"

using vp::ComPtr;

namespace {

const char* kVs = R"(#version 450 core
layout(std140, binding = 0) uniform C { vec4 offset; vec4 color; };
layout(location = 0) out vec4 c;
out gl_PerVertex { vec4 gl_Position; };
void main() {
  vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 0.05;
  gl_Position = vec4(p + offset.xy, 0, 1); c = color;
})";
const char* kPs = R"(#version 450 core
layout(location = 0) in vec4 c;
layout(location = 0) out vec4 o;
void main() { o = c; })";
constexpr int kDraws = 10000;

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void ReportFaults(benchmark::State& state, long before) {
  state.counters["faults/draw"] = double(MinorFaults() - before) / (double(state.iterations()) * kDraws);
}

struct Setup {
  ComPtr<ID3D11Device> dev;
  ComPtr<ID3D11DeviceContext> ctx;
  ComPtr<ID3D11Texture2D> rt;
  ComPtr<ID3D11RenderTargetView> rtv;
  ComPtr<ID3D11VertexShader> vs;
  ComPtr<ID3D11PixelShader> ps;
  ComPtr<ID3D11Buffer> cb;
  ComPtr<ID3D11BlendState> blend[2];
  Setup() {
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                      dev.GetAddressOf(), nullptr, ctx.GetAddressOf());
    D3D11_TEXTURE2D_DESC t{};
    t.Width = t.Height = 64;
    t.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    t.BindFlags = D3D11_BIND_RENDER_TARGET;
    dev->CreateTexture2D(&t, nullptr, rt.GetAddressOf());
    dev->CreateRenderTargetView(rt.Get(), nullptr, rtv.GetAddressOf());
    dev->CreateVertexShader(kVs, std::strlen(kVs), nullptr, vs.GetAddressOf());
    dev->CreatePixelShader(kPs, std::strlen(kPs), nullptr, ps.GetAddressOf());
    D3D11_BUFFER_DESC b{32, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    dev->CreateBuffer(&b, nullptr, cb.GetAddressOf());
    D3D11_BLEND_DESC bd{};
    dev->CreateBlendState(&bd, blend[0].GetAddressOf());
    bd.RenderTarget[0].BlendEnable = 1;
    bd.RenderTarget[0].SrcBlend = D3D11_BLEND_SRC_ALPHA;
    bd.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
    dev->CreateBlendState(&bd, blend[1].GetAddressOf());
  }
};

Setup& S() {
  static Setup s;
  return s;
}

void Finish(Setup& s) {
  D3D11_QUERY_DESC qd{D3D11_QUERY_EVENT, 0};
  ComPtr<ID3D11Query> q;
  s.dev->CreateQuery(&qd, q.GetAddressOf());
  s.ctx->End(q.Get());
  BOOL done = 0;
  while (s.ctx->GetData(q.Get(), &done, sizeof done, 0) != S_OK) {
  }
}

void BM_Layer(benchmark::State& state) {
  Setup& s = S();
  ID3D11RenderTargetView* r = s.rtv.Get();
  s.ctx->OMSetRenderTargets(1, &r, nullptr);
  D3D11_VIEWPORT vp{0, 0, 64, 64, 0, 1};
  s.ctx->RSSetViewports(1, &vp);
  s.ctx->VSSetShader(s.vs.Get(), nullptr, 0);
  s.ctx->PSSetShader(s.ps.Get(), nullptr, 0);
  ID3D11Buffer* cb = s.cb.Get();
  s.ctx->VSSetConstantBuffers(0, 1, &cb);
  s.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  long faults = MinorFaults();
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) {
      float c[8] = {float(i % 37) / 20 - 1, float(i % 41) / 20 - 1, 0, 0, 1, float(i & 255) / 255, 0, 0.5f};
      s.ctx->UpdateSubresource(s.cb.Get(), 0, nullptr, c, 0, 0);
      s.ctx->OMSetBlendState(s.blend[i & 1].Get(), nullptr, 0xffffffff);
      s.ctx->Draw(4, 0);
    }
    Finish(s);
  }
  ReportFaults(state, faults);
}

void BM_RawGl(benchmark::State& state) {
  Setup& s = S();
  // The same work straight in GL on the device's context (made current by the call above).
  Finish(s);
  GLuint fbo = 0, tex = 0, buf = 0, vao = 0, pipe = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &tex);
  glTextureStorage2D(tex, 1, GL_RGBA8, 64, 64);
  glCreateFramebuffers(1, &fbo);
  glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, tex, 0);
  glCreateBuffers(1, &buf);
  glNamedBufferData(buf, 32, nullptr, GL_STATIC_DRAW);
  glCreateVertexArrays(1, &vao);
  GLuint v = glCreateShaderProgramv(GL_VERTEX_SHADER, 1, &kVs);
  GLuint p = glCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &kPs);
  glCreateProgramPipelines(1, &pipe);
  glUseProgramStages(pipe, GL_VERTEX_SHADER_BIT, v);
  glUseProgramStages(pipe, GL_FRAGMENT_SHADER_BIT, p);
  glBindProgramPipeline(pipe);
  glBindVertexArray(vao);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glViewport(0, 0, 64, 64);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, buf);
  long faults = MinorFaults();
  // Per draw, the GL calls the layer makes for UpdateSubresource, OMSetBlendState and Draw.
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) {
      float c[8] = {float(i % 37) / 20 - 1, float(i % 41) / 20 - 1, 0, 0, 1, float(i & 255) / 255, 0, 0.5f};
      glNamedBufferSubData(buf, 0, 32, c);
      if (i & 1) {
        glEnablei(GL_BLEND, 0);
        glBlendFuncSeparatei(0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
        glBlendEquationSeparatei(0, GL_FUNC_ADD, GL_FUNC_ADD);
      } else {
        glDisablei(GL_BLEND, 0);
      }
      glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glDrawArraysInstancedBaseInstance(GL_TRIANGLE_STRIP, 0, 4, 1, 0);
    }
    glFinish();
  }
  ReportFaults(state, faults);
  glDeleteProgramPipelines(1, &pipe);
  glDeleteProgram(v);
  glDeleteProgram(p);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &buf);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
  // The layer's GL state is sent again at its next draw.
  s.ctx->ClearState();
}

}  // namespace

BENCHMARK(BM_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGl)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
  const char* keep = std::getenv("VP_GFX_BENCH_MALLOC_DEFAULT");
  if (!keep || !*keep || *keep == '0') mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

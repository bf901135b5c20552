// The video effect's parameter block: owned by the application for the whole
// process, read by the video effect library through its raw address (the
// "brightness" property). Both sides are compiled with the same compiler and
// standard library, so the callables share their layout; the asserts keep the
// agreed offsets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

struct ID3D11Texture2D;

struct VideoEffectParams {
  // The eight floats have the layout of "VideoAdjustConstantBuffer".
  float brightness = 1.0f;  // multiplier, 1 neutral
  float contrast = 1.0f;    // around mid-grey, 1 neutral
  float saturation = 1.0f;  // 0 grey, 1 neutral
  float hue = 0.0f;         // degrees
  float dx = 0.0f;          // 1 / video width
  float dy = 0.0f;          // 1 / video height
  float pad2 = 0.0f;
  float pad3 = 0.0f;
  // Installed by the effect library; the application calls it (under
  // `changedLock`) after it changed the floats.
  std::function<void()> changed;
  std::uint32_t sharpen = 0;      // non-zero: the sharpen pass runs
  std::uint32_t frameHookOn = 0;  // non-zero: frameHook sees every frame
  std::function<void(ID3D11Texture2D*&, std::uint32_t&, std::uint32_t&, std::int64_t&)> frameHook;
  // Taken around every use and change of `changed` and `frameHook`, by the
  // application and by the library, so that a library that emptied them on
  // its way out is never called again.
  std::mutex changedLock;
};

// The callables make the type non-standard-layout; GCC and Clang still place
// the members in order, which these checks hold to.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(VideoEffectParams, brightness) == 0);
static_assert(offsetof(VideoEffectParams, contrast) == 4);
static_assert(offsetof(VideoEffectParams, saturation) == 8);
static_assert(offsetof(VideoEffectParams, hue) == 12);
static_assert(offsetof(VideoEffectParams, dx) == 16);
static_assert(offsetof(VideoEffectParams, dy) == 20);
static_assert(offsetof(VideoEffectParams, pad2) == 24);
static_assert(offsetof(VideoEffectParams, pad3) == 28);
static_assert(offsetof(VideoEffectParams, changed) == 32);
static_assert(sizeof(std::function<void()>) == 32);
static_assert(offsetof(VideoEffectParams, sharpen) == 64);
static_assert(offsetof(VideoEffectParams, frameHookOn) == 68);
static_assert(offsetof(VideoEffectParams, frameHook) == 72);
static_assert(offsetof(VideoEffectParams, changedLock) == 104);
static_assert(alignof(VideoEffectParams) == 8);
#pragma GCC diagnostic pop

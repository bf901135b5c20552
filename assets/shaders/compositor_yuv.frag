#version 450 core
// The video layer from Y'CbCr planes: luma, and chroma as one two-channel
// plane (Cb, Cr) or as two planes, turned into RGB by the picture's matrix,
// then, for HDR, into display light, BT.709's gamut and the SDR range by the
// BT.2390 EETF (the same steps as the CPU converter, platform/colour/colour.cpp).
layout(std140, binding = 0) uniform Video {
  vec4 dest;
  vec4 source;
  vec4 mode;      // y: how much the layer is faded (0: not at all)
  vec4 chroma;    // xy: chroma texture coordinates per picture coordinate; z: 1 when Cr has a plane of its own
  vec4 toRgb[3];  // r, g, b = dot(row, vec4(y, cb, cr, 1)), samples 0..1
  vec4 tone;      // x: 0 none, 1 PQ, 2 HLG, 3 wide-gamut SDR; y, z: source and target peak (PQ); w: white
  vec4 gamut[3];  // rows: linear light to BT.709
} video;  // (named: its members would clash with the vertex stage's block)
layout(binding = 0) uniform sampler2D lumaTexture;
// (both read through the layer's sampler, slot 0)
layout(binding = 1) uniform sampler2D cbTexture_s0;
layout(binding = 2) uniform sampler2D crTexture_s0;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

const float m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
const float c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
vec3 pqToLinear(vec3 e) {
  vec3 p = pow(clamp(e, 0.0, 1.0), vec3(1.0 / m2));
  return pow(max(p - c1, 0.0) / (c2 - c3 * p), vec3(1.0 / m1));
}
float pqToLinear1(float e) { return pqToLinear(vec3(e)).x; }
float linearToPq(float y) {
  float p = pow(clamp(y, 0.0, 1.0), m1);
  return pow((c1 + c2 * p) / (1.0 + c3 * p), m2);
}
vec3 hlgToScene(vec3 e) {
  const float a = 0.17883277, b = 0.28466892, c = 0.55991073;
  e = clamp(e, 0.0, 1.0);
  return mix(e * e / 3.0, (exp((e - c) / a) + b) / 12.0, greaterThan(e, vec3(0.5)));
}
float eetf(float e1, float maxLum) {
  e1 = clamp(e1, 0.0, 1.0);
  float ks = 1.5 * maxLum - 0.5;
  if (ks >= 1.0 || e1 < ks) return e1;
  float t = (e1 - ks) / (1.0 - ks), t2 = t * t, t3 = t2 * t;
  return (2.0 * t3 - 3.0 * t2 + 1.0) * ks + (t3 - 2.0 * t2 + t) * (1.0 - ks) + (-2.0 * t3 + 3.0 * t2) * maxLum;
}
vec3 toGamut(vec3 lin) {
  return max(vec3(dot(video.gamut[0].xyz, lin), dot(video.gamut[1].xyz, lin), dot(video.gamut[2].xyz, lin)), 0.0);
}

void main() {
  vec2 cuv = uv * video.chroma.xy;
  vec2 cbcr = texture(cbTexture_s0, cuv).rg;
  if (video.chroma.z > 0.5) cbcr.y = texture(crTexture_s0, cuv).r;
  vec4 yuv = vec4(texture(lumaTexture, uv).r, cbcr, 1.0);
  vec3 rgb = clamp(vec3(dot(video.toRgb[0], yuv), dot(video.toRgb[1], yuv), dot(video.toRgb[2], yuv)), 0.0, 1.0);
  // SDR_PICTURE is defined in the program built for pictures with no tone step:
  // a software rasterizer runs both sides of a branch for every pixel, so the
  // tone mapping's powers would cost an SDR picture as much as an HDR one.
#ifndef SDR_PICTURE
  int tone = int(video.tone.x + 0.5);
  if (tone == 3) {
    rgb = pow(min(toGamut(pow(rgb, vec3(2.4))), 1.0), vec3(1.0 / 2.4));
  } else if (tone == 1 || tone == 2) {
    vec3 lin;
    if (tone == 1) {
      lin = pqToLinear(rgb);
    } else {
      vec3 s = hlgToScene(rgb);
      float ys = dot(vec3(0.2627, 0.6780, 0.0593), s);
      lin = s * (0.1 * (ys > 0.0 ? pow(ys, 0.2) : 0.0));  // 1000 cd/m2, system gamma 1.2
    }
    vec3 o = toGamut(lin);
    float top = max(o.r, max(o.g, o.b));
    float src = video.tone.y, maxLum = video.tone.z / src;
    float e1 = top > 0.0 ? linearToPq(top) / src : 0.0;
    // Below the knee the curve is the identity: no round trip through PQ.
    if (e1 >= 1.5 * maxLum - 0.5 && maxLum < 1.0) o *= pqToLinear1(eetf(e1, maxLum) * src) / top;
    rgb = pow(clamp(o / video.tone.w, 0.0, 1.0), vec3(1.0 / 2.4));
  }
#endif
  color = vec4(rgb, 1.0) * (1.0 - video.mode.y);
}

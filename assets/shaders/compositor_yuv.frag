#version 450 core
// The video layer from Y'CbCr planes: luma, and chroma as one two-channel
// plane (Cb, Cr) or as two planes, turned into RGB by the picture's matrix.
layout(std140, binding = 0) uniform Video {
  vec4 dest;
  vec4 source;
  vec4 mode;      // y: how much the layer is faded (0: not at all)
  vec4 chroma;    // xy: chroma texture coordinates per picture coordinate; z: 1 when Cr has a plane of its own
  vec4 toRgb[3];  // r, g, b = dot(row, vec4(y, cb, cr, 1)), samples 0..1
} video;  // (named: its members would clash with the vertex stage's block)
layout(binding = 0) uniform sampler2D lumaTexture;
// (both read through the layer's sampler, slot 0)
layout(binding = 1) uniform sampler2D cbTexture_s0;
layout(binding = 2) uniform sampler2D crTexture_s0;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() {
  vec2 cuv = uv * video.chroma.xy;
  vec2 cbcr = texture(cbTexture_s0, cuv).rg;
  if (video.chroma.z > 0.5) cbcr.y = texture(crTexture_s0, cuv).r;
  vec4 yuv = vec4(texture(lumaTexture, uv).r, cbcr, 1.0);
  vec3 rgb = vec3(dot(video.toRgb[0], yuv), dot(video.toRgb[1], yuv), dot(video.toRgb[2], yuv));
  color = vec4(clamp(rgb, 0.0, 1.0), 1.0) * (1.0 - video.mode.y);
}

#version 450 core
// Sharpen (unsharp mask): c + 1.75 * (c - mean of eight neighbour taps).
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 o;
layout(binding = 0) uniform sampler2D inputTexture;
layout(std140, binding = 0) uniform VideoAdjustConstantBuffer {
  float gBrightness;
  float gContrast;
  float gSaturation;
  float gHue;
  float dx;
  float dy;
  float pad2;
  float pad3;
};
void main() {
  vec4 c = texture(inputTexture, uv);
  vec4 sum = texture(inputTexture, uv + vec2(0.0, -dy));
  sum += texture(inputTexture, uv + vec2(-dx, 0.0));
  sum += texture(inputTexture, uv + vec2(dx, 0.0));
  sum += texture(inputTexture, uv + vec2(0.0, dy));
  sum += texture(inputTexture, uv + vec2(0.71 * dx, 0.71 * dy));
  sum += texture(inputTexture, uv + vec2(0.71 * dx, -0.71 * dy));
  sum += texture(inputTexture, uv + vec2(-0.71 * dx, -0.71 * dy));
  sum += texture(inputTexture, uv + vec2(-0.71 * dx, 0.71 * dy));
  o = c + 1.75 * (c - sum * 0.125);
}

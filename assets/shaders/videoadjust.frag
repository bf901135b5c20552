#version 450 core
// Colour adjustment, pixel stage: M * (r, g, b, 1), alpha kept. No clamping
// here; the 8-bit target clamps.
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 row0;
layout(location = 2) in vec4 row1;
layout(location = 3) in vec4 row2;
layout(location = 4) in vec4 row3;
layout(location = 0) out vec4 o;
layout(binding = 0) uniform sampler2D inputTexture;
void main() {
  vec4 px = texture(inputTexture, uv);
  vec4 c = vec4(px.rgb, 1.0);
  o = vec4(dot(row0, c), dot(row1, c), dot(row2, c), px.a);
}

#version 450 core
// Colour adjustment, vertex stage: passes the quad through and emits the rows
// of the 3x4 colour matrix built from brightness, contrast, saturation and hue.
layout(location = 0) in vec4 POSITION;
layout(location = 1) in vec2 TEXCOORD;
layout(location = 0) out vec2 uv;
layout(location = 1) out vec4 row0;
layout(location = 2) out vec4 row1;
layout(location = 3) out vec4 row2;
layout(location = 4) out vec4 row3;
out gl_PerVertex { vec4 gl_Position; };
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
  gl_Position = POSITION;
  uv = TEXCOORD;
  const vec3 w = vec3(0.3086, 0.6094, 0.082);
  float s = gSaturation;
  // mat3(a, b, c) takes columns; the transposes make a, b, c the rows.
  vec3 r0 = (1.0 - s) * w + vec3(s, 0.0, 0.0);
  vec3 r1 = (1.0 - s) * w + vec3(0.0, s, 0.0);
  vec3 r2 = (1.0 - s) * w + vec3(0.0, 0.0, s);
  mat3 S = transpose(mat3(r0, r1, r2));
  float theta = gHue * 0.0174533;
  float c = cos(theta);
  float k = (1.0 - c) / 3.0;
  float q = sin(theta) * 0.57735;
  mat3 H = transpose(mat3(vec3(c + k, k + q, k - q), vec3(k - q, c + k, k + q), vec3(k + q, k - q, c + k)));
  mat3 M = H * S * (gBrightness * gContrast);
  float offset = 0.5 * (1.0 - gContrast);
  // M[j] is column j; the rows of M are gathered across the columns.
  row0 = vec4(M[0][0], M[1][0], M[2][0], offset);
  row1 = vec4(M[0][1], M[1][1], M[2][1], offset);
  row2 = vec4(M[0][2], M[1][2], M[2][2], offset);
  row3 = vec4(0.0, 0.0, 0.0, 1.0);
}

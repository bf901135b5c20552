#version 450 core
// Sharpen, vertex stage: the quad passed through.
layout(location = 0) in vec4 POSITION;
layout(location = 1) in vec2 TEXCOORD;
layout(location = 0) out vec2 uv;
out gl_PerVertex { vec4 gl_Position; };
void main() {
  gl_Position = POSITION;
  uv = TEXCOORD;
}

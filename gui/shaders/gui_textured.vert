#version 450 core
// The GUI's textured vertex stage: positions in clip space, colour and u, v passed on.
in vec3 POSITION;
in vec4 COLOR;
in vec2 TEXCOORD;
out vec4 vColour;
out vec2 vUv;
void main() {
  gl_Position = vec4(POSITION, 1.0);
  vColour = COLOR;
  vUv = TEXCOORD;
}

#version 450 core
// The GUI's flat-colour vertex stage: positions arrive in clip space.
in vec3 POSITION;
in vec4 COLOR;
out vec4 vColour;
void main() {
  gl_Position = vec4(POSITION, 1.0);
  vColour = COLOR;
}

#version 450 core
in vec4 vColour;
out vec4 target;
void main() { target = vColour; }

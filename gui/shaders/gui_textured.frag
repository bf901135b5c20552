#version 450 core
in vec4 vColour;
in vec2 vUv;
out vec4 target;
layout(binding = 0) uniform sampler2D sampleTexture;
void main() { target = texture(sampleTexture, vUv) * vColour; }

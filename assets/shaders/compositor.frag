#version 450 core
layout(std140, binding = 0) uniform Layer {
  vec4 dest;
  vec4 source;
  vec4 mode;  // x: 1 when the texture's alpha counts (premultiplied); y: how much the layer is faded
};
layout(binding = 0) uniform sampler2D layerTexture;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() {
  vec4 c = texture(layerTexture, uv);
  color = (mode.x > 0.5 ? c : vec4(c.rgb, 1.0)) * (1.0 - mode.y);
}

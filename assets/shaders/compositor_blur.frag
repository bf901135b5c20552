#version 450 core
// One pass of a separable Gaussian blur (along rows or along columns) of a
// premultiplied texture; texels beyond its edges repeat the edge.
layout(std140, binding = 0) uniform Blur {
  vec4 dest;
  vec4 source;
  vec4 mode;
  vec4 blur;  // xy: one texel along the pass (texture space); z: standard deviation, w: reach (texels)
};
layout(binding = 0) uniform sampler2D layerTexture;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() {
  float twoVariance = 2.0 * blur.z * blur.z;
  int reach = int(blur.w);
  vec4 sum = texture(layerTexture, uv);
  float total = 1.0;
  for (int i = 1; i <= reach; ++i) {
    float w = exp(-float(i * i) / twoVariance);
    vec2 d = blur.xy * float(i);
    sum += w * (texture(layerTexture, uv + d) + texture(layerTexture, uv - d));
    total += 2.0 * w;
  }
  color = sum / total;
}

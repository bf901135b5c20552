#version 450 core
// One quad per layer: dest rectangle in clip space, source rectangle in texture space.
layout(std140, binding = 0) uniform Layer {
  vec4 dest;    // x0, y0, x1, y1 in clip space (y up)
  vec4 source;  // u0, v0, u1, v1
  vec4 mode;    // x: 1 when the texture's alpha counts (premultiplied), 0 for opaque
};
out gl_PerVertex { vec4 gl_Position; };
layout(location = 0) out vec2 uv;
void main() {
  vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  gl_Position = vec4(mix(dest.xy, dest.zw, corner), 0.0, 1.0);
  uv = mix(source.xy, source.zw, corner);
}

// The 2D techniques. Vertices follow the 2D convention: the position in
// pixels of the target (origin upper left), the target's width and height in
// the normal's x and y. Exactly one of the VS_* or PS_* names is defined.

#if defined(VS_TEX) || defined(VS_COLOR_TEX)
layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 2) in vec4 COLOR;
layout(location = 3) in vec2 TEXCOORD0;
layout(location = 0) out vec2 uv;
#if defined(VS_COLOR_TEX)
layout(location = 1) out vec4 color;
#endif
out gl_PerVertex { vec4 gl_Position; };
void main() {
  gl_Position = vec4(2.0 * POSITION.x / NORMAL.x - 1.0, 1.0 - 2.0 * POSITION.y / NORMAL.y, 0.0, 1.0);
  uv = TEXCOORD0;
#if defined(VS_COLOR_TEX)
  color = COLOR.bgra;  // the vertex's ARGB word read as bytes B, G, R, A
#endif
}
#else

layout(location = 0) in vec2 uv;
#if defined(PS_VERTEX_ALPHA) || defined(PS_VERTEX_COLOR) || defined(PS_NORMAL_MAP)
layout(location = 1) in vec4 color;
#endif
layout(location = 0) out vec4 o;

// Parameter block: sample offsets, highlight exponent and strength; light
// direction and normal z; hue shift, saturation and lightness factors.
layout(std140, binding = 0) uniform ImgParams {
  vec4 p0;
  vec4 p1;
  vec4 p2;
};

#if defined(PS_NORMAL_MAP)
// Both textures go through sampler 1.
layout(binding = 0) uniform sampler2D tex0_s1;
layout(binding = 1) uniform sampler2D tex1;
float Height(vec2 at) { return texture(tex1, at).r; }
void main() {
  vec4 base = texture(tex0_s1, uv);
  vec2 d = p0.xy;
  vec3 n = normalize(vec3(Height(uv - vec2(d.x, 0.0)) - Height(uv + vec2(d.x, 0.0)),
                          Height(uv + vec2(0.0, d.y)) - Height(uv - vec2(0.0, d.y)), p1.w));
  vec3 r = 2.0 * n.z * n - vec3(0.0, 0.0, 1.0);
  float highlight = min(pow(max(dot(r, p1.xyz), 0.0), p0.z), 1.0) * p0.w;
  vec4 m = texture(tex1, uv);
  o = vec4(base.rgb - m.g * (1.0 - m.r) + highlight * m.r, base.a);
}
#else
layout(binding = 0) uniform sampler2D tex0;
layout(binding = 1) uniform sampler2D tex1;

vec3 ModHsl(vec3 hsl) { return vec3(fract(hsl.x + p2.x), hsl.y * p2.y, hsl.z * p2.z); }

void main() {
#if defined(PS_ALPHA)
  o = texture(tex0, uv);
#elif defined(PS_VERTEX_ALPHA)
  o = texture(tex0, uv) * color;
#elif defined(PS_VERTEX_COLOR)
  o = color;
#elif defined(PS_MOD_HSL)
  vec4 c = texture(tex0, uv);
  if (c.a <= 0.0) discard;
  o = vec4(HslToRgb(ModHsl(RgbToHsl(c.rgb))), c.a);
#elif defined(PS_RGB2HSL)
  vec4 c = texture(tex0, uv);
  o = vec4(RgbToHsl(c.rgb), c.a);
#elif defined(PS_HSL2RGB)
  vec4 c = texture(tex0, uv);
  o = vec4(HslToRgb(ModHsl(c.rgb)), c.a);
#endif
}
#endif
#endif

// The drawing canvas's dab and text techniques. A dab is four vertices: the
// corner (+-footprint, +-1) and the half size in the position, the dab centre
// (target pixels, y down) and its rotation in the normal, the morph phase and
// the corner's hue phase in the second coordinates. Exactly one VS_* or PS_*
// name is defined when a program is built, and DAB_BATCH (the most strokes of
// one draw) for the programs that replay several cached strokes at once.

#if defined(VS_FLNORMAL) || defined(VS_ROT) || defined(VS_FLNORMAL_H) || defined(VS_ROT_H) || \
    defined(VS_SPEC) || defined(VS_SPEC_ROT)
#if defined(VS_ROT) || defined(VS_ROT_H) || defined(VS_SPEC_ROT)
#define DAB_ROTATED 1
#endif
#if defined(VS_ROT) || defined(VS_ROT_H)
#define DAB_RING_SPIN 1
#endif
#if defined(VS_FLNORMAL_H) || defined(VS_ROT_H)
#define DAB_HSL 1
#endif
#if !defined(VS_SPEC) && !defined(VS_SPEC_ROT)
#define DAB_COLOUR 1
#endif

layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 2) in vec4 COLOR;
layout(location = 3) in vec2 TEXCOORD0;
layout(location = 4) in vec2 TEXCOORD1;
layout(location = 0) out vec2 uv;
#if defined(DAB_COLOUR)
layout(location = 1) out vec4 colour;
#endif
out gl_PerVertex { vec4 gl_Position; };

#if defined(DAB_BATCH)
// A replay of several cached strokes in one draw: every stroke's eight
// registers in turn, the stroke's place in the draw in each byte of COLOR.
layout(std140, binding = 2) uniform CanvasBatchBlock {
  vec4 batch[8 * DAB_BATCH];
};
#define c0 batch[sb + 0]
#define c1 batch[sb + 1]
#define c2 batch[sb + 2]
#define c3 batch[sb + 3]
#define c4 batch[sb + 4]
#define c5 batch[sb + 5]
#define c7 batch[sb + 7]
#else
layout(std140, binding = 0) uniform CanvasBlock {
  vec4 c0, c1, c2, c3, c4, c5, c6, c7;
};
#endif

void main() {
#if defined(DAB_BATCH)
  int sb = 8 * int(COLOR.x * 255.0 + 0.5);
#endif
  vec2 corner = POSITION.xy;
  float halfSize = POSITION.z;
  float m = sin((c1.z + fract(TEXCOORD1.x + c1.y) * c1.w) * c2.x + c2.y);
#if defined(DAB_ROTATED)
  float a = NORMAL.z + c0.z;
  vec2 p = NORMAL.xy + vec2(corner.x * cos(a) - corner.y * sin(a), corner.x * sin(a) + corner.y * cos(a)) * halfSize * m;
#else
  vec2 p = NORMAL.xy + corner * halfSize * m;
#endif
  vec2 clip = vec2(2.0 * p.x / c0.x - 1.0, 1.0 - 2.0 * p.y / c0.y);
#if defined(DAB_RING_SPIN)
  float r = c0.w;
  clip = vec2(clip.x * cos(r) - clip.y * sin(r), clip.y * cos(r) + clip.x * sin(r));
#endif
  gl_Position = vec4(clip, 0.0, 1.0);
  uv = vec2(0.5 + (TEXCOORD0.x - 0.5) * abs(corner.x), TEXCOORD0.y);
#if defined(DAB_HSL)
  float hue = fract(TEXCOORD1.y + c3.z + c4.x);
  float chroma = (1.0 - abs(2.0 * c4.z - 1.0)) * c4.y;
  vec3 rgb = (clamp(vec3(abs(6.0 * hue - 3.0) - 1.0, 2.0 - abs(6.0 * hue - 2.0), 2.0 - abs(6.0 * hue - 4.0)),
                    0.0, 1.0) - 0.5) * chroma + c4.z;
  colour = vec4(rgb * c7.x, c4.w);
#elif defined(DAB_COLOUR)
  float w = 0.5 + 0.5 * cos(fract(TEXCOORD1.y + c3.z) * c3.w);
  vec4 col = (floatBitsToUint(c3.x) != 0u && TEXCOORD1.y >= 0.0) ? w * c4 + (1.0 - w) * c5 : c4;
  if (floatBitsToUint(c7.z) != 0u) col.rgb *= col.a;
  colour = col;
#endif
}

#elif defined(VS_2TEXMUL)
layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 2) in vec4 COLOR;
layout(location = 3) in vec2 TEXCOORD0;
layout(location = 0) out vec2 uv;
layout(location = 1) out vec4 colour;
out gl_PerVertex { vec4 gl_Position; };
void main() {
  gl_Position = vec4(2.0 * POSITION.x / NORMAL.x - 1.0, 1.0 - 2.0 * POSITION.y / NORMAL.y, 0.0, 1.0);
  colour = COLOR.bgra;  // the ARGB word read as bytes B, G, R, A
  uv = TEXCOORD0;
}

#else
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 o;
layout(binding = 0) uniform sampler2D tex0;

#if defined(PS_TEXCOLOR)
layout(location = 1) in vec4 colour;
void main() { o = texture(tex0, uv) * colour; }

#elif defined(PS_SPEC)
void main() { o = texture(tex0, uv); }

#elif defined(PS_MODHUE)
layout(location = 1) in vec4 colour;
layout(std140, binding = 0) uniform CanvasBlock {
  vec4 c0, c1, c2, c3, c4, c5, c6, c7;
};
vec3 ToHsl(vec3 c) {
  float hi = max(c.r, max(c.g, c.b)), lo = min(c.r, min(c.g, c.b));
  float chroma = hi - lo, l = 0.5 * (hi + lo);
  float h = 0.0, s = 0.0;
  if (chroma > 0.0) {
    if (hi == c.r)
      h = mod((c.g - c.b) / chroma, 6.0);
    else if (hi == c.g)
      h = (c.b - c.r) / chroma + 2.0;
    else
      h = (c.r - c.g) / chroma + 4.0;
    h /= 6.0;
    s = chroma / (1.0 - abs(2.0 * l - 1.0));
  }
  return vec3(h, s, l);
}
vec3 FromHsl(vec3 hsl) {
  float chroma = (1.0 - abs(2.0 * hsl.z - 1.0)) * hsl.y;
  float h = hsl.x;
  return (clamp(vec3(abs(6.0 * h - 3.0) - 1.0, 2.0 - abs(6.0 * h - 2.0), 2.0 - abs(6.0 * h - 4.0)), 0.0, 1.0) -
          0.5) * chroma + hsl.z;
}
void main() {
  vec4 t = texture(tex0, uv);
  vec3 hsl = ToHsl(t.rgb);
  hsl = vec3(fract(hsl.x + c6.x), clamp(hsl.y * c6.y, 0.0, 1.0), clamp(hsl.z * c6.z, 0.0, 1.0));
  o = vec4(FromHsl(hsl), t.a * colour.a);
}

#elif defined(PS_2TEXMUL)
layout(location = 1) in vec4 colour;
layout(binding = 1) uniform sampler2D tex1;
layout(std140, binding = 0) uniform TexMulBlock {
  vec4 c0;
};
void main() { o = texture(tex0, uv) * colour * texture(tex1, uv * c0.zw); }
#endif
#endif

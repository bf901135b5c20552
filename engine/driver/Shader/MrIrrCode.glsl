// The built-in material types: lit and unlit vertex programs for the standard
// and the two-coordinates vertex, one- and two-texture pixel programs.
// Matrices are stored transposed, so positions multiply from the left.

struct Light {
  vec4 position;
  vec4 diffuse;
  vec4 specular;
  vec4 ambient;
  vec4 attenuation;
};

layout(std140, binding = 0) uniform cbPerDraw {
  mat4 World;
  vec4 MatAmbient;
  vec4 MatDiffuse;
  vec4 MatSpecular;
  vec4 MatEmissive;
  float Shininess;
  uint MaterialType;
  Light Lights[2];
  uint Lit;
  int LightCount;
};

#if defined(VS_LIT) || defined(VS_UNLIT) || defined(VS_LIT_2TC) || defined(VS_UNLIT_2TC)
layout(std140, binding = 1) uniform cbPerFrame {
  mat4 View;
  mat4 Projection;
};

layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 2) in vec4 COLOR;
layout(location = 3) in vec2 TEXCOORD0;
#if defined(VS_LIT_2TC) || defined(VS_UNLIT_2TC)
layout(location = 4) in vec2 TEXCOORD1;
layout(location = 1) out vec2 uv1;
layout(location = 3) out vec3 worldNormal;
#endif
layout(location = 0) out vec2 uv0;
layout(location = 2) out vec3 worldPos;
layout(location = 4) out vec4 color;
out gl_PerVertex { vec4 gl_Position; };

void main() {
  vec4 wp = vec4(POSITION, 1.0) * World;
  gl_Position = wp * View * Projection;
  worldPos = wp.xyz;
  uv0 = TEXCOORD0;
  vec4 vc = COLOR.bgra;  // the vertex's ARGB word read as bytes B, G, R, A
#if defined(VS_LIT_2TC) || defined(VS_UNLIT_2TC)
  uv1 = TEXCOORD1;
#endif
#if defined(VS_LIT) || defined(VS_LIT_2TC)
  vec3 n = normalize((vec4(NORMAL, 0.0) * World).xyz);
#if defined(VS_LIT_2TC)
  worldNormal = n;
#endif
  vec3 sum = vec3(0.0);
  int count = min(LightCount, 2);
  for (int i = 0; i < count; ++i) {
    vec3 L = normalize(Lights[i].position.xyz - wp.xyz);
    vec3 lit = MatDiffuse.rgb * Lights[i].diffuse.rgb * vc.rgb * dot(L, n);
#if defined(VS_LIT)
    lit /= max(Lights[i].attenuation.x, 0.1);
#endif
    sum += max(lit, vec3(0.0)) + Lights[i].ambient.rgb * MatAmbient.rgb;
  }
#if defined(VS_LIT)
  color = vec4(sum + MatEmissive.rgb, vc.a * MatDiffuse.a);
#else
  color = vec4(sum + MatEmissive.rgb, vc.a);
#endif
#else
#if defined(VS_UNLIT_2TC)
  worldNormal = NORMAL;
#endif
  color = vc * MatDiffuse;
#endif
}

#elif defined(PS_ONE_TEXTURE)
layout(location = 0) in vec2 uv0;
layout(location = 4) in vec4 color;
layout(location = 0) out vec4 o;
layout(binding = 0) uniform sampler2D tex0;
void main() { o = clamp(texture(tex0, uv0) * color, 0.0, 1.0); }

#elif defined(PS_TWO_TEXTURES)
layout(location = 0) in vec2 uv0;
layout(location = 1) in vec2 uv1;
layout(location = 4) in vec4 color;
layout(location = 0) out vec4 o;
layout(binding = 0) uniform sampler2D tex0;
layout(binding = 1) uniform sampler2D tex1;
void main() {
  vec4 t0 = texture(tex0, uv0);
  if (MaterialType == 2u)
    o = t0 * texture(tex1, uv1);
  else if (MaterialType == 3u)
    o = t0 + texture(tex1, uv1);
  else
    o = t0 * color;
}
#endif

// The GPU particle programs: the update, text-move and band passes (geometry
// programs writing the particle stream) and the drawing pass (camera-facing
// textured quads). One program per #define; EXTENDED selects the extended
// forms of the update geometry and drawing vertex programs.
// Matrices are stored transposed, so positions multiply from the left.

struct Launch {
  uint emitter;
  uint emitterWord;
  uint flags;
  uint band;
  vec3 position;
  float size;
  vec3 velocity;
  float reserved0;
  vec4 color;
  vec3 target;
  float reserved1;
};

layout(std140, binding = 0) uniform ParticleFrame {
  mat4 WorldView;
  mat4 World;
  mat4 View;
  mat4 Projection;
  vec4 Zero256[4];
  float Time;
  float Dt;
  float Rnd;
  int BandCount;
  int Zero336;
  float Gx, Gy, Gz;
  float Damp;
  float Zero356, Zero360, Zero364;
  float MaxBand;
  float Zero372;
  float One376;
  float TimeScale;
  int LaunchCount;
  float CamX, CamY, CamZ;
  vec3 PointerPos;
  float Zero412;
  ivec3 TextIdx;
  int Zero428;
  float Near;
  float One436;
  float Zero440, Zero444;
  vec4 BoundsMin;
  vec4 BoundsMax;
  vec4 Bands[32];
  Launch Launches[256];
};

struct Emitter {
  int emcnt, rebth, conv0, conv1;
  float life0, life1, spd, spr;
  float rad, m, decml;
  uint mprad;
  uint mpcol, texId, tex2, tflag;
  uint cflag, gmode;
  int conv2;
  uint mflag;
  vec4 color;
  vec4 col2;
  uvec4 reserved;
};

layout(std140, binding = 1) uniform EmitterTable {
  Emitter E[256];
};

const float PI = 3.14159265;

// f = r / r0 and the life curves.
float LifeFraction(float r, float r0) { return r0 == 0.0 ? 1.0 : r / r0; }
float LifeCurve(uint k, float f) {
  if (k == 1u) return f;
  if (k == 2u) return 1.0 - f;
  if (k == 3u) return 0.5 + 0.5 * f;
  if (k == 4u) return 1.0 - 0.5 * f;
  return 1.0;
}

// ---------------------------------------------------------------------------
#if defined(VS_UPDATE)
layout(location = 0) in vec3 POSITION0;
layout(location = 1) in float TEXCOORD0;
layout(location = 2) in vec3 TEXCOORD1;
layout(location = 3) in uint TEXCOORD2;
layout(location = 4) in vec3 POSITION1;
layout(location = 5) in int POSITION2;
layout(location = 6) in vec4 COLOR0;
layout(location = 7) in vec3 TEXCOORD3;
layout(location = 8) in float POSITION3;
layout(location = 9) in uint TEXCOORD4;
layout(location = 10) in vec3 COLOR1;

// Seven registers: (x, r) (v, e) (p1, R) c (T, r0) (band, COLOR1).
layout(location = 0) out vec4 pXR;
layout(location = 1) out vec4 pVE;
layout(location = 2) out vec4 pP1R;
layout(location = 3) out vec4 pC;
layout(location = 4) out vec4 pTR0;
layout(location = 5) flat out uvec2 pIdx;  // emitter index, band word
layout(location = 6) out vec3 pC1;
layout(location = 7) flat out int pRebirth;

void main() {
  pXR = vec4(POSITION0, TEXCOORD0);
  pVE = vec4(TEXCOORD1, 0.0);
  pP1R = vec4(POSITION1, 0.0);
  pC = COLOR0;
  pTR0 = vec4(TEXCOORD3, POSITION3);
  pIdx = uvec2(TEXCOORD2, TEXCOORD4);
  pC1 = COLOR1;
  pRebirth = POSITION2;
}
#endif

// ---------------------------------------------------------------------------
#if defined(GS_UPDATE) || defined(GS_TEXT) || defined(GS_BAND)
layout(points) in;
layout(location = 0) in vec4 pXR[];
layout(location = 1) in vec4 pVE[];
layout(location = 2) in vec4 pP1R[];
layout(location = 3) in vec4 pC[];
layout(location = 4) in vec4 pTR0[];
layout(location = 5) flat in uvec2 pIdx[];
layout(location = 6) in vec3 pC1[];
layout(location = 7) flat in int pRebirth[];

layout(points, max_vertices = 42) out;
out vec3 POSITION0;
out float TEXCOORD0;
out vec3 TEXCOORD1;
flat out uint TEXCOORD2;
out vec3 POSITION1;
flat out int POSITION2;
out vec4 COLOR0;
out vec3 TEXCOORD3;
out float POSITION3;
flat out uint TEXCOORD4;
out vec3 COLOR1;

struct Particle {
  vec3 x;
  float r;
  vec3 v;
  uint e;
  vec3 p1;
  int R;
  vec4 c;
  vec3 T;
  float r0;
  uint band;
  vec3 c1;
};

Particle Input() {
  Particle p;
  p.x = pXR[0].xyz;
  p.r = pXR[0].w;
  p.v = pVE[0].xyz;
  p.e = pIdx[0].x;
  p.p1 = pP1R[0].xyz;
  p.R = pRebirth[0];
  p.c = pC[0];
  p.T = pTR0[0].xyz;
  p.r0 = pTR0[0].w;
  p.band = pIdx[0].y;
  p.c1 = pC1[0];
  return p;
}

int outCount = 0;
void Out(Particle p) {
  if (outCount >= 42) return;
  POSITION0 = p.x;
  TEXCOORD0 = p.r;
  TEXCOORD1 = p.v;
  TEXCOORD2 = p.e;
  POSITION1 = p.p1;
  POSITION2 = p.R;
  COLOR0 = p.c;
  TEXCOORD3 = p.T;
  POSITION3 = p.r0;
  TEXCOORD4 = p.band;
  COLOR1 = p.c1;
  EmitVertex();
  ++outCount;
}

layout(binding = 0) uniform sampler2D RandomTexture_s0;
layout(binding = 1) uniform sampler2D Rainbow_s0;
layout(binding = 3) uniform sampler2DArray ShapeTexture_s0;

vec3 RandomVector(float seed) {
  return textureLod(RandomTexture_s0, vec2(seed * 0.0137 + Rnd, 0.5), 0.0).xyz;
}
vec3 RandomDirection(float seed) {
  vec3 d = RandomVector(seed);
  float l = length(d);
  return l > 0.0001 ? d / l : vec3(0.0, 1.0, 0.0);
}
float RandomSigned(float seed) { return clamp(RandomVector(seed).z, -1.0, 1.0); }
#endif

// ---------------------------------------------------------------------------
#if defined(GS_UPDATE)
// An emitter index a program computed: inside the table, or nothing spawns.
bool ValidEmitter(int c) { return c >= 0 && c < 256; }

// A parent of spawned children: a living particle or a launch.
struct Parent {
  vec3 x;
  vec3 v;
  float size;
  vec4 c;
  vec3 T;
  float r;
  float r0;
  vec3 c1;
  float u2;
  uint band;  // the spawning particle's band word
  int R;
  int rebth;  // rebth of the parent's emitter
  vec3 ownTarget;
};

vec4 ChildColour(uint c, Parent par, vec3 d, inout vec3 vel) {
  uint src = E[c].cflag & 0xFFEu;
  vec4 col = E[c].color;
  if (src == 2u) {
    vec4 t = textureLod(Rainbow_s0, vec2(0.0, par.u2 - d.z / 12.0), 0.0);
    return vec4(t.rgb, col.a);
  }
  if (src == 4u) {
    vec4 t = textureLod(ShapeTexture_s0, vec3(0.5 + d.x / 2.0, 0.5 - d.y / 2.0, float(E[c].tex2)), 0.0);
    vel.z *= 0.2;
    return vec4(t.rgb * t.a, col.a);
  }
  if (src == 0x10u) return vec4(par.ownTarget, col.a);
  if (src == 0x100u) return vec4(par.c.rgb, par.c.a * col.a);
  if (src == 0x200u) return vec4(par.c.rgb, col.a);
  return col;
}

// A direction turned so that the ring's axis (y) follows dir.
vec3 TurnToAxis(vec3 ring, vec3 dir) {
  float l = length(dir);
  if (l < 0.0001) return ring;
  vec3 y = dir / l;
  vec3 helper = abs(y.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 x = normalize(cross(helper, y));
  vec3 z = cross(x, y);
  return ring.x * x + ring.y * y + ring.z * z;
}

void SpawnChildren(int ci, Parent par, float phase, vec3 at) {
  if (!ValidEmitter(ci)) return;
  uint c = uint(ci);
  int n = min(42, E[c].emcnt);
  if (n <= 0) return;
  float s = E[c].spd;
  if ((E[c].cflag & 0x40000u) != 0u) s *= par.size;
  vec3 inherited = par.v * E[c].spr;
  float w = length(par.v) * E[c].spr + s;
  uint shape = E[c].gmode & 0xFFu;
  for (int j = 0; j < n && outCount < 42; ++j) {
    float t = (float(j) + phase) / float(n);
    float a = 2.0 * PI * t - PI;
    float seed = at.x + at.y * 0.7 + par.u2 * 13.0 + Time * 3.1 + float(j) * 7.3;
    vec3 d = RandomDirection(seed);
    vec3 vel;
    if (shape == 2u) {
      vec3 ring = vec3(sin(a), 0.0, cos(a));
      if ((E[c].gmode & 0x8000u) != 0u) ring = TurnToAxis(ring, par.v);
      vel = ring * s + inherited;
    } else if (shape == 3u) {
      vel = vec3(sin(a), cos(a), 0.0) * s + inherited;
    } else if (shape == 0x10u) {
      vel = vec3(sin(a), 0.0, cos(a)) * s;
    } else if (shape == 0x11u) {
      vel = vec3(cos(2.0 * PI * t), sin(2.0 * PI * t), 0.0) * w;
    } else if (shape == 0x12u) {
      float b = 2.0 * PI * t + atan(par.v.y, par.v.x);
      float g = float(par.rebth - par.R);
      vel = vec3(cos(b), sin(b), 0.0) * w * pow(0.7, g);
    } else if (shape == 0x20u) {
      vel = inherited + vec3(0.0, s, 0.0);
    } else if (shape == 0x21u) {
      vel = inherited + vec3(0.0, 0.0, s);
    } else if (shape == 0x30u) {
      float b = 2.0 * PI * t + Time - PI;
      vel = vec3(sin(b), 0.0, cos(b)) * s;
    } else {
      vel = d * (s + float(j) * Rnd) + inherited;
    }
    Particle k;
    k.c = ChildColour(c, par, d, vel);
    float L = max(E[c].life0 + E[c].life1 * RandomSigned(seed + 5.1), 0.00001);
    k.r = (E[c].gmode & 0x2000u) != 0u ? L * LifeFraction(par.r, par.r0) : L;
    k.r0 = L;
    k.x = at;
    k.v = vel;
    k.e = c;
    vec3 u = RandomVector(seed + 11.7) * 0.5 + 0.5;
    k.p1 = vec3(u.x, u.y, par.size);
    k.R = E[c].rebth;
    k.T = par.T;
    k.band = par.band;
    k.c1 = par.c1;
    Out(k);
  }
}

Parent ParentOf(Particle p) {
  Parent par;
  par.x = p.x;
  par.v = p.v;
  par.size = p.p1.z;
  par.c = p.c;
  par.T = p.T;
  par.r = p.r;
  par.r0 = p.r0;
  par.c1 = p.c1;
  par.u2 = p.p1.y;
  par.band = p.band;
  par.R = p.R;
  par.rebth = E[p.e].rebth;
  par.ownTarget = p.T;
  return par;
}

void main() {
  Particle p = Input();
  if (p.e >= 256u) return;
  // Seeds: each handles every 16th launch of the frame.
  if (p.e == 0u && p.R < 0 && p.R >= -16) {
    int s = -(p.R + 1);
    int count = min(LaunchCount, 256);
    for (int k = s; k < count && outCount < 42; k += 16) {
      Launch l = Launches[k];
      if (l.emitter == 0u) continue;
      Parent par;
      par.x = l.position;
      par.v = l.velocity;
      par.size = l.size;
      par.c = l.color;
      par.T = l.target;
      par.r = 1.0;
      par.r0 = 1.0;
      par.c1 = vec3(0.0);
      par.u2 = p.p1.y;
#if defined(EXTENDED)
      par.band = l.band;
#else
      par.band = 0u;
#endif
      par.R = 0;
      par.rebth = 0;
      par.ownTarget = vec3(0.0);
      SpawnChildren(int(l.emitter), par, 0.0, l.position);
    }
    return;
  }
  uint e = p.e;
  Emitter em = E[e];
  vec3 G = vec3(Gx, Gy, Gz);
  bool seek = (em.cflag & 0x12000000u) != 0u;
  Particle q = p;
  float r1;
  if (!seek) {
    r1 = p.r - Dt;
    q.x = p.x + p.v * Dt;
    q.v = p.v * (1.0 - Damp * em.decml) + G * em.m;
  } else if ((em.cflag & 0x20000000u) != 0u) {
    vec3 d = PointerPos - p.x;
    float dist = max(length(d), 0.01);
    q.x = p.x + p.v * Dt;
    q.v = p.v * (1.0 - Damp * em.decml) + d * 100000.0 / (dist * dist * dist) + G * em.m;
    r1 = p.r - Dt;
  } else {
    vec3 d = p.T - p.x;
    float dist = max(length(d), 0.01);
    if (dist < 1.0) {
      q.x = p.T;
      q.v = vec3(0.0);
    } else {
      q.x = p.x + p.v * Dt;
      q.v = d * 10.0 * em.spr / pow(dist, 0.2);
    }
    r1 = dist < 16.0 ? p.r - Dt : p.r - Dt / 2.0;
  }
  q.r = r1;
  bool alive = r1 >= 0.0;
  if (alive) Out(q);
  // Trail children along this pass's path.
  if (alive && em.conv1 != 0) {
    int ci = int(e) + em.conv1;
    if (ValidEmitter(ci)) {
      uint c = uint(ci);
      int n = min(6, E[c].emcnt);
      float sizeValue = (E[c].gmode & 0x1000u) != 0u ? LifeCurve(em.mprad & 0xFu, LifeFraction(p.r, p.r0)) : p.p1.z;
      float s = E[c].spd;
      if ((E[c].cflag & 0x40000u) != 0u) s *= sizeValue;
      Parent par = ParentOf(p);
      par.size = sizeValue;
      uint shape = E[c].gmode & 0xFFu;
      for (int j = 0; j < n && outCount < 42; ++j) {
        float seed = p.x.x * 0.3 + p.x.y + p.p1.x * 17.0 + Time * 5.3 + float(j) * 3.7;
        vec3 d = RandomDirection(seed);
        vec3 vel, at;
        if (shape == 2u) {
          float b = 2.0 * PI * float(j) / float(n) + float((E[c].gmode >> 16) & 0xFFu) * Time;
          vec3 dir = vec3(sin(b), 0.0, cos(b));
          if ((E[c].gmode & 0x8000u) != 0u) dir = TurnToAxis(dir, p.v);
          vel = dir * s + p.v * E[c].spr;
          at = p.x + vel * float(E[c].gmode >> 24) / 100.0;
        } else {
          vel = d * s + p.v * E[c].spr;
          at = p.x + (float(j + 1) / float(n)) * (q.x - p.x);
        }
        Particle k;
        uint src = E[c].cflag & 0xFFEu;
        k.c = src == 0x100u ? vec4(p.c.rgb, p.c.a * E[c].color.a)
            : src == 0x200u ? vec4(p.c.rgb, E[c].color.a) : E[c].color;
        float L = max(E[c].life0 + E[c].life1 * RandomSigned(seed + 2.9), 0.00001);
        k.r = (E[c].gmode & 0x2000u) != 0u ? L * LifeFraction(p.r, p.r0) : L;
        k.r0 = L;
        k.x = at;
        k.v = vel;
        k.e = c;
        vec3 u = RandomVector(seed + 9.1) * 0.5 + 0.5;
        k.p1 = vec3(u.x, u.y, sizeValue);
        k.R = E[c].rebth;
        k.T = p.T;
        k.band = p.band;
        k.c1 = p.c1;
        Out(k);
      }
    }
  }
  if (alive || p.R == 0) return;
  // Rebirth and the children of a death.
  int R1 = p.R > 0 ? p.R - 1 : p.R;
  bool reborn = R1 > 0;
  vec3 at = seek ? p.T : p.x + p.v * Dt;
  if (reborn) {
    Particle b = q;
    float L = max(em.life0 + em.life1 * RandomSigned(p.x.x + p.x.z + Time * 7.0 + p.p1.x * 31.0), 0.00001);
    b.r = L;
    b.r0 = L;
    b.x = p.x + p.v * Dt;
    b.v = p.v * (1.0 - Damp * em.decml) + G * em.m;
    b.R = R1;
    Out(b);
  }
  int offset = reborn ? em.conv2 : em.conv0;
  if (offset != 0) {
    Parent par = ParentOf(p);
    SpawnChildren(int(e) + offset, par, float(p.R - 1) / 2.0, at);
  }
}
#endif

// ---------------------------------------------------------------------------
#if defined(GS_TEXT)
void main() {
  Particle p = Input();
  if (p.e == 0u) return;
  if (int(p.e) >= TextIdx.x && int(p.e) < TextIdx.y && TextIdx.z >= 0 && TextIdx.z < 256) {
    uint c = uint(TextIdx.z);
    float L = max(E[c].life0 + E[c].life1 * RandomSigned(p.x.x + p.x.y + Time), 0.0);
    float f = LifeFraction(p.r, p.r0);
    p.e = c;
    p.r0 = L;
    p.r = L * f;
    p.R = 1;
  }
  Out(p);
}
#endif

// ---------------------------------------------------------------------------
#if defined(GS_BAND)
void main() {
  Particle p = Input();
  int n = min(BandCount, 42);
  for (int k = 0; k < n; ++k) {
    float t = 2.0 * PI * float(k) / float(n);
    Particle q = p;
    q.x = vec3(p.x.x * cos(t) - p.x.z * sin(t), p.x.y, p.x.z * cos(t) + p.x.x * sin(t));
    q.band = uint(k);
    Out(q);
  }
}
#endif

// ---------------------------------------------------------------------------
#if defined(VS_DRAW)
layout(location = 0) in vec3 POSITION0;
layout(location = 1) in float TEXCOORD0;
layout(location = 3) in uint TEXCOORD2;
layout(location = 4) in vec3 POSITION1;
layout(location = 6) in vec4 COLOR0;
layout(location = 8) in float POSITION3;
layout(location = 9) in uint TEXCOORD4;

layout(location = 0) out vec4 dColor;
layout(location = 1) out vec4 dPosRadius;
layout(location = 2) flat out uint dEmitter;
layout(location = 3) out vec3 dReserved;

vec3 RgbToHsl(vec3 c) {
  float mx = max(c.r, max(c.g, c.b)), mn = min(c.r, min(c.g, c.b));
  float l = (mx + mn) * 0.5;
  if (mx == mn) return vec3(0.0, 0.0, l);
  float d = mx - mn;
  float s = l > 0.5 ? d / (2.0 - mx - mn) : d / (mx + mn);
  float h;
  if (mx == c.r) h = (c.g - c.b) / d + (c.g < c.b ? 6.0 : 0.0);
  else if (mx == c.g) h = (c.b - c.r) / d + 2.0;
  else h = (c.r - c.g) / d + 4.0;
  return vec3(fract(h / 6.0), s, l);
}
float HueToRgb(float p, float q, float t) {
  t = fract(t);
  if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
  return p;
}
vec3 HslToRgb(vec3 hsl) {
  if (hsl.y == 0.0) return vec3(hsl.z);
  float q = hsl.z < 0.5 ? hsl.z * (1.0 + hsl.y) : hsl.z + hsl.y - hsl.z * hsl.y;
  float p = 2.0 * hsl.z - q;
  return vec3(HueToRgb(p, q, hsl.x + 1.0 / 3.0), HueToRgb(p, q, hsl.x), HueToRgb(p, q, hsl.x - 1.0 / 3.0));
}

void main() {
  uint e = min(TEXCOORD2, 255u);
  Emitter em = E[e];
  float f = LifeFraction(TEXCOORD0, POSITION3);
  float ph = 1.0 - f, q = f;
  if ((em.tflag & 0x100u) != 0u) {
    float t = ph;
    ph = q;
    q = t;
  }
  uint M = em.tflag & 0xFFu;
  vec4 c = COLOR0;
  vec4 k2 = em.col2;
  if ((M & 0xFu) != 0u) {
    vec3 hsl = RgbToHsl(c.rgb);
    float o = (em.tflag & 0x200u) != 0u ? POSITION1.x : 0.0;
    if (M == 1u) {
      hsl.x = fract(hsl.x + k2.x + fract(ph * k2.z) * k2.w + o);
      hsl.y *= k2.y;
    } else if (M == 2u) {
      hsl.x = fract(hsl.x + k2.w * sin(2.0 * PI * (ph * k2.z + k2.x + o)));
      hsl.y *= k2.y;
    } else if (M == 5u || M == 6u) {
      float g = M == 5u ? fract(ph * k2.z + o) : (1.0 - cos(2.0 * PI * (ph * k2.z + o))) / 2.0;
      hsl.z = clamp(hsl.z * k2.w + g * (hsl.z * k2.x + (1.0 - hsl.z) * k2.y), 0.0, 1.0);
    }
    c = vec4(HslToRgb(hsl), c.a);
  } else if (M == 0x10u) {
    c = c * q + k2 * ph;
  }
#if defined(EXTENDED)
  if ((em.tflag & 0xFFFF0000u) != 0u && TEXCOORD4 < 32u) {
    float b = Bands[TEXCOORD4].x;
    vec3 hsl = RgbToHsl(c.rgb);
    float kH = float((em.tflag >> 24) & 0xFu) / 15.0, kS = float((em.tflag >> 20) & 0xFu) / 15.0;
    float kL = float((em.tflag >> 16) & 0xFu) / 15.0, kA = float((em.tflag >> 28) & 0xFu) / 15.0;
    hsl.x *= 1.0 - kH + kH * b;
    hsl.y *= 1.0 - kS + kS * b;
    hsl.z *= 1.0 - kL + kL * b;
    c = vec4(HslToRgb(hsl), c.a * (1.0 - kA + kA * b));
  }
#endif
  float F = LifeCurve(em.mpcol & 0xFu, f);
  float A = c.a;
  dColor = vec4(c.rgb * A * F, A * A * A * F);
  float size = (em.cflag & 0x10000u) != 0u ? POSITION1.z : 1.0;
  float scale = length(World[0].xyz);
  dPosRadius = vec4(POSITION0, em.rad * size * LifeCurve(em.mprad & 0xFu, f) * scale);
  dEmitter = e;
  dReserved = vec3(0.0);
}
#endif

// ---------------------------------------------------------------------------
#if defined(GS_DRAW)
layout(points) in;
layout(location = 0) in vec4 dColor[];
layout(location = 1) in vec4 dPosRadius[];
layout(location = 2) flat in uint dEmitter[];
layout(triangle_strip, max_vertices = 4) out;
layout(location = 0) out vec4 qColor;
layout(location = 1) out vec4 qTex;

void main() {
  vec4 v = vec4(dPosRadius[0].xyz, 1.0) * WorldView;
  float zv = v.z;
  vec4 colour = dColor[0];
  if (zv < Near) {
    float fade = (2.0 * zv - Near) / Near;
    if (fade < 0.0) return;
    colour *= fade;
  }
  float radius = dPosRadius[0].w;
  // A quad of no size covers no pixel, and one of no colour adds nothing to
  // what is under it (the blend keeps the target where the source is zero):
  // neither is sent to the rasterizer.
  if (radius == 0.0 || all(equal(colour, vec4(0.0)))) return;
  uint e = dEmitter[0];
  const vec2 corners[4] = vec2[4](vec2(-1.0, 1.0), vec2(1.0, 1.0), vec2(-1.0, -1.0), vec2(1.0, -1.0));
  const vec2 uvs[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
  for (int i = 0; i < 4; ++i) {
    vec4 p = vec4(v.xy + corners[i] * radius, v.z, 1.0);
    gl_Position = p * Projection;
    qColor = colour;
    qTex = vec4(uvs[i], float(E[e].texId), float(E[e].cflag & 1u));
    EmitVertex();
  }
  EndPrimitive();
}
#endif

// ---------------------------------------------------------------------------
#if defined(PS_DRAW)
layout(location = 0) in vec4 qColor;
layout(location = 1) in vec4 qTex;
layout(location = 0) out vec4 target;
layout(binding = 2) uniform sampler2DArray ParticleTexture_s1;

void main() {
  vec4 t = texture(ParticleTexture_s1, qTex.xyz);
  float k = qTex.w;
  target = vec4(t.rgb * qColor.rgb + t.a * qColor.a, (t.r * k + t.a) * qColor.a);
}
#endif

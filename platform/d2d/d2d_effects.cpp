// Effects on the CPU: the built-in blur, shadow, composites, hue rotation,
// border and lighting, and custom effects registered from their XML text whose
// pixel shaders are CPU kernels. An effect's output is pulled over a pixel
// rectangle: each effect asks its inputs for what it needs of them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/core/text.h"
#include "platform/d2d/d2d_internal.h"

// Draws a graph of image effects into float rasters on the CPU. A caller creates an effect by id,
// connects its inputs and asks for its output image; RenderImage on that image calls the effect's
// Render, which enlarges or maps the rectangle, pulls its inputs through RenderImage again and
// combines them. Ink and Bounds walk the same graph for rectangles. Custom effects come from a
// mutex-guarded registry and find their kernels by name in a process-wide table, so a kernel must
// be registered before an effect that loads it is created. A depth counter in each effect stops
// cycles.
const float* D2DKernelImage::At(int x, int y) const {
  static const float kZero[4] = {0, 0, 0, 0};
  // Outside the image the pointer leads to one shared zero pixel of four floats, so a kernel must
  // call At again for a neighbour instead of stepping the pointer.
  if (x < x0 || y < y0 || x >= x0 + width || y >= y0 + height) return kZero;
  return pixels + (std::size_t(y - y0) * width + (x - x0)) * 4;
}

namespace vp::d2d {

// ---------------------------------------------------------------- scratch buffers

namespace {
// At most this many floats are kept per thread (64 MiB).
constexpr std::size_t kPoolFloats = std::size_t(16) << 20;
// The buffers kept by one thread. The field floats is the sum of their capacities and must change
// with each insertion and removal, since the size limit is tested against it. Being per thread,
// the pool needs no lock.
struct ScratchPool {
  std::vector<FloatBuffer> free;
  std::size_t floats = 0;
};
thread_local ScratchPool t_pool;
}  // namespace

// Hands out a buffer whose capacity is at least n. Its size is whatever it had when it was given
// back, or 0 if it was new or had to grow, so the caller sets the size. With 100 and 400 kept, a
// request for 200 takes the 400.
FloatBuffer TakeScratch(std::size_t n) {
  auto& pool = t_pool.free;
  // The smallest kept buffer that holds n, else the largest one grown.
  std::size_t pick = pool.size();
  for (std::size_t i = 0; i < pool.size(); ++i)
    if (pool[i].capacity() >= n && (pick == pool.size() || pool[i].capacity() < pool[pick].capacity())) pick = i;
  // Nothing kept is large enough: with 100 and 400 kept and 1000 wanted, the 400 is taken and
  // grown, which leaves the pool with one small buffer fewer to hold besides the large one.
  if (pick == pool.size()) {
    for (std::size_t i = 0; i < pool.size(); ++i)
      if (pick == pool.size() || pool[i].capacity() > pool[pick].capacity()) pick = i;
  }
  FloatBuffer v;
  if (pick < pool.size()) {
    v = std::move(pool[pick]);
    pool.erase(pool.begin() + std::ptrdiff_t(pick));
    // Subtracted before reserve can change the capacity, because the old capacity is what was
    // added when the buffer came in.
    t_pool.floats -= v.capacity();
  }
  // A buffer too small is grown without copying what it held.
  if (v.capacity() < n) v.clear();
  v.reserve(n);
  return v;
}

// Takes a buffer back into the calling thread's pool, which need not be the thread it was taken
// on. The caller's buffer is moved from on each path except that of an empty one.
void GiveScratch(FloatBuffer&& buffer) {
  if (buffer.capacity() == 0) return;
  FloatBuffer v = std::move(buffer);
  // A buffer above the whole limit is freed here. Otherwise the loop below would empty the pool
  // for it and still exceed the limit.
  if (v.capacity() > kPoolFloats) return;
  // Make room by dropping the smallest kept buffers.
  auto& pool = t_pool.free;
  // In units of 2^20 floats with a limit of 16: if 10 and 4 are kept and 5 comes in, 19 is too
  // much, so the 4 goes and 15 remain.
  while (!pool.empty() && t_pool.floats + v.capacity() > kPoolFloats) {
    auto smallest = std::min_element(pool.begin(), pool.end(),
                                      [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    t_pool.floats -= smallest->capacity();
    pool.erase(smallest);
  }
  t_pool.floats += v.capacity();
  pool.push_back(std::move(v));
}

namespace {

// Guards the table returned by Kernels. Both are function statics, built at first use, so kernels
// may be registered from the initialisers of other static objects.
std::mutex& KernelMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, D2DPixelKernel>& Kernels() {
  static std::map<std::string, D2DPixelKernel> k;
  return k;
}

// One property declared in the registration text. Without a set or get function the effect keeps
// the raw bytes itself, and size is then the exact number of bytes a caller must pass to set it.
struct CustomProperty {
  std::wstring name;
  D2D1_PROPERTY_TYPE type = D2D1_PROPERTY_TYPE_FLOAT;
  UINT32 size = 4;
  PD2D1_PROPERTY_SET_FUNCTION set = nullptr;
  PD2D1_PROPERTY_GET_FUNCTION get = nullptr;
};
// What is known of a registered effect. It is copied into each effect created from it, so
// registering again or unregistering leaves existing effects as they are.
struct CustomEntry {
  std::vector<CustomProperty> props;
  UINT32 inputs = 1;
  PD2D1_EFFECT_FACTORY factory = nullptr;
};

}  // namespace

// The custom effects and loaded shaders of a factory, both guarded by m. Lookups are linear and
// compare the full id.
struct CustomEffectRegistry {
  std::mutex m;
  std::vector<std::pair<GUID, CustomEntry>> effects;
  std::vector<std::pair<GUID, D2DPixelKernel>> shaders;
  // Takes no lock: the caller holds m and copies the entry before releasing it, because a later
  // insertion or removal can move the entries and leave the pointer dangling.
  const CustomEntry* Find(REFIID id) {
    for (auto& e : effects)
      if (e.first == id) return &e.second;
    return nullptr;
  }
  // Locks m itself, so it must not be called with m held. The kernel pointer is returned by value
  // and stays usable after the unlock.
  D2DPixelKernel Shader(REFIID id) {
    std::lock_guard<std::mutex> lock(m);
    for (auto& s : shaders)
      if (s.first == id) return s.second;
    return nullptr;
  }
};
CustomEffectRegistry* NewRegistry() { return new CustomEffectRegistry; }
void DeleteRegistry(CustomEffectRegistry* r) { delete r; }

namespace {

// ---------------------------------------------------------------- the registration XML

struct XmlTag {
  std::string name;
  std::map<std::string, std::string> attrs;
  bool closing = false, selfClosing = false;
};

// Tags in order (no text content matters here); false on malformed markup.
bool ScanTags(const std::string& s, std::vector<XmlTag>& out) {
  std::size_t i = 0;
  while ((i = s.find('<', i)) != std::string::npos) {
    // Comments and processing instructions are skipped whole, so any tags or angle brackets inside
    // them are not taken for markup.
    if (s.compare(i, 4, "<!--") == 0) {
      std::size_t e = s.find("-->", i);
      if (e == std::string::npos) return false;
      i = e + 3;
      continue;
    }
    if (s.compare(i, 2, "<?") == 0) {
      std::size_t e = s.find("?>", i);
      if (e == std::string::npos) return false;
      i = e + 2;
      continue;
    }
    std::size_t e = s.find('>', i);
    if (e == std::string::npos) return false;
    std::string body = s.substr(i + 1, e - i - 1);
    i = e + 1;
    XmlTag t;
    // The text "/Effect" becomes a closing tag named Effect, and "Input name='a'/" a self-closing
    // tag with one attribute. Both slashes are removed first so that they end up in neither the
    // name nor an attribute.
    if (!body.empty() && body[0] == '/') t.closing = true, body.erase(0, 1);
    if (!body.empty() && body.back() == '/') t.selfClosing = true, body.pop_back();
    std::size_t p = 0;
    while (p < body.size() && !std::isspace(static_cast<unsigned char>(body[p]))) ++p;
    t.name = body.substr(0, p);
    // Rejects an empty tag and one with a space right after the opening bracket.
    if (t.name.empty()) return false;
    while (p < body.size()) {
      while (p < body.size() && std::isspace(static_cast<unsigned char>(body[p]))) ++p;
      if (p >= body.size()) break;
      // Reads one attribute as key, equals sign and quoted value, with spaces allowed around the
      // sign: "name = 'Amount'" gives the key name and the value Amount. An attribute without a
      // value makes the markup malformed.
      std::size_t eq = body.find('=', p);
      if (eq == std::string::npos) return false;
      std::string key = body.substr(p, eq - p);
      while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
      p = eq + 1;
      while (p < body.size() && std::isspace(static_cast<unsigned char>(body[p]))) ++p;
      if (p >= body.size() || (body[p] != '\'' && body[p] != '"')) return false;
      char q = body[p];
      // The value ends at the same quote character that opened it, so the other kind may appear
      // inside.
      std::size_t end = body.find(q, p + 1);
      if (end == std::string::npos) return false;
      // The value is stored as written, with no entities decoded. If a key is repeated, the last
      // value stays.
      t.attrs[key] = body.substr(p + 1, end - p - 1);
      p = end + 1;
    }
    out.push_back(std::move(t));
  }
  return true;
}

// Matches the type name exactly, case included, and leaves type and size untouched when it is
// unknown. The largest size, 24 bytes, is exactly what Prop::v holds; a larger type added here
// would need a larger array there.
bool TypeOf(const std::string& t, D2D1_PROPERTY_TYPE& type, UINT32& size) {
  static const struct {
    const char* n;
    D2D1_PROPERTY_TYPE t;
    UINT32 s;
  } kTypes[] = {{"float", D2D1_PROPERTY_TYPE_FLOAT, 4},     {"int32", D2D1_PROPERTY_TYPE_INT32, 4},
                {"uint32", D2D1_PROPERTY_TYPE_UINT32, 4},   {"bool", D2D1_PROPERTY_TYPE_BOOL, 4},
                {"vector2", D2D1_PROPERTY_TYPE_VECTOR2, 8}, {"vector3", D2D1_PROPERTY_TYPE_VECTOR3, 12},
                {"vector4", D2D1_PROPERTY_TYPE_VECTOR4, 16}, {"enum", D2D1_PROPERTY_TYPE_ENUM, 4},
                {"matrix3x2", D2D1_PROPERTY_TYPE_MATRIX_3X2, 24}};
  for (auto& k : kTypes)
    if (t == k.n) return type = k.t, size = k.s, true;
  return false;
}

// Fills the entry from the tags while tracking the nesting depth. For Effect, Inputs, Input and
// their ends, the depth goes 0, 1, 2, back to 1 and to 0, and the self-closing Input is counted
// without changing it. On failure the entry may be partly filled and must be dropped.
HRESULT ParseEffectXml(const std::wstring& xml, CustomEntry& entry) {
  std::vector<XmlTag> tags;
  if (!ScanTags(vp::WideToUtf8(xml), tags) || tags.empty() || tags[0].name != "Effect") return HR_INVALID_DATA;
  int depth = 0;
  UINT32 inputs = 0;
  bool sawEnd = false;
  for (std::size_t k = 0; k < tags.size(); ++k) {
    const XmlTag& t = tags[k];
    if (t.closing) {
      // Reaching depth 0 means the root element has been closed. A text that stops before that is
      // rejected after the loop.
      if (--depth == 0) sawEnd = true;
      if (depth < 0) return HR_INVALID_DATA;
      continue;
    }
    if (t.name == "Input") ++inputs;
    // Depth 1 means directly inside the root. Properties nested in another property describe that
    // one and get no slot.
    if (t.name == "Property" && depth == 1) {
      static const char* kSystem[] = {"DisplayName", "Author", "Category", "Description"};
      const std::string name = t.attrs.count("name") ? t.attrs.at("name") : "";
      if (name.empty()) return HR_INVALID_DATA;
      // The four descriptive properties are accepted but not stored, so a property's index counts
      // just the others in the order they are declared. SetValue and GetValue use that index.
      if (std::none_of(std::begin(kSystem), std::end(kSystem), [&](const char* s) { return name == s; })) {
        CustomProperty p;
        p.name = vp::Utf8ToWide(name);
        if (!TypeOf(t.attrs.count("type") ? t.attrs.at("type") : "", p.type, p.size)) return HR_INVALID_DATA;
        entry.props.push_back(p);
      }
    }
    if (!t.selfClosing) ++depth;
  }
  if (!sawEnd || depth != 0) return HR_INVALID_DATA;
  entry.inputs = inputs;
  return S_OK;
}

}  // namespace

// Parses and binds into a local entry before taking the lock, so a failure at any step leaves the
// registry unchanged. Registering an id again replaces its entry.
HRESULT RegisterCustomEffect(CustomEffectRegistry* r, REFIID id, const wchar_t* xml,
                             const D2D1_PROPERTY_BINDING* bindings, UINT32 count, PD2D1_EFFECT_FACTORY factory) {
  if (!r || !xml || !factory || (count && !bindings)) return E_INVALIDARG;
  CustomEntry entry;
  HRESULT hr = ParseEffectXml(xml, entry);
  if (FAILED(hr)) return hr;
  for (UINT32 i = 0; i < count; ++i) {
    if (!bindings[i].propertyName) return E_INVALIDARG;
    auto it = std::find_if(entry.props.begin(), entry.props.end(),
                           [&](const CustomProperty& p) { return p.name == bindings[i].propertyName; });
    // A binding must name a declared property. The reverse is not required: a property without a
    // binding keeps null functions and is stored by the effect.
    if (it == entry.props.end()) return D2DERR_INVALID_PROPERTY;
    it->set = bindings[i].setFunction;
    it->get = bindings[i].getFunction;
  }
  entry.factory = factory;
  std::lock_guard<std::mutex> lock(r->m);
  for (auto& e : r->effects)
    if (e.first == id) return e.second = std::move(entry), S_OK;
  r->effects.emplace_back(id, std::move(entry));
  return S_OK;
}

// Removes the id for future creations. Effects already made hold their own copy of the entry, and
// the loaded shaders stay in the registry for them.
HRESULT UnregisterCustomEffect(CustomEffectRegistry* r, REFIID id) {
  if (!r) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(r->m);
  auto it = std::find_if(r->effects.begin(), r->effects.end(), [&](auto& e) { return e.first == id; });
  if (it == r->effects.end()) return D2DERR_EFFECT_IS_NOT_REGISTERED;
  r->effects.erase(it);
  return S_OK;
}

namespace {

// ---------------------------------------------------------------- image operations

// The passes below work on images of C floats a pixel (RGBA, or alpha alone);
// each channel is computed the same way whatever C is.

// Exact kernel along rows.
template <int C>
void BlurPassH(const float* in, float* out, int w, int h, const std::vector<float>& k) {
  // The kernel has 2r + 1 weights with the centre at k[r].
  const int r = int(k.size() / 2);
  for (int c = 0; c < h; ++c) {
    const float* src = in + std::size_t(c) * w * C;
    float* dst = out + std::size_t(c) * w * C;
    for (int i = 0; i < w; ++i) {
      float acc[C] = {};
      // The window is cut at the row's ends and the weights are not rescaled, which amounts to
      // reading transparent pixels there. For i = 0, r = 2 and a wide row, j runs from 0 to 2 with
      // the weights k[2] to k[4].
      for (int j = std::max(0, i - r); j <= std::min(w - 1, i + r); ++j) {
        const float wt = k[j - i + r];
        const float* p = src + std::size_t(j) * C;
        for (int q = 0; q < C; ++q) acc[q] += wt * p[q];
      }
      float* o = dst + std::size_t(i) * C;
      for (int q = 0; q < C; ++q) o[q] = acc[q];
    }
  }
}

// A box along rows: a running sum, kept for L rows at once so that the rows'
// sums proceed side by side.
template <int C, int L>
void BoxRowsH(const float* __restrict in, float* __restrict out, int w, int radius) {
  // On entering step(i) each sum covers the pixels i - radius to i + radius that lie inside the
  // row. The step writes the average, then moves the window on by one. The sums are doubles so
  // that rounding errors stay small over a long row.
  const float inv = 1.0f / float(2 * radius + 1);
  const std::size_t line = std::size_t(w) * C;
  if constexpr (C > 1 || L == 1) {
    // Each row's four channel sums go in pairs; L rows proceed side by side.
    double acc[L][C] = {};
    // Primes the sums with the window of pixel 0: itself and up to radius pixels to its right.
    for (int j = 0; j <= std::min(w - 1, radius); ++j)
      for (int l = 0; l < L; ++l)
        for (int q = 0; q < C; ++q) acc[l][q] += in[l * line + std::size_t(j) * C + q];
    auto step = [&](int i, bool add, bool sub) __attribute__((always_inline)) {
#pragma GCC unroll 8
      for (int l = 0; l < L; ++l) {
        const float* src = in + l * line;
        float* o = out + l * line + std::size_t(i) * C;
        for (int q = 0; q < C; ++q) o[q] = float(acc[l][q] * inv);
        if (add)
          for (int q = 0; q < C; ++q) acc[l][q] += src[std::size_t(i + radius + 1) * C + q];
        if (sub)
          for (int q = 0; q < C; ++q) acc[l][q] -= src[std::size_t(i - radius) * C + q];
      }
    };
    // With w = 10 and radius = 2, grow is 2 and slide is 7: pixels 0 and 1 just gain a pixel, 2 to
    // 6 gain one and lose one, and 7 to 9 just lose one. The middle stretch can therefore go
    // without edge tests.
    const int grow = std::min(w, radius), slide = std::max(grow, w - radius - 1);
    int i = 0;
    // The entering pixel is tested here because a row can be shorter than the window: with w = 4
    // and radius = 3 the first sum already holds the whole row.
    for (; i < grow; ++i) step(i, i + radius + 1 < w, false);
    for (; i < slide; ++i) step(i, true, true);
    for (; i < w; ++i) step(i, i + radius + 1 < w, i >= radius);
    return;
  }
  // The sums stay in registers: every loop over them is unrolled.
  double acc[L * C] = {};
  for (int j = 0; j <= std::min(w - 1, radius); ++j) {
#pragma GCC unroll 32
    // The flat index k stands for row k / C and channel k % C.
    for (int k = 0; k < L * C; ++k) acc[k] += in[(k / C) * line + std::size_t(j) * C + k % C];
  }
  // Three stretches: the window still growing, sliding, leaving the row.
  const int grow = std::min(w, radius), slide = std::max(grow, w - radius - 1);
  auto step = [&](int i, bool add, bool sub) __attribute__((always_inline)) {
#pragma GCC unroll 32
    for (int k = 0; k < L * C; ++k) {
      const std::size_t base = (k / C) * line + k % C;
      out[base + std::size_t(i) * C] = float(acc[k] * inv);
      if (add) acc[k] += in[base + std::size_t(i + radius + 1) * C];
      if (sub) acc[k] -= in[base + std::size_t(i - radius) * C];
    }
  };
  int i = 0;
  for (; i < grow; ++i) step(i, i + radius + 1 < w, false);
  for (; i < slide; ++i) step(i, true, true);
  for (; i < w; ++i) step(i, i + radius + 1 < w, i >= radius);
}
template <int C>
void BoxPassH(const float* in, float* out, int w, int h, int radius) {
  // Rows side by side, so that eight independent sums proceed at once.
  constexpr int L = C == 1 ? 8 : 2;
  const std::size_t line = std::size_t(w) * C;
  int y = 0;
  // Groups of L rows first, then the remainder one by one: ten alpha rows run as one group of
  // eight and two single rows. The grouping does not change which pixels are averaged.
  for (; y + L <= h; y += L) BoxRowsH<C, L>(in + y * line, out + y * line, w, radius);
  for (; y < h; ++y) BoxRowsH<C, 1>(in + y * line, out + y * line, w, radius);
}

// Vertical passes run over whole rows at a time, so memory is read in order.
template <int C>
void BlurPassV(const float* __restrict in, float* __restrict out, int w, int h, const std::vector<float>& k) {
  const int r = int(k.size() / 2);
  const std::size_t row = std::size_t(w) * C;
  for (int y = 0; y < h; ++y) {
    float* __restrict o = out + y * row;
    // The row is accumulated into below, and the output buffer may hold old values, so it has to
    // start at zero.
    std::fill(o, o + row, 0.0f);
    // Rows beyond the top and bottom are left out without rescaling the weights, as the horizontal
    // pass does with columns.
    for (int j = std::max(0, y - r); j <= std::min(h - 1, y + r); ++j) {
      const float wt = k[j - y + r];
      const float* __restrict src = in + j * row;
      for (std::size_t i = 0; i < row; ++i) o[i] += wt * src[i];
    }
  }
}
template <int C>
void BoxPassV(const float* __restrict in, float* __restrict out, int w, int h, int radius) {
  const std::size_t row = std::size_t(w) * C;
  const float inv = 1.0f / float(2 * radius + 1);
  // One running sum for each float of a row, so the window of every column moves down together.
  std::vector<double> sums(row, 0.0);
  double* __restrict acc = sums.data();
  for (int j = 0; j <= std::min(h - 1, radius); ++j) {
    const float* __restrict src = in + j * row;
    for (std::size_t i = 0; i < row; ++i) acc[i] += src[i];
  }
  // One sweep a row: each sum gives its output, then takes the row entering
  // the window and gives back the row leaving it (a loop for each case).
  auto sweep = [&](auto hasPlus, auto hasMinus, float* __restrict o, const float* __restrict plus,
                   const float* __restrict minus) {
    for (std::size_t i = 0; i < row; ++i) {
      double a = acc[i];
      o[i] = float(a * inv);
      if constexpr (decltype(hasPlus)::value) a += plus[i];
      if constexpr (decltype(hasMinus)::value) a -= minus[i];
      acc[i] = a;
    }
  };
  using Yes = std::true_type;
  using No = std::false_type;
  for (int y = 0; y < h; ++y) {
    // The rows entering and leaving the window after row y. With h = 10 and radius = 2, rows 0 and
    // 1 only gain, rows 2 to 6 do both, and rows 7 to 9 only lose. If the radius is at least h,
    // the sums hold all rows throughout and neither happens.
    const int add = y + radius + 1, sub = y - radius;
    const float* plus = add < h ? in + add * row : nullptr;
    const float* minus = sub >= 0 ? in + sub * row : nullptr;
    float* o = out + y * row;
    if (plus && minus)
      sweep(Yes{}, Yes{}, o, plus, minus);
    else if (plus)
      sweep(Yes{}, No{}, o, plus, minus);
    else if (minus)
      sweep(No{}, Yes{}, o, plus, minus);
    else
      sweep(No{}, No{}, o, plus, minus);
  }
}

// Radii of three box passes whose variance sums to sigma^2.
std::vector<int> BoxRadii(double sigma) {
  // For sigma = 3 the ideal width is the root of 37, about 6.08, so wl is 5 and wu is 7. Then
  // mIdeal is -36 / -24 = 1.5, rounded to 2: two passes of width 5 and one of width 7, with radii
  // 2, 2 and 3.
  const int n = 3;
  double wIdeal = std::sqrt(12.0 * sigma * sigma / n + 1);
  int wl = int(std::floor(wIdeal));
  // The widths must be odd so that a box has a centre pixel; an even box would shift the image by
  // half a pixel.
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4);
  const int m = int(std::lround(mIdeal));
  std::vector<int> r;
  for (int i = 0; i < n; ++i) r.push_back(((i < m ? wl : wu) - 1) / 2);
  return r;
}

// The reach of a blur of this deviation (pixels on each side).
int BlurReach(float sigma) {
  if (sigma <= 0) return 0;
  // Must agree with the kernel radius and the threshold in Blur. RenderBlurred fetches this many
  // extra pixels, and with fewer the blur would take transparent pixels from beyond the fetched
  // area and fade the edges.
  if (sigma < 3) return int(std::ceil(3 * sigma));
  int s = 0;
  // Each pass spreads the image by its own radius, so the radii add up: 2 + 2 + 3 = 7 for sigma =
  // 3.
  for (int r : BoxRadii(sigma)) s += r;
  return s;
}

// Blurs a raster in place (transparent beyond its edges).
template <int C>
void Blur(PlaneRaster<C>& r, float sigma) {
  // With nothing to blur the raster is left as it is.
  if (sigma <= 0 || r.w == 0 || r.h == 0) return;
  PlaneRaster<C> scratch;
  // The horizontal passes write here and the vertical ones write back, so the result ends in r.
  // Each pass fills its whole output, so old contents do no harm.
  scratch.ResetForOverwrite(r.x0, r.y0, r.w, r.h);
  FloatBuffer& tmp = scratch.px;
  // Small blurs use the true Gaussian weights. From 3 on three box passes approximate it at a cost
  // per pixel that does not grow with sigma.
  if (sigma < 3) {
    const int rad = int(std::ceil(3 * sigma));
    std::vector<float> k(2 * rad + 1);
    double sum = 0;
    for (int i = -rad; i <= rad; ++i) sum += k[i + rad] = float(std::exp(-(i * i) / (2.0 * sigma * sigma)));
    // The weights are scaled to sum to 1, so the inside of an evenly coloured area keeps its
    // value. For sigma = 1 there are seven of them, from -3 to 3.
    for (float& v : k) v = float(v / sum);
    BlurPassH<C>(r.px.data(), tmp.data(), r.w, r.h, k);
    BlurPassV<C>(tmp.data(), r.px.data(), r.w, r.h, k);
    return;
  }
  for (int rad : BoxRadii(sigma)) {
    BoxPassH<C>(r.px.data(), tmp.data(), r.w, r.h, rad);
    BoxPassV<C>(tmp.data(), r.px.data(), r.w, r.h, rad);
  }
}

D2D1_RECT_L Union(const D2D1_RECT_L& a, const D2D1_RECT_L& b) {
  // An empty rectangle must not take part in the minima: {0, 0, 0, 0} joined with {50, 50, 60, 60}
  // would otherwise reach back to the origin.
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The pixels of `from` over the rectangle (transparent where it has none).
template <int C>
void CopyPixels(const PlaneRaster<C>& from, const D2D1_RECT_L& rect, PlaneRaster<C>& out) {
  out.ResetForOverwrite(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  const D2D1_RECT_L f = from.Rect();
  const bool inside = rect.left >= f.left && rect.right <= f.right;  // whole rows of `from`
  for (int y = rect.top; y < rect.bottom; ++y) {
    float* o = out.Row(y);
    // Row and the copy of a whole line need the line to lie inside the source. Other lines go
    // pixel by pixel through Pixel, which deals with positions outside.
    if (inside && y >= f.top && y < f.bottom) {
      const float* p = from.Row(y) + std::size_t(rect.left - f.left) * C;
      std::copy(p, p + std::size_t(out.w) * C, o);
      continue;
    }
    for (int x = rect.left; x < rect.right; ++x, o += C) {
      const float* p = from.Pixel(x, y);
      std::copy(p, p + C, o);
    }
  }
}

// Marks an effect as being drawn while it is (a graph that reaches it again has a cycle).
struct DepthGuard {
  // Counting down in the destructor covers the early returns on errors; a count left above zero
  // would make the effect look like a cycle from then on.
  int& d;
  explicit DepthGuard(int& x) : d(x) { ++d; }
  ~DepthGuard() { --d; }
};

// ---------------------------------------------------------------- effect objects

enum class Kind { Blur, Shadow, Composite, Arithmetic, HueRotation, Border, PointSpecular, DistantSpecular, DistantDiffuse, Custom };

// A property's value as raw bytes in v. A UINT32 is stored by its bits in v[0], not converted to
// float, so it must be read with U and not with F.
struct Prop {
  D2D1_PROPERTY_TYPE type;
  UINT32 size;
  float v[6];
};

class EffectOutput;

// One node of the graph. Built-in kinds keep their parameters in props_, custom ones in the
// implementation object or in store_. Init must run once before use, since the constructor sets up
// neither properties nor inputs.
class Effect final : public vp::ComObject<Effect, ID2D1Effect> {
 public:
  Effect(ID2D1Factory* f, Kind k) : factory_(f), kind_(k) {}
  ~Effect() override;

  // The type argument is not looked at; without a setter, the byte count is what has to match.
  HRESULT SetValue(UINT32 index, D2D1_PROPERTY_TYPE, const BYTE* data, UINT32 size) override {
    if (!data) return E_INVALIDARG;
    if (kind_ == Kind::Custom) {
      if (index >= custom_.props.size()) return D2DERR_INVALID_PROPERTY;
      const CustomProperty& p = custom_.props[index];
      // A bound setter gets the data and its size unchecked and decides itself what to accept.
      if (p.set) return p.set(impl_.Get(), data, size);
      if (size != p.size) return E_INVALIDARG;
      std::memcpy(store_[index].v, data, size);
      return S_OK;
    }
    if (index >= props_.size()) return D2DERR_INVALID_PROPERTY;
    Prop& p = props_[index];
    if (size != p.size) return E_INVALIDARG;
    std::memcpy(p.v, data, size);
    // Clamping happens on the stored value, so GetValue returns what will be drawn: a blur
    // deviation set to 300 reads back as 250.
    ClampBuiltIn();
    return S_OK;
  }
  // The buffer may be larger than the property; just the property's own bytes are written. A bound
  // getter receives the arguments as they came, and the size it reports is dropped.
  HRESULT GetValue(UINT32 index, D2D1_PROPERTY_TYPE, BYTE* data, UINT32 size) override {
    if (kind_ == Kind::Custom) {
      if (index >= custom_.props.size()) return D2DERR_INVALID_PROPERTY;
      const CustomProperty& p = custom_.props[index];
      if (p.get) {
        UINT32 actual = 0;
        return p.get(impl_.Get(), data, size, &actual);
      }
      if (!data || size < p.size) return E_INVALIDARG;
      std::memcpy(data, store_[index].v, p.size);
      return S_OK;
    }
    if (index >= props_.size()) return D2DERR_INVALID_PROPERTY;
    if (!data || size < props_[index].size) return E_INVALIDARG;
    std::memcpy(data, props_[index].v, props_[index].size);
    return S_OK;
  }
  UINT32 GetPropertyCount() override {
    return kind_ == Kind::Custom ? UINT32(custom_.props.size()) : UINT32(props_.size());
  }
  // An index past the inputs is ignored. Passing null disconnects the input, which is then drawn
  // as an empty raster.
  void SetInput(UINT32 index, ID2D1Image* input, BOOL) override {
    if (index < inputs_.size()) inputs_[index] = input;
  }
  // A composite is the one kind with a variable number of inputs, from 1 to 64. Shrinking drops
  // the last inputs and growing adds unconnected ones.
  HRESULT SetInputCount(UINT32 n) override {
    if (kind_ != Kind::Composite || n < 1 || n > 64) return E_INVALIDARG;
    inputs_.resize(n);
    return S_OK;
  }
  void GetInput(UINT32 index, ID2D1Image** input) override {
    if (!input) return;
    *input = nullptr;
    if (index < inputs_.size()) inputs_[index].CopyTo(input);
  }
  UINT32 GetInputCount() override { return UINT32(inputs_.size()); }
  void GetOutput(ID2D1Image** output) override;

  // The position in each list is the public property index, and Render, RenderLighting, Bounds and
  // ClampBuiltIn read by the same positions, so an insertion or reordering must be carried through
  // all of them.
  HRESULT InitBuiltIn() {
    auto f = [](float a) { return Prop{D2D1_PROPERTY_TYPE_FLOAT, 4, {a}}; };
    auto u = [](UINT32 a) {
      Prop p{D2D1_PROPERTY_TYPE_UINT32, 4, {}};
      std::memcpy(p.v, &a, 4);
      return p;
    };
    auto v2 = [](float a, float b) { return Prop{D2D1_PROPERTY_TYPE_VECTOR2, 8, {a, b}}; };
    auto v3 = [](float a, float b, float c) { return Prop{D2D1_PROPERTY_TYPE_VECTOR3, 12, {a, b, c}}; };
    auto v4 = [](float a, float b, float c, float d) { return Prop{D2D1_PROPERTY_TYPE_VECTOR4, 16, {a, b, c, d}}; };
    switch (kind_) {
      case Kind::Blur: props_ = {f(3.0f), u(0), u(D2D1_BORDER_MODE_SOFT)}; break;
      case Kind::Shadow: props_ = {f(3.0f), v4(0, 0, 0, 1), u(0)}; break;
      // The two-input kinds return here, before the common line below sets the count to one.
      case Kind::Composite: props_ = {u(D2D1_COMPOSITE_MODE_SOURCE_OVER)}; inputs_.resize(2); return S_OK;
      case Kind::Arithmetic: props_ = {v4(1, 0, 0, 0), u(0)}; inputs_.resize(2); return S_OK;
      case Kind::HueRotation: props_ = {f(0)}; break;
      case Kind::Border: props_ = {u(D2D1_BORDER_EDGE_MODE_CLAMP), u(D2D1_BORDER_EDGE_MODE_CLAMP)}; break;
      case Kind::PointSpecular: props_ = {v3(0, 0, 0), f(1), f(1), f(1), v3(1, 1, 1), v2(1, 1), u(0)}; break;
      case Kind::DistantSpecular: props_ = {f(0), f(0), f(1), f(1), f(1), v3(1, 1, 1), v2(1, 1), u(0)}; break;
      case Kind::DistantDiffuse: props_ = {f(0), f(0), f(1), f(1), v3(1, 1, 1), v2(1, 1), u(0)}; break;
      case Kind::Custom: break;
    }
    inputs_.resize(1);
    return S_OK;
  }

  HRESULT InitCustom(CustomEffectRegistry* reg, const CustomEntry& entry);

  D2D1_RECT_L Bounds();
  // Outside this rectangle every output pixel is 0 (see InkBounds).
  D2D1_RECT_L Ink();
  HRESULT Render(const D2D1_RECT_L& rect, Raster& out);
  // The alpha plane alone: blurs, shadows, lighting and composites read only
  // the alpha of some inputs, and this spares them the colour channels.
  HRESULT RenderAlpha(const D2D1_RECT_L& rect, AlphaRaster& out);

  // Set from the custom effect's draw info.
  std::vector<BYTE> constants;
  GUID shaderId{};
  bool hasShader = false;
  vp::ComPtr<ID2D1DrawTransform> transform;
  EffectOutput* output = nullptr;  // no reference: the output holds the effect

 private:
  float F(int i) const { return props_[i].v[0]; }
  // Copies the bits back out of the float array, the reverse of how SetValue and InitBuiltIn put
  // them in.
  UINT32 U(int i) const {
    UINT32 x;
    std::memcpy(&x, props_[i].v, 4);
    return x;
  }
  void ClampBuiltIn() {
    auto clampF = [&](int i, float lo, float hi) {
      float& v = props_[i].v[0];
      // std::clamp would let a NaN through, so a value that is not finite becomes the lower limit.
      // An infinite blur deviation thus turns into 0, not 250.
      v = std::isfinite(v) ? std::clamp(v, lo, hi) : lo;
    };
    switch (kind_) {
      // The deviation's limit also bounds BlurReach, and with it how far beyond the requested
      // rectangle an input is drawn.
      case Kind::Blur:
      case Kind::Shadow: clampF(0, 0.0f, 250.0f); break;
      case Kind::PointSpecular: clampF(1, 1.0f, 128.0f), clampF(2, 0.0f, 10000.0f), clampF(3, 0.0f, 10000.0f); break;
      case Kind::DistantSpecular: clampF(2, 1.0f, 128.0f), clampF(3, 0.0f, 10000.0f), clampF(4, 0.0f, 10000.0f); break;
      case Kind::DistantDiffuse: clampF(2, 0.0f, 10000.0f), clampF(3, 0.0f, 10000.0f); break;
      default: break;
    }
  }
  // Serves colour and alpha alike: the raster type selects the RenderImage overload. An
  // unconnected input is no error.
  template <int C>
  HRESULT RenderInput(UINT32 i, const D2D1_RECT_L& rect, PlaneRaster<C>& out) {
    if (i >= inputs_.size() || !inputs_[i]) {
      // Reset instead of ResetForOverwrite, because no later step writes these pixels.
      out.Reset(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
      return S_OK;
    }
    return RenderImage(inputs_[i].Get(), rect, out);
  }
  D2D1_RECT_L InputBounds(UINT32 i) {
    return i < inputs_.size() && inputs_[i] ? ImageBounds(inputs_[i].Get()) : D2D1_RECT_L{0, 0, 0, 0};
  }
  // Like InputBounds, but the smaller area where the input can have a pixel that is not zero.
  D2D1_RECT_L InputInk(UINT32 i) {
    return i < inputs_.size() && inputs_[i] ? InkBounds(inputs_[i].Get()) : D2D1_RECT_L{0, 0, 0, 0};
  }
  HRESULT RenderLighting(const D2D1_RECT_L& rect, Raster& out);
  // The blurred input of a blur or shadow over the rectangle and its reach.
  template <int C>
  HRESULT RenderBlurred(const D2D1_RECT_L& rect, PlaneRaster<C>& r) {
    // To draw columns 0 to 10 with a deviation of 2, the input is fetched from -6 to 16. The
    // raster r keeps that larger size, and the callers cut it down with CopyPixels.
    D2D1_RECT_L need = Inflate(rect, BlurReach(F(0)));
    // A hard border keeps the fetched area within the input. The kind is tested too, because index
    // 2 of a shadow is a different property.
    if (kind_ == Kind::Blur && U(2) == D2D1_BORDER_MODE_HARD) need = Intersect(need, InputBounds(0));
    HRESULT hr = RenderInput(0, need, r);
    if (FAILED(hr)) return hr;
    Blur(r, F(0));
    return S_OK;
  }

  vp::ComPtr<ID2D1Factory> factory_;
  Kind kind_;
  std::vector<Prop> props_;
  std::vector<vp::ComPtr<ID2D1Image>> inputs_;
  CustomEntry custom_;
  // Values of custom properties without a setter or getter, one slot for each property at the same
  // index.
  std::vector<Prop> store_;
  vp::ComPtr<IUnknown> impl_;
  vp::ComPtr<ID2D1EffectImpl> effectImpl_;
  // Not owned: the registry has to outlive the effect, which looks up its shader there at each
  // drawing.
  CustomEffectRegistry* registry_ = nullptr;
  // Above zero while this effect is being measured or drawn. It is a plain int, so one graph must
  // not be used from two threads at once.
  int depth_ = 0;
};

// The image that stands for an effect's result. It holds a reference to the effect, so keeping the
// image connected as an input keeps the effect alive as well.
class EffectOutput final : public vp::ComObject<EffectOutput, ID2D1Image> {
 public:
  explicit EffectOutput(Effect* e) : effect_(e) {}
  // Clears the back pointer so that the next GetOutput makes a new image. The effect still exists
  // here, as members are destroyed after this body.
  ~EffectOutput() override { effect_->output = nullptr; }
  HRESULT QueryExtraInterface(REFIID iid, void** out) {
    // Stores exactly an Effect pointer, which EffectOf casts back from void; any other base
    // pointer here would break that cast.
    if (iid == kEffectOutputIid) return *out = effect_.Get(), S_OK;
    if (iid == ID2D1Resource::Iid) return *out = static_cast<ID2D1Resource*>(this), S_OK;
    return E_NOINTERFACE;
  }
  void GetFactory(ID2D1Factory** f) override {
    if (f) *f = nullptr;
  }

 private:
  vp::ComPtr<Effect> effect_;
};

Effect::~Effect() = default;

// Returns the same image object as long as someone holds it, and makes a new one otherwise.
void Effect::GetOutput(ID2D1Image** out) {
  if (!out) return;
  if (output) {
    output->AddRef();
    *out = output;
    return;
  }
  // The effect keeps this pointer without a reference. If it held one, effect and image would keep
  // each other alive forever.
  output = new EffectOutput(this);
  *out = output;
}

// The effect behind an effect's output image (the image keeps it).
Effect* EffectOf(ID2D1Image* image) {
  void* p = nullptr;
  // Images that are not effect outputs fail this query and give null. The result is borrowed and
  // valid just as long as the image is.
  if (!image || FAILED(image->QueryInterface(kEffectOutputIid, &p)) || !p) return nullptr;
  // QueryInterface added a reference to the image, not to the effect.
  image->Release();
  return static_cast<Effect*>(p);
}

// ---------------------------------------------------------------- custom effect plumbing

class DrawInfo final : public vp::ComObject<DrawInfo, ID2D1DrawInfo> {
 public:
  explicit DrawInfo(Effect* e) : effect_(e) {}
  // The bytes are copied into the effect, so the caller may reuse its buffer. Passing no bytes
  // clears the constants.
  HRESULT SetPixelShaderConstantBuffer(const BYTE* b, UINT32 n) override {
    if (!b && n) return E_INVALIDARG;
    if (effect_) effect_->constants.assign(b, b + n);
    return S_OK;
  }
  HRESULT SetPixelShader(REFIID id, D2D1_PIXEL_OPTIONS) override {
    if (effect_) effect_->shaderId = id, effect_->hasShader = true;
    return S_OK;
  }
  // Input 0 is the one input that Render draws for a custom effect.
  HRESULT SetInputDescription(UINT32 index, D2D1_INPUT_DESCRIPTION) override {
    return index == 0 ? S_OK : E_INVALIDARG;
  }
  void Detach() { effect_ = nullptr; }

 private:
  Effect* effect_;  // the effect owns the transform that holds this
};

// Receives the node the implementation sets during Initialize, which InitCustom then reads from
// node_. A second call replaces the first node.
class TransformGraph final : public vp::ComObject<TransformGraph, ID2D1TransformGraph> {
 public:
  explicit TransformGraph(UINT32 inputs) : inputs_(inputs) {}
  UINT32 GetInputCount() override { return inputs_; }
  HRESULT SetSingleTransformNode(ID2D1TransformNode* node) override {
    if (!node) return E_INVALIDARG;
    node_ = node;
    return S_OK;
  }
  vp::ComPtr<ID2D1TransformNode> node_;

 private:
  UINT32 inputs_;
};

class EffectContext final : public vp::ComObject<EffectContext, ID2D1EffectContext> {
 public:
  explicit EffectContext(CustomEffectRegistry* r) : reg_(r) {}
  // The shader data is text: a fixed tag followed by a kernel name. "d2d-cpu-kernel tint" plus a
  // newline looks up "tint", after trailing white space is removed. An unknown name fails, which
  // normally makes the effect's creation fail.
  HRESULT LoadPixelShader(REFIID id, const BYTE* buf, UINT32 n) override {
    if (!buf || n == 0) return E_INVALIDARG;
    std::string text(reinterpret_cast<const char*>(buf), n);
    const std::string kTag = "d2d-cpu-kernel ";
    if (text.compare(0, kTag.size(), kTag) != 0) return HR_INVALID_DATA;
    std::string name = text.substr(kTag.size());
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    D2DPixelKernel k = nullptr;
    {
      // This lock is released before the registry's is taken, so the two mutexes are not held
      // together and need no fixed order.
      std::lock_guard<std::mutex> lock(KernelMutex());
      auto it = Kernels().find(name);
      if (it != Kernels().end()) k = it->second;
    }
    if (!k) return HR_INVALID_DATA;
    std::lock_guard<std::mutex> lock(reg_->m);
    for (auto& s : reg_->shaders)
      if (s.first == id) return s.second = k, S_OK;
    reg_->shaders.emplace_back(id, k);
    return S_OK;
  }

 private:
  CustomEffectRegistry* reg_;
};

// Builds the implementation and wires it up in a fixed order: the factory makes the object,
// Initialize loads shaders and sets the node, the node yields the draw transform, and that
// receives the draw info. An error leaves the effect half set up, so the caller must discard it.
HRESULT Effect::InitCustom(CustomEffectRegistry* reg, const CustomEntry& entry) {
  registry_ = reg;
  custom_ = entry;
  // Just the value bytes of these slots are used, starting at zero; type and size are read from
  // custom_.props.
  store_.assign(custom_.props.size(), Prop{D2D1_PROPERTY_TYPE_FLOAT, 4, {}});
  inputs_.resize(custom_.inputs);
  IUnknown* raw = nullptr;
  HRESULT hr = entry.factory(&raw);
  if (FAILED(hr)) return hr;
  if (!raw) return E_FAIL;
  // Takes over the reference the factory returned without adding another.
  impl_.Attach(raw);
  hr = impl_->QueryInterface(ID2D1EffectImpl::Iid, reinterpret_cast<void**>(effectImpl_.GetAddressOf()));
  if (FAILED(hr)) return hr;
  auto ctx = vp::MakeCom<EffectContext>(reg);
  auto graph = vp::MakeCom<TransformGraph>(custom_.inputs);
  hr = effectImpl_->Initialize(ctx.Get(), graph.Get());
  if (FAILED(hr)) return hr;
  if (!graph->node_) return D2DERR_INVALID_GRAPH_CONFIGURATION;
  hr = graph->node_->QueryInterface(ID2D1DrawTransform::Iid, reinterpret_cast<void**>(transform.GetAddressOf()));
  if (FAILED(hr)) return D2DERR_INVALID_GRAPH_CONFIGURATION;
  // Through this object the transform stores its shader id and constants in the effect, now or
  // later in PrepareForRender.
  auto info = vp::MakeCom<DrawInfo>(this);
  hr = transform->SetDrawInfo(info.Get());
  return hr;
}

// ---------------------------------------------------------------- bounds and rendering

D2D1_RECT_L Effect::Bounds() {
  if (depth_ > 0) return {0, 0, 0, 0};  // a cycle in the graph
  // Counted by hand, so each case must leave through the break and reach the decrement below; a
  // return inside the switch would block the effect.
  ++depth_;
  D2D1_RECT_L r{0, 0, 0, 0};
  switch (kind_) {
    case Kind::Blur:
      r = InputBounds(0);
      if (U(2) == D2D1_BORDER_MODE_SOFT) r = Inflate(r, BlurReach(F(0)));
      break;
    case Kind::Shadow: r = Inflate(InputBounds(0), BlurReach(F(0))); break;
    case Kind::Composite:
    case Kind::Arithmetic:
      for (UINT32 i = 0; i < inputs_.size(); ++i) r = Union(r, InputBounds(i));
      break;
    // A border fills the plane whatever its input, so the area is the infinite rectangle and
    // callers must intersect it with what they want to draw.
    case Kind::Border: r = {-kInfinite, -kInfinite, kInfinite, kInfinite}; break;
    case Kind::Custom: {
      D2D1_RECT_L in = InputBounds(0), zero{0, 0, 0, 0}, opaque{};
      // The transform maps the input area to its output area. If it is missing or fails, the
      // input's area stands in.
      if (!transform || FAILED(transform->MapInputRectsToOutputRect(&in, &zero, 1, &r, &opaque))) r = in;
      break;
    }
    default: r = InputBounds(0); break;
  }
  --depth_;
  return r;
}

D2D1_RECT_L Effect::Ink() {
  // Must come before the guard: with depth_ already raised, Bounds would take this call for a
  // cycle and return an empty rectangle.
  const D2D1_RECT_L all = Bounds();
  if (depth_ > 0) return {0, 0, 0, 0};  // a cycle in the graph
  const DepthGuard guard(depth_);
  switch (kind_) {
    case Kind::Blur:
    // The intersection matters for a hard-edged blur, whose bounds do not grow with the reach.
    case Kind::Shadow: return Intersect(Inflate(InputInk(0), BlurReach(F(0))), all);
    case Kind::HueRotation: return Intersect(InputInk(0), all);  // transparent pixels stay so
    case Kind::Composite: {
      // Two transparent pixels give a transparent one in every mode; some
      // modes keep only where the destination, the source or both have ink.
      D2D1_RECT_L r = InputInk(0);
      // Here r is the ink of the result so far, the destination for the next input. With ink in
      // columns 0 to 10 and 20 to 30, source-over gives 0 to 30 and source-in gives nothing.
      for (UINT32 i = 1; i < inputs_.size(); ++i) {
        const D2D1_RECT_L s = InputInk(i);
        switch (D2D1_COMPOSITE_MODE(U(0))) {
          case D2D1_COMPOSITE_MODE_SOURCE_IN:
          case D2D1_COMPOSITE_MODE_DESTINATION_IN: r = Intersect(r, s); break;
          case D2D1_COMPOSITE_MODE_SOURCE_OUT:
          case D2D1_COMPOSITE_MODE_DESTINATION_ATOP:
          case D2D1_COMPOSITE_MODE_SOURCE_COPY:
          case D2D1_COMPOSITE_MODE_BOUNDED_SOURCE_COPY: r = s; break;
          case D2D1_COMPOSITE_MODE_DESTINATION_OUT:
          case D2D1_COMPOSITE_MODE_SOURCE_ATOP: break;
          default: r = Union(r, s);
        }
      }
      return Intersect(r, all);
    }
    case Kind::Arithmetic:
      // Two transparent inputs give the constant term, clamped.
      if (props_[0].v[3] <= 0) return Intersect(Union(InputInk(0), InputInk(1)), all);
      return all;
    default: return all;  // lighting, borders and kernels may draw where their input has nothing
  }
}

// Each value of a row to the power n by squaring (r *= v at each set bit of n, then v *= v).
void PowWholeRow(float* __restrict v, int count, unsigned n) {
  float* __restrict r = v + count;  // the results are built past the values
  for (int i = 0; i < count; ++i) r[i] = 1;
  // For n = 5, binary 101: r takes v, v becomes its square, the zero bit is skipped, v becomes its
  // fourth power, and r ends as the fifth. The buffer behind v must have room for 2 * count
  // floats.
  while (n) {
    if (n & 1)
      for (int i = 0; i < count; ++i) r[i] *= v[i];
    n >>= 1;
    if (n)
      for (int i = 0; i < count; ++i) v[i] *= v[i];
  }
  std::copy(r, r + count, v);
}

// What stays the same for all rows of a lighting effect. L is read for distant lights and lightPos
// for point lights.
struct LightTerms {
  float scale;         // -surfaceScale / 4, for the normal
  float surfaceScale;  // for a point light's height
  D2D1_VECTOR_3F L;    // a distant light's direction
  D2D1_VECTOR_3F lightPos;
};

// The lit term of each pixel of row y (n.l for diffuse, n.h for specular)
// from the heights of rows y - 1, y, y + 1 (each `stride` apart, from x0 - 1).
template <bool Point, bool Diffuse>
void LightRow(const LightTerms& t, const float* __restrict r0, int stride, int x0, int y, int w,
              float* __restrict term) {
  const float* __restrict r1 = r0 + stride;
  const float* __restrict r2 = r1 + stride;
  const float fy = float(y);
  for (int i = 0; i < w; ++i) {
    // Sobel differences, right minus left and below minus above, with weights 1, 2, 1; i + 1 is
    // the pixel itself. If alpha rises by 0.1 a pixel to the right, sx is 0.8, and with a surface
    // scale of 1 nx is -0.2 before normalising, leaning away from the rise.
    const float sx = (r0[i + 2] + 2 * r1[i + 2] + r2[i + 2]) - (r0[i] + 2 * r1[i] + r2[i]);
    const float sy = (r2[i] + 2 * r2[i + 1] + r2[i + 2]) - (r0[i] + 2 * r0[i + 1] + r0[i + 2]);
    float nx = t.scale * sx, ny = t.scale * sy, nz = 1;
    // At least 1, because nz is 1, so the division needs no test.
    const float nl = std::sqrt(nx * nx + ny * ny + nz * nz);
    nx /= nl, ny /= nl, nz /= nl;
    D2D1_VECTOR_3F l = t.L;
    if constexpr (Point) {
      // Runs from the surface point, raised by the alpha at this pixel, to the light, so it
      // differs from pixel to pixel.
      l = {t.lightPos.x - float(x0 + i), t.lightPos.y - fy, t.lightPos.z - t.surfaceScale * r1[i + 1]};
      const float len = std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z);
      // Dividing by 1 where the length is not positive leaves the vector as it is.
      const float by = len > 0 ? len : 1.0f;
      l = {l.x / by, l.y / by, l.z / by};
    }
    if constexpr (Diffuse) {
      term[i] = std::max(0.0f, nx * l.x + ny * l.y + nz * l.z);
    } else {
      // The half vector between the light and a viewer looking straight down the z axis, (0, 0,
      // 1). Its length is 0 when the light comes from exactly behind, l = (0, 0, -1), and the term
      // is then 0.
      const float hx = l.x, hy = l.y, hz = l.z + 1;
      const float hl = std::sqrt(hx * hx + hy * hy + hz * hz);
      const float q = (nx * hx + ny * hy + nz * hz) / (hl > 0 ? hl : 1.0f);
      term[i] = hl > 0 ? std::max(0.0f, q) : 0.0f;
    }
  }
}

HRESULT Effect::RenderLighting(const D2D1_RECT_L& rect, Raster& out) {
  AlphaRaster in;  // the height map is the input's alpha
  // One extra pixel on each side, because the normal of an edge pixel needs its neighbours.
  HRESULT hr = RenderInput(0, Inflate(rect, 1), in);
  if (FAILED(hr)) return hr;
  out.ResetForOverwrite(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);  // every pixel lit
  const bool point = kind_ == Kind::PointSpecular, diffuse = kind_ == Kind::DistantDiffuse;
  float surfaceScale, constant, exponent = 1;
  const float* color;
  D2D1_VECTOR_3F L{0, 0, 1}, lightPos{};
  if (point) {
    lightPos = {props_[0].v[0], props_[0].v[1], props_[0].v[2]};
    exponent = F(1), constant = F(2), surfaceScale = F(3), color = props_[4].v;
  } else {
    const double az = F(0) * M_PI / 180, el = F(1) * M_PI / 180;
    // Turns azimuth and elevation into a unit vector: an elevation of 90 degrees points at the
    // viewer whatever the azimuth, and 0 lies in the image plane.
    L = {float(std::cos(az) * std::cos(el)), float(std::sin(az) * std::cos(el)), float(std::sin(el))};
    if (diffuse) {
      constant = F(2), surfaceScale = F(3), color = props_[4].v;
    } else {
      exponent = F(2), constant = F(3), surfaceScale = F(4), color = props_[5].v;
    }
  }
  // A whole exponent (the usual style value) is raised by multiplication.
  const bool whole = exponent >= 1 && exponent <= 128 && exponent == std::floor(exponent);
  // The height map (rect plus one pixel around) reads past the input's edges
  // as the nearest edge pixel.
  const D2D1_RECT_L ib = InputBounds(0);
  const int hw = rect.right - rect.left + 2, hh = rect.bottom - rect.top + 2;
  Raster heights;  // a pooled buffer, written whole
  // A Raster has four floats a pixel, so a quarter of the rows, rounded up, is enough. For a map
  // of 12 by 10, 3 rows of 12 pixels give 144 floats for the 120 needed.
  heights.ResetForOverwrite(0, 0, hw, (hh + 3) / 4);
  float* hm = heights.px.data();
  // Per column of the map: where it reads in a row of `in` (-1: past it, 0).
  std::vector<int> column(std::size_t(hw), -1);
  for (int i = 0; i < hw; ++i) {
    int x = rect.left - 1 + i;
    // Skipped for an empty input, since std::clamp needs its lower limit to be no greater than the
    // upper; such columns stay at -1 unless the raster covers them.
    if (!IsEmpty(ib)) x = std::clamp<int>(x, ib.left, ib.right - 1);
    if (x >= in.x0 && x < in.x0 + in.w) column[std::size_t(i)] = x - in.x0;
  }
  for (int j = 0; j < hh; ++j) {
    int y = rect.top - 1 + j;
    if (!IsEmpty(ib)) y = std::clamp<int>(y, ib.top, ib.bottom - 1);
    float* m = hm + std::size_t(j) * hw;
    if (y < in.y0 || y >= in.y0 + in.h) {
      std::fill(m, m + hw, 0.0f);
      continue;
    }
    const float* row = in.Row(y);
    for (int i = 0; i < hw; ++i) m[i] = column[std::size_t(i)] >= 0 ? row[column[std::size_t(i)]] : 0.0f;
  }
  // A row at a time in three sweeps the compiler can run on several pixels at
  // once: the normal and light terms, the power, the colours.
  const int w = rect.right - rect.left;
  AlphaRaster terms;  // per pixel of a row: the lit term (n.l or n.h), and room for its power
  // For w = 100 the terms take floats 0 to 99, PowWholeRow builds its results in 100 to 199, and
  // red, green and blue start at 200, 300 and 400.
  terms.ResetForOverwrite(0, 0, 5 * w, 1);  // and three colour planes of a row
  float* __restrict term = terms.px.data();
  const LightTerms lt{-surfaceScale * 0.25f, surfaceScale, L, lightPos};
  for (int y = rect.top; y < rect.bottom; ++y) {
    // Heights of the rows above, at and below y: index i holds x - 1 for x = rect.left + i.
    const float* r0 = hm + std::size_t(y - rect.top) * hw;
    if (diffuse)
      LightRow<false, true>(lt, r0, hw, rect.left, y, w, term);
    else if (point)
      LightRow<true, false>(lt, r0, hw, rect.left, y, w, term);
    else
      LightRow<false, false>(lt, r0, hw, rect.left, y, w, term);
    float* o = out.Row(y);
    if (diffuse) {
      for (int i = 0; i < w; ++i, o += 4) {
        for (int k = 0; k < 3; ++k) o[k] = std::clamp(constant * term[i] * color[k], 0.0f, 1.0f);
        // Diffuse light gives an opaque result, while a highlight below gets its alpha from its
        // brightest channel so that it can be laid over an image.
        o[3] = 1.0f;
      }
      continue;
    }
    if (whole) {
      PowWholeRow(term, w, unsigned(exponent));
    } else {
      for (int i = 0; i < w; ++i) term[i] = std::pow(term[i], exponent);
    }
    // The colours as planes first (whole rows at once), then interleaved with
    // the alpha, their largest (the first of equals, as std::max gives it).
    float* __restrict red = term + 2 * w;
    float* __restrict green = red + w;
    float* __restrict blue = green + w;
    for (int i = 0; i < w; ++i) {
      const float sp = constant * term[i];
      red[i] = std::clamp(sp * color[0], 0.0f, 1.0f);
      green[i] = std::clamp(sp * color[1], 0.0f, 1.0f);
      blue[i] = std::clamp(sp * color[2], 0.0f, 1.0f);
    }
    for (int i = 0; i < w; ++i, o += 4) {
      float a = red[i];
      if (a < green[i]) a = green[i];
      if (a < blue[i]) a = blue[i];
      o[0] = red[i], o[1] = green[i], o[2] = blue[i], o[3] = a;
    }
  }
  return S_OK;
}

// Draws exactly the given rectangle, which may reach beyond Bounds. A cycle is an error here,
// whereas Bounds and Ink answer it with an empty rectangle.
HRESULT Effect::Render(const D2D1_RECT_L& rect, Raster& out) {
  if (depth_ > 0) return D2DERR_INVALID_GRAPH_CONFIGURATION;
  const DepthGuard guard(depth_);
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  // The product is taken in double because it could overflow an int. The limit is 64 Mi pixels, as
  // in 8192 by 8192.
  if (w <= 0 || h <= 0 || double(w) * h > 64.0 * 1024 * 1024) return E_INVALIDARG;
  switch (kind_) {
    case Kind::Blur: {
      Raster r;
      HRESULT hr = RenderBlurred(rect, r);
      if (FAILED(hr)) return hr;
      // The blurred raster includes the reach on each side, so the requested part is cut out.
      CopyPixels(r, rect, out);
      return S_OK;
    }
    case Kind::Shadow: {
      // A shadow is its colour times the blurred alpha: the colours are never blurred.
      AlphaRaster r;
      HRESULT hr = RenderBlurred(rect, r);
      if (FAILED(hr)) return hr;
      AlphaRaster alpha;
      CopyPixels(r, rect, alpha);
      out.ResetForOverwrite(rect.left, rect.top, w, h);
      const float* c = props_[1].v;
      const float* __restrict ap = alpha.px.data();
      float* __restrict o = out.px.data();
      for (std::size_t k = 0; k < alpha.px.size(); ++k) {
        // The result is premultiplied: with colour (1, 0, 0, 0.5) and a blurred alpha of 0.8, a is
        // 0.4 and so is red.
        const float a = ap[k] * c[3];
        o[4 * k] = c[0] * a, o[4 * k + 1] = c[1] * a, o[4 * k + 2] = c[2] * a, o[4 * k + 3] = a;
      }
      return S_OK;
    }
    case Kind::Composite: {
      // Input 0 is drawn straight into the output and becomes the destination; the others are then
      // combined with it in order.
      HRESULT hr = RenderInput(0, rect, out);
      if (FAILED(hr)) return hr;
      const auto mode = D2D1_COMPOSITE_MODE(U(0));
      for (UINT32 i = 1; i < inputs_.size(); ++i) {
        if (mode == D2D1_COMPOSITE_MODE_DESTINATION_IN || mode == D2D1_COMPOSITE_MODE_DESTINATION_OUT) {
          // The source's colour has no part here (its factor is 0): only its alpha is drawn.
          AlphaRaster s;
          hr = RenderInput(i, rect, s);
          if (FAILED(hr)) return hr;
          const bool in = mode == D2D1_COMPOSITE_MODE_DESTINATION_IN;
          const std::size_t n = s.px.size();
          const float* __restrict sp = s.px.data();
          float* __restrict dp = out.px.data();
          for (std::size_t k = 0; k < n; ++k) {
            // Destination-in keeps the share the source covers, destination-out the rest. A
            // destination of 0.8 under a source alpha of 0.25 becomes 0.2 or 0.6.
            const float fd = in ? sp[k] : 1 - sp[k];
            for (int q = 0; q < 4; ++q) dp[4 * k + q] = std::clamp(0.0f + dp[4 * k + q] * fd, 0.0f, 1.0f);
          }
          continue;
        }
        Raster s;
        hr = RenderInput(i, rect, s);
        if (FAILED(hr)) return hr;
        WithCompositeFactors(mode, [&](auto factors) {
          const std::size_t n = out.px.size();
          const float* __restrict sp = s.px.data();
          float* __restrict dp = out.px.data();
          for (std::size_t k = 0; k < n; k += 4) {
            float fs, fd;
            // Both factors are fetched before the channel loop, since that loop overwrites the
            // destination's alpha they depend on. For source-over they are 1 and one minus the
            // source alpha: red 0.25 at alpha 0.25 over red 0.8 gives 0.85.
            factors(sp[k + 3], dp[k + 3], fs, fd);
            for (int q = 0; q < 4; ++q) dp[k + q] = std::clamp(sp[k + q] * fs + dp[k + q] * fd, 0.0f, 1.0f);
          }
        });
      }
      return S_OK;
    }
    case Kind::Arithmetic: {
      Raster s;
      HRESULT hr = RenderInput(0, rect, out);
      if (SUCCEEDED(hr)) hr = RenderInput(1, rect, s);
      if (FAILED(hr)) return hr;
      const float c0 = props_[0].v[0], c1 = props_[0].v[1], c2 = props_[0].v[2], c3 = props_[0].v[3];
      auto mix = [&](auto clampOut) {
        const std::size_t n = out.px.size();
        float* __restrict d = out.px.data();
        const float* __restrict sp = s.px.data();
        for (std::size_t k = 0; k < n; k += 4) {
          float v[4];
          for (int q = 0; q < 4; ++q) {
            // Input 1 is the source sp and input 0 the destination d, so c1 weighs input 1 and c2
            // weighs input 0.
            v[q] = c0 * sp[k + q] * d[k + q] + c1 * sp[k + q] + c2 * d[k + q] + c3;
            if constexpr (decltype(clampOut)::value) v[q] = std::clamp(v[q], 0.0f, 1.0f);
          }
          const float a = std::clamp(v[3], 0.0f, 1.0f);
          // Premultiplied colours may not exceed alpha, which this mix does not ensure by itself,
          // so they are limited to the new alpha.
          for (int q = 0; q < 3; ++q) d[k + q] = std::clamp(v[q], 0.0f, a);
          d[k + 3] = a;
        }
      };
      if (U(1) != 0)
        mix(std::true_type{});
      else
        mix(std::false_type{});
      return S_OK;
    }
    case Kind::HueRotation: {
      HRESULT hr = RenderInput(0, rect, out);
      if (FAILED(hr)) return hr;
      const double a = F(0) * M_PI / 180, cs = std::cos(a), sn = std::sin(a);
      // At angle 0 this is the identity. In each row the cosine and sine parts cancel out and the
      // constants sum to 1, so greys keep their value at any angle.
      const double m[9] = {0.213 + cs * 0.787 - sn * 0.213, 0.715 - cs * 0.715 - sn * 0.715, 0.072 - cs * 0.072 + sn * 0.928,
                           0.213 - cs * 0.213 + sn * 0.143, 0.715 + cs * 0.285 + sn * 0.140, 0.072 - cs * 0.072 - sn * 0.283,
                           0.213 - cs * 0.213 - sn * 0.787, 0.715 - cs * 0.715 + sn * 0.715, 0.072 + cs * 0.928 + sn * 0.072};
      for (std::size_t k = 0; k < out.px.size(); k += 4) {
        float* d = &out.px[k];
        if (d[3] <= 0) continue;
        // Premultiplied colours rotate as they are: the matrix is linear.
        const double r = d[0], g = d[1], b = d[2];
        // The rotation can push a channel below 0 or above alpha, so it is held to the
        // premultiplied range. Alpha itself does not change.
        for (int q = 0; q < 3; ++q) d[q] = float(std::clamp(m[q * 3] * r + m[q * 3 + 1] * g + m[q * 3 + 2] * b, 0.0, double(d[3])));
      }
      return S_OK;
    }
    case Kind::Border: {
      const D2D1_RECT_L ib = InputBounds(0);
      out.Reset(rect.left, rect.top, w, h);
      // With an empty or sideways infinite input there is no edge to extend, and the cleared
      // output is returned as it is.
      if (IsEmpty(ib) || ib.left <= -kInfinite || ib.right >= kInfinite) return S_OK;
      Raster in;
      // The whole input is drawn, because wrapping and mirroring can lead from any position to any
      // part of it.
      HRESULT hr = RenderInput(0, ib, in);
      if (FAILED(hr)) return hr;
      auto edge = [](int v, int lo, int n, UINT32 mode) {
        int i = v - lo;
        switch (mode) {
          // The remainder keeps the sign in C++, so n is added and the remainder taken again: with
          // n = 4, position -1 gives 3.
          case D2D1_BORDER_EDGE_MODE_WRAP: i = ((i % n) + n) % n; break;
          case D2D1_BORDER_EDGE_MODE_MIRROR: {
            // The pattern repeats every 2n pixels, the second half running backwards. With n = 4,
            // position 4 maps to 3 and position -1 becomes 7 and then 0, so the edge pixel appears
            // twice.
            int p = ((i % (2 * n)) + 2 * n) % (2 * n);
            i = p < n ? p : 2 * n - 1 - p;
            break;
          }
          default: i = std::clamp(i, 0, n - 1);
        }
        return lo + i;
      };
      const int iw = ib.right - ib.left, ih = ib.bottom - ib.top;
      for (int y = rect.top; y < rect.bottom; ++y) {
        float* o = out.Row(y);
        const int sy = edge(y, ib.top, ih, U(1));
        for (int x = rect.left; x < rect.right; ++x, o += 4) {
          const float* p = in.Pixel(edge(x, ib.left, iw, U(0)), sy);
          std::copy(p, p + 4, o);
        }
      }
      return S_OK;
    }
    case Kind::PointSpecular:
    case Kind::DistantSpecular:
    case Kind::DistantDiffuse: return RenderLighting(rect, out);
    case Kind::Custom: {
      if (!transform || !effectImpl_) return D2DERR_INVALID_GRAPH_CONFIGURATION;
      // Must run before the rectangle mapping and the shader lookup, because the implementation
      // may update its constants, shader and transform from its properties here.
      HRESULT hr = effectImpl_->PrepareForRender(D2D1_CHANGE_TYPE_PROPERTIES);
      if (FAILED(hr)) return hr;
      D2D1_RECT_L need{};
      hr = transform->MapOutputRectToInputRects(&rect, &need, 1);
      if (FAILED(hr)) return hr;
      Raster in;
      hr = RenderInput(0, need, in);
      if (FAILED(hr)) return hr;
      // Looked up at each drawing, so a kernel loaded later under the same id is picked up.
      D2DPixelKernel k = hasShader && registry_ ? registry_->Shader(shaderId) : nullptr;
      // Cleared first, so pixels the kernel does not write stay transparent.
      out.Reset(rect.left, rect.top, w, h);
      // These are views without copies: the kernel reads and writes the rasters directly and must
      // not keep the pointers after it returns.
      D2DKernelImage ki{in.x0, in.y0, in.w, in.h, in.px.data()};
      D2DKernelImage ko{out.x0, out.y0, out.w, out.h, out.px.data()};
      if (!k) return D2DERR_INVALID_GRAPH_CONFIGURATION;
      k(ki, ko, constants.data(), UINT32(constants.size()));
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT Effect::RenderAlpha(const D2D1_RECT_L& rect, AlphaRaster& out) {
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  // A cycle or a bad size also goes this way, since Render tests for both and returns the error.
  if (depth_ > 0 || w <= 0 || h <= 0 || double(w) * h > 64.0 * 1024 * 1024 ||
      (kind_ != Kind::Blur && kind_ != Kind::Shadow && kind_ != Kind::Composite && kind_ != Kind::Arithmetic)) {
    // Every other effect mixes its colours into its alpha, or is cheap: the whole image, then its alpha.
    Raster full;
    HRESULT hr = Render(rect, full);
    if (FAILED(hr)) return hr;
    out.ResetForOverwrite(full.x0, full.y0, full.w, full.h);
    for (std::size_t k = 0; k < out.px.size(); ++k) out.px[k] = full.px[k * 4 + 3];
    return S_OK;
  }
  // Set after the branch above, because Render would see a raised count as a cycle.
  const DepthGuard guard(depth_);
  switch (kind_) {
    case Kind::Blur:
    case Kind::Shadow: {
      AlphaRaster r;
      HRESULT hr = RenderBlurred(rect, r);
      if (FAILED(hr)) return hr;
      CopyPixels(r, rect, out);
      if (kind_ == Kind::Shadow)
        for (float& a : out.px) a = a * props_[1].v[3];
      return S_OK;
    }
    case Kind::Composite: {
      HRESULT hr = RenderInput(0, rect, out);
      if (FAILED(hr)) return hr;
      const auto mode = D2D1_COMPOSITE_MODE(U(0));
      for (UINT32 i = 1; i < inputs_.size(); ++i) {
        AlphaRaster s;
        hr = RenderInput(i, rect, s);
        if (FAILED(hr)) return hr;
        // The factors depend on the two alphas alone, so this gives the same values as the fourth
        // channel in Render without drawing any colour.
        WithCompositeFactors(mode, [&](auto factors) {
          const std::size_t n = out.px.size();
          const float* __restrict sp = s.px.data();
          float* __restrict dp = out.px.data();
          for (std::size_t k = 0; k < n; ++k) {
            float fs, fd;
            factors(sp[k], dp[k], fs, fd);
            dp[k] = std::clamp(sp[k] * fs + dp[k] * fd, 0.0f, 1.0f);
          }
        });
      }
      return S_OK;
    }
    default: {  // arithmetic
      AlphaRaster s;
      HRESULT hr = RenderInput(0, rect, out);
      if (SUCCEEDED(hr)) hr = RenderInput(1, rect, s);
      if (FAILED(hr)) return hr;
      const float* c = props_[0].v;
      const bool clampOut = U(1) != 0;
      for (std::size_t k = 0; k < out.px.size(); ++k) {
        const float d = out.px[k], sp = s.px[k];
        const float v = c[0] * sp * d + c[1] * sp + c[2] * d + c[3];
        // Alpha ends between 0 and 1 whether or not the clamp property is set, as it does in
        // Render.
        out.px[k] = std::clamp(clampOut ? std::clamp(v, 0.0f, 1.0f) : v, 0.0f, 1.0f);
      }
      return S_OK;
    }
  }
}

}  // namespace

// A bitmap lies at the origin at its size in pixels. An image that is neither a bitmap nor an
// effect output has an empty area.
D2D1_RECT_L ImageBounds(ID2D1Image* image) {
  if (Bitmap* b = AsBitmap(image)) {
    D2D1_SIZE_U s = b->GetPixelSize();
    return {0, 0, INT32(s.width), INT32(s.height)};
  }
  if (Effect* e = EffectOf(image)) return e->Bounds();
  return {0, 0, 0, 0};
}

D2D1_RECT_L InkBounds(ID2D1Image* image) {
  if (Bitmap* b = AsBitmap(image)) return b->InkBounds();
  if (Effect* e = EffectOf(image)) return e->Ink();
  return {0, 0, 0, 0};
}

// The step from one effect to the next: Render calls RenderInput, which comes back here for the
// connected image, until bitmaps end the chain.
HRESULT RenderImage(ID2D1Image* image, const D2D1_RECT_L& rect, Raster& out) {
  if (Bitmap* b = AsBitmap(image)) {
    b->ReadRaster(rect, out);
    return S_OK;
  }
  if (Effect* e = EffectOf(image)) return e->Render(rect, out);
  return E_INVALIDARG;
}

// The same walk for alpha alone. An effect below may still draw its colours when its alpha cannot
// be had without them.
HRESULT RenderImage(ID2D1Image* image, const D2D1_RECT_L& rect, AlphaRaster& out) {
  if (Bitmap* b = AsBitmap(image)) {
    b->ReadRaster(rect, out);
    return S_OK;
  }
  if (Effect* e = EffectOf(image)) return e->RenderAlpha(rect, out);
  return E_INVALIDARG;
}

HRESULT CreateEffectObject(ID2D1Factory* factory, REFIID id, ID2D1Effect** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  static const std::pair<const CLSID*, Kind> kBuiltIn[] = {
      {&CLSID_D2D1GaussianBlur, Kind::Blur},         {&CLSID_D2D1Shadow, Kind::Shadow},
      {&CLSID_D2D1Composite, Kind::Composite},       {&CLSID_D2D1ArithmeticComposite, Kind::Arithmetic},
      {&CLSID_D2D1HueRotation, Kind::HueRotation},   {&CLSID_D2D1Border, Kind::Border},
      {&CLSID_D2D1PointSpecular, Kind::PointSpecular}, {&CLSID_D2D1DistantSpecular, Kind::DistantSpecular},
      {&CLSID_D2D1DistantDiffuse, Kind::DistantDiffuse}};
  // Built-in ids are tried first, so a custom effect registered under one of them is not reached.
  for (auto& b : kBuiltIn) {
    if (*b.first == id) {
      auto e = vp::MakeCom<Effect>(factory, b.second);
      e->InitBuiltIn();
      *out = e.Detach();
      return S_OK;
    }
  }
  CustomEffectRegistry* reg = RegistryOf(factory);
  if (!reg) return D2DERR_EFFECT_IS_NOT_REGISTERED;
  CustomEntry entry;
  {
    // The entry is copied so that the lock can be released before InitCustom: its Initialize call
    // may load a shader, which takes the same mutex and would deadlock.
    std::lock_guard<std::mutex> lock(reg->m);
    const CustomEntry* e = reg->Find(id);
    if (!e) return D2DERR_EFFECT_IS_NOT_REGISTERED;
    entry = *e;
  }
  auto e = vp::MakeCom<Effect>(factory, Kind::Custom);
  HRESULT hr = e->InitCustom(reg, entry);
  // The unfinished effect is released on return, and the caller's pointer stays null.
  if (FAILED(hr)) return hr;
  *out = e.Detach();
  return S_OK;
}

}  // namespace vp::d2d

// A repeated name replaces the kernel for later loads. Shaders already loaded keep the function
// they found then, because the registry stores the pointer and not the name.
void D2DRegisterPixelKernel(const char* name, D2DPixelKernel kernel) {
  if (!name || !kernel) return;
  std::lock_guard<std::mutex> lock(vp::d2d::KernelMutex());
  vp::d2d::Kernels()[name] = kernel;
}

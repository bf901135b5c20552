/*
 * Reads mesh buffers into a neutral in-memory form, changes that form, and writes it back or
 * builds new buffers from it. Methods that edit in place go through Read, one of the geometry
 * helpers and Store, then mark the vertices dirty. Methods that return a changed mesh go through
 * Rebuild, which reads each buffer, applies a callback and has Make choose the buffer class.
 * Flipping works directly on the index array, and triangle counting only reads the index counts.
 * Each buffer is handled alone, so nothing is smoothed or welded across buffers.
 */
#include "engine/driver/mesh_manipulator.h"

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace irr::scene {

namespace {

// Every field any of the library's vertex types has.
struct AnyVertex {
  core::vector3df pos, normal;
  video::SColor color;
  core::vector2df tc, tc2;
  core::vector3df tangent, binormal;
};

// One buffer's content, detached from its vertex and index formats. Indices are widened to 32 bits
// whatever the source held, so the helpers need only one code path.
struct Geometry {
  video::E_VERTEX_TYPE type = video::EVT_STANDARD;
  video::SMaterial material;
  std::vector<AnyVertex> vertices;
  std::vector<u32> indices;
};

// getIndices() is typed as 16-bit, so a 32-bit buffer has to be reinterpreted before indexing;
// otherwise i would step through half indices.
u32 IndexAt(const IMeshBuffer* b, u32 i) {
  return b->getIndexType() == video::EIT_32BIT ? reinterpret_cast<const u32*>(b->getIndices())[i] : b->getIndices()[i];
}

void SetIndex(IMeshBuffer* b, u32 i, u32 value) {
  if (b->getIndexType() == video::EIT_32BIT)
    reinterpret_cast<u32*>(b->getIndices())[i] = value;
  else
    b->getIndices()[i] = u16(value);
}

// Fields the buffer's type lacks keep their default zero, so later comparisons and conversions can
// use every field regardless of the source type.
AnyVertex ReadVertex(const IMeshBuffer* b, u32 i) {
  AnyVertex v;
  switch (b->getVertexType()) {
    case video::EVT_2TCOORDS: {
      const auto& s = static_cast<const video::S3DVertex2TCoords*>(b->getVertices())[i];
      v.pos = s.Pos, v.normal = s.Normal, v.color = s.Color, v.tc = s.TCoords, v.tc2 = s.TCoords2;
      break;
    }
    case video::EVT_TANGENTS: {
      const auto& s = static_cast<const video::S3DVertexTangents*>(b->getVertices())[i];
      v.pos = s.Pos, v.normal = s.Normal, v.color = s.Color, v.tc = s.TCoords;
      v.tangent = s.Tangent, v.binormal = s.Binormal;
      break;
    }
    default: {
      const auto& s = static_cast<const video::S3DVertex*>(b->getVertices())[i];
      v.pos = s.Pos, v.normal = s.Normal, v.color = s.Color, v.tc = s.TCoords;
      break;
    }
  }
  return v;
}

// Fields that the buffer's own vertex type cannot hold are dropped, for example a tangent written
// to a standard vertex.
void WriteVertex(IMeshBuffer* b, u32 i, const AnyVertex& v) {
  switch (b->getVertexType()) {
    case video::EVT_2TCOORDS: {
      auto& s = static_cast<video::S3DVertex2TCoords*>(b->getVertices())[i];
      s.Pos = v.pos, s.Normal = v.normal, s.Color = v.color, s.TCoords = v.tc, s.TCoords2 = v.tc2;
      break;
    }
    case video::EVT_TANGENTS: {
      auto& s = static_cast<video::S3DVertexTangents*>(b->getVertices())[i];
      s.Pos = v.pos, s.Normal = v.normal, s.Color = v.color, s.TCoords = v.tc;
      s.Tangent = v.tangent, s.Binormal = v.binormal;
      break;
    }
    default: {
      auto& s = static_cast<video::S3DVertex*>(b->getVertices())[i];
      s.Pos = v.pos, s.Normal = v.normal, s.Color = v.color, s.TCoords = v.tc;
      break;
    }
  }
}

Geometry Read(const IMeshBuffer* b) {
  Geometry g;
  g.type = b->getVertexType();
  g.material = b->getMaterial();
  g.vertices.reserve(b->getVertexCount());
  for (u32 i = 0; i < b->getVertexCount(); ++i) g.vertices.push_back(ReadVertex(b, i));
  for (u32 i = 0; i < b->getIndexCount(); ++i) g.indices.push_back(IndexAt(b, i));
  return g;
}

// Writes back vertices only, and no more than the buffer already has. Indices and material are not
// stored, so a change that renumbers or adds vertices must go through Rebuild instead.
void Store(IMeshBuffer* b, const Geometry& g) {
  for (u32 i = 0; i < g.vertices.size() && i < b->getVertexCount(); ++i) WriteVertex(b, i, g.vertices[i]);
}

// Builds a 16-bit-index buffer of the given class, converting each vertex. The caller owns the
// reference that new creates.
template <class Buffer, class Vertex>
IMeshBuffer* Fill(const Geometry& g, Vertex (*convert)(const AnyVertex&)) {
  auto* b = new Buffer();
  b->Material = g.material;
  b->Vertices.reallocate(u32(g.vertices.size()));
  for (const AnyVertex& v : g.vertices) b->Vertices.push_back(convert(v));
  b->Indices.reallocate(u32(g.indices.size()));
  // Narrowing keeps the value as long as indices refer to existing vertices: Make admits at most
  // 65536 of them, so the highest index is 65535.
  for (u32 i : g.indices) b->Indices.push_back(u16(i));
  b->recalculateBoundingBox();
  return b;
}

video::S3DVertex AsStandard(const AnyVertex& v) { return video::S3DVertex(v.pos, v.normal, v.color, v.tc); }
video::S3DVertex2TCoords As2TCoords(const AnyVertex& v) {
  return video::S3DVertex2TCoords(v.pos, v.normal, v.color, v.tc, v.tc2);
}
video::S3DVertexTangents AsTangents(const AnyVertex& v) {
  return video::S3DVertexTangents(v.pos, v.normal, v.color, v.tc, v.tangent, v.binormal);
}

// A buffer of the given vertex type; null when the geometry needs 32-bit indices.
IMeshBuffer* Make(const Geometry& g, video::E_VERTEX_TYPE type) {
  if (g.vertices.size() > 65536) return nullptr;
  switch (type) {
    case video::EVT_2TCOORDS:
      return Fill<SMeshBufferLightMap>(g, As2TCoords);
    case video::EVT_TANGENTS:
      return Fill<SMeshBufferTangents>(g, AsTangents);
    default:
      return Fill<SMeshBuffer>(g, AsStandard);
  }
}

// A new mesh of every buffer of mesh, each passed through change and made in the given vertex type.
template <class Change>
SMesh* Rebuild(IMesh* mesh, Change change, int type /* -1: each buffer's own */) {
  // A null mesh gives null; otherwise the caller owns the returned mesh and must drop it.
  if (!mesh) return nullptr;
  auto* out = new SMesh();
  for (u32 i = 0; i < mesh->getMeshBufferCount(); ++i) {
    IMeshBuffer* source = mesh->getMeshBuffer(i);
    if (!source) continue;
    Geometry g = Read(source);
    // The change runs before Make, so the vertex limit applies to the changed geometry, not to the
    // source.
    change(g);
    IMeshBuffer* b = Make(g, type < 0 ? g.type : video::E_VERTEX_TYPE(type));
    // A buffer Make refuses is left out, as is a null source buffer, so buffer numbers in the
    // result can be lower than in the source.
    if (!b) continue;
    out->addMeshBuffer(b);
    // The mesh took its own reference in addMeshBuffer; dropping ours leaves the mesh as sole
    // owner.
    b->drop();
  }
  out->recalculateBoundingBox();
  return out;
}

// The winding decides the sign: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1), and swapping the last two
// corners gives (0,0,-1). A triangle without area gives a zero vector.
core::vector3df FaceNormal(const core::vector3df& a, const core::vector3df& b, const core::vector3df& c) {
  return (b - a).crossProduct(c - a).normalize();
}

// The corner angles of a triangle (radians), the weights of angle-weighted normals.
core::vector3df Angles(const core::vector3df& a, const core::vector3df& b, const core::vector3df& c) {
  auto angle = [](const core::vector3df& at, const core::vector3df& p, const core::vector3df& q) {
    core::vector3df u = p - at, v = q - at;
    const f32 lu = u.getLength(), lv = v.getLength();
    // An edge of zero length has no angle; returning 0 gives that corner no weight and avoids a
    // division by zero.
    if (lu <= 0 || lv <= 0) return 0.0f;
    // Rounding can push the cosine slightly past 1 or -1, where acos would return NaN, hence the
    // clamp.
    return std::acos(core::clamp(u.dotProduct(v) / (lu * lv), -1.0f, 1.0f));
  };
  // Each call starts at the corner being measured, so X, Y and Z belong to a, b and c. A right
  // triangle with equal legs and its right angle at a gives about 1.571, 0.785, 0.785.
  return core::vector3df(angle(a, b, c), angle(b, c, a), angle(c, a, b));
}

void Normals(Geometry& g, bool smooth, bool angleWeighted) {
  // Rounds down to whole triangles: 8 indices give 6, and the two left over are ignored.
  const size_t n = g.indices.size() / 3 * 3;
  if (!smooth) {
    for (size_t t = 0; t < n; t += 3) {
      AnyVertex* v[3] = {&g.vertices[g.indices[t]], &g.vertices[g.indices[t + 1]], &g.vertices[g.indices[t + 2]]};
      const core::vector3df normal = FaceNormal(v[0]->pos, v[1]->pos, v[2]->pos);
      // A vertex shared by several triangles ends up with the normal of the last one. Truly flat
      // facets need unshared vertices, as createMeshUniquePrimitives makes them.
      for (AnyVertex* x : v) x->normal = normal;
    }
    return;
  }
  // Smooth: every vertex at one position takes the sum of the normals of the faces that meet there.
  using Key = std::tuple<f32, f32, f32>;
  // Keyed by exact position rather than by index, so vertices duplicated along a texture seam
  // still get one common normal. Positions that differ by even a rounding error stay separate.
  std::map<Key, core::vector3df> sums;
  auto key = [](const core::vector3df& p) { return Key(p.X, p.Y, p.Z); };
  for (size_t t = 0; t < n; t += 3) {
    const core::vector3df& a = g.vertices[g.indices[t]].pos;
    const core::vector3df& b = g.vertices[g.indices[t + 1]].pos;
    const core::vector3df& c = g.vertices[g.indices[t + 2]].pos;
    const core::vector3df normal = FaceNormal(a, b, c);
    // Angle weights make the result independent of how a flat face is split: a square corner cut
    // by the diagonal adds 45 + 45 degrees, the same as one uncut 90 degree corner. Without them
    // each triangle counts as 1.
    const core::vector3df w = angleWeighted ? Angles(a, b, c) : core::vector3df(1, 1, 1);
    sums[key(a)] += normal * w.X;
    sums[key(b)] += normal * w.Y;
    sums[key(c)] += normal * w.Z;
  }
  for (AnyVertex& v : g.vertices) {
    auto it = sums.find(key(v.pos));
    // Vertices whose position no triangle uses keep the normal they had.
    if (it != sums.end()) v.normal = core::vector3df(it->second).normalize();
  }
}

// Sums the texture-space axes of every triangle at its vertices, then normalizes. Normals must
// already be final and of unit length, since the tangent is made perpendicular to them.
void Tangents(Geometry& g) {
  const size_t n = g.indices.size() / 3 * 3;
  std::vector<core::vector3df> tan(g.vertices.size()), bin(g.vertices.size());
  for (size_t t = 0; t < n; t += 3) {
    const u32 i[3] = {g.indices[t], g.indices[t + 1], g.indices[t + 2]};
    const AnyVertex &a = g.vertices[i[0]], &b = g.vertices[i[1]], &c = g.vertices[i[2]];
    const core::vector3df e1 = b.pos - a.pos, e2 = c.pos - a.pos;
    const core::vector2df d1 = b.tc - a.tc, d2 = c.tc - a.tc;
    const f32 det = d1.X * d2.Y - d2.X * d1.Y;
    // The determinant is about zero when the three texture coordinates coincide or lie on a line.
    // Such a triangle has no usable direction and adds nothing, which also avoids dividing by
    // zero.
    if (std::fabs(det) < 1e-12f) continue;
    const f32 r = 1.0f / det;
    // Solves e1 = d1.X*T + d1.Y*B and e2 = d2.X*T + d2.Y*B. With e1 = (2,0,0), e2 = (0,2,0), d1 =
    // (1,0), d2 = (0,1), det is 1, T is (2,0,0) and B is (0,2,0).
    const core::vector3df tangent = (e1 * d2.Y - e2 * d1.Y) * r;
    const core::vector3df binormal = (e2 * d1.X - e1 * d2.X) * r;
    for (u32 k : i) tan[k] += tangent, bin[k] += binormal;
  }
  for (size_t k = 0; k < g.vertices.size(); ++k) {
    const core::vector3df& normal = g.vertices[k].normal;
    // Gram-Schmidt against the normal.
    core::vector3df t = tan[k] - normal * normal.dotProduct(tan[k]);
    g.vertices[k].tangent = t.normalize();
    // The binormal is only normalized, not made perpendicular to the normal or tangent, so it
    // keeps the direction and handedness of the texture mapping.
    g.vertices[k].binormal = core::vector3df(bin[k]).normalize();
  }
}

// Picks the projection per triangle, so a vertex shared by triangles facing different axes keeps
// the mapping of the last one.
void PlanarAuto(Geometry& g, f32 resolution) {
  const size_t n = g.indices.size() / 3 * 3;
  for (size_t t = 0; t < n; t += 3) {
    AnyVertex* v[3] = {&g.vertices[g.indices[t]], &g.vertices[g.indices[t + 1]], &g.vertices[g.indices[t + 2]]};
    core::vector3df normal = FaceNormal(v[0]->pos, v[1]->pos, v[2]->pos);
    // Only the axis matters, not the side, so opposite faces project alike. On a tie X wins over Y
    // and Y over Z.
    normal.set(std::fabs(normal.X), std::fabs(normal.Y), std::fabs(normal.Z));
    // Project along the face normal's largest axis.
    for (AnyVertex* x : v) {
      if (normal.X >= normal.Y && normal.X >= normal.Z)
        x->tc.set(x->pos.Y * resolution, x->pos.Z * resolution);
      else if (normal.Y >= normal.Z)
        x->tc.set(x->pos.X * resolution, x->pos.Z * resolution);
      else
        x->tc.set(x->pos.X * resolution, x->pos.Y * resolution);
    }
  }
}

void PlanarAxis(Geometry& g, f32 resS, f32 resT, u8 axis, const core::vector3df& offset) {
  for (AnyVertex& v : g.vertices) {
    const core::vector3df p = v.pos + offset;
    if (axis == 0)
      v.tc.set(p.Z * resS, 0.5f - p.Y * resT);
    else if (axis == 1)
      v.tc.set(0.5f - p.X * resS, p.Z * resT);
    else
      v.tc.set(p.X * resS, 0.5f - p.Y * resT);
  }
}

bool Near(const core::vector2df& a, const core::vector2df& b, f32 tolerance) {
  return core::equals(a.X, b.X, tolerance) && core::equals(a.Y, b.Y, tolerance);
}

// Colors must match exactly; every other field may differ by the tolerance in each component.
// Fields the vertex type lacks are zero on both sides and so never prevent a match.
bool Near(const AnyVertex& a, const AnyVertex& b, f32 tolerance) {
  return a.pos.equals(b.pos, tolerance) && a.normal.equals(b.normal, tolerance) && a.color == b.color &&
         Near(a.tc, b.tc, tolerance) && Near(a.tc2, b.tc2, tolerance) && a.tangent.equals(b.tangent, tolerance) &&
         a.binormal.equals(b.binormal, tolerance);
}

}  // namespace

void CEngineMeshManipulator::flipSurfaces(IMesh* mesh) const {
  if (!mesh) return;
  for (u32 i = 0; i < mesh->getMeshBufferCount(); ++i) {
    IMeshBuffer* b = mesh->getMeshBuffer(i);
    if (!b) continue;
    // Swapping the second and third index reverses the winding: (0,1,2) becomes (0,2,1). Vertex
    // normals are left alone. Testing t + 2 rather than subtracting from the unsigned count also
    // handles buffers with fewer than three indices.
    for (u32 t = 0; t + 2 < b->getIndexCount(); t += 3) {
      const u32 second = IndexAt(b, t + 1);
      SetIndex(b, t + 1, IndexAt(b, t + 2));
      SetIndex(b, t + 2, second);
    }
  }
}

void CEngineMeshManipulator::recalculateNormals(IMesh* mesh, bool smooth, bool angleWeighted) const {
  if (!mesh) return;
  for (u32 i = 0; i < mesh->getMeshBufferCount(); ++i) recalculateNormals(mesh->getMeshBuffer(i), smooth, angleWeighted);
}

void CEngineMeshManipulator::recalculateNormals(IMeshBuffer* buffer, bool smooth, bool angleWeighted) const {
  if (!buffer) return;
  Geometry g = Read(buffer);
  Normals(g, smooth, angleWeighted);
  Store(buffer, g);
  // Marks the vertex data as changed so that a hardware copy can be refreshed.
  buffer->setDirty(EBT_VERTEX);
}

void CEngineMeshManipulator::recalculateTangents(IMesh* mesh, bool normals, bool smooth, bool angleWeighted) const {
  if (!mesh) return;
  for (u32 i = 0; i < mesh->getMeshBufferCount(); ++i)
    recalculateTangents(mesh->getMeshBuffer(i), normals, smooth, angleWeighted);
}

void CEngineMeshManipulator::recalculateTangents(IMeshBuffer* buffer, bool normals, bool smooth,
                                                 bool angleWeighted) const {
  // Only the tangent vertex type has room for the result; other buffers are left untouched,
  // including their normals.
  if (!buffer || buffer->getVertexType() != video::EVT_TANGENTS) return;
  Geometry g = Read(buffer);
  if (normals) Normals(g, smooth, angleWeighted);
  Tangents(g);
  Store(buffer, g);
  buffer->setDirty(EBT_VERTEX);
}

void CEngineMeshManipulator::makePlanarTextureMapping(IMesh* mesh, f32 resolution) const {
  if (!mesh) return;
  for (u32 i = 0; i < mesh->getMeshBufferCount(); ++i) makePlanarTextureMapping(mesh->getMeshBuffer(i), resolution);
}

void CEngineMeshManipulator::makePlanarTextureMapping(IMeshBuffer* buffer, f32 resolution) const {
  if (!buffer) return;
  Geometry g = Read(buffer);
  PlanarAuto(g, resolution);
  Store(buffer, g);
  buffer->setDirty(EBT_VERTEX);
}

void CEngineMeshManipulator::makePlanarTextureMapping(IMesh* mesh, f32 resolutionS, f32 resolutionT, u8 axis,
                                                      const core::vector3df& offset) const {
  if (!mesh) return;
  for (u32 i = 0; i < mesh->getMeshBufferCount(); ++i)
    makePlanarTextureMapping(mesh->getMeshBuffer(i), resolutionS, resolutionT, axis, offset);
}

void CEngineMeshManipulator::makePlanarTextureMapping(IMeshBuffer* buffer, f32 resolutionS, f32 resolutionT, u8 axis,
                                                      const core::vector3df& offset) const {
  if (!buffer) return;
  Geometry g = Read(buffer);
  PlanarAxis(g, resolutionS, resolutionT, axis, offset);
  Store(buffer, g);
  buffer->setDirty(EBT_VERTEX);
}

SMesh* CEngineMeshManipulator::createMeshCopy(IMesh* mesh) const {
  return Rebuild(mesh, [](Geometry&) {}, -1);
}

IMesh* CEngineMeshManipulator::createMeshWithTangents(IMesh* mesh, bool normals, bool smooth, bool angleWeighted,
                                                      bool tangents) const {
  return Rebuild(
      mesh,
      [&](Geometry& g) {
        // Normals come first because Tangents reads them. With both flags off, the buffers are
        // only converted to the tangent type.
        if (normals) Normals(g, smooth, angleWeighted);
        if (tangents) Tangents(g);
      },
      video::EVT_TANGENTS);
}

IMesh* CEngineMeshManipulator::createMeshWith2TCoords(IMesh* mesh) const {
  return Rebuild(
      mesh,
      [](Geometry& g) {
        // A buffer without a second set repeats its first.
        if (g.type != video::EVT_2TCOORDS)
          for (AnyVertex& v : g.vertices) v.tc2 = v.tc;
      },
      video::EVT_2TCOORDS);
}

IMesh* CEngineMeshManipulator::createMeshWith1TCoords(IMesh* mesh) const {
  return Rebuild(mesh, [](Geometry&) {}, video::EVT_STANDARD);
}

// Gives every index its own vertex: indices 0,1,2,2,1,3 over 4 vertices become 0 to 5 over 6
// vertices. Vertices no index refers to disappear.
IMesh* CEngineMeshManipulator::createMeshUniquePrimitives(IMesh* mesh) const {
  return Rebuild(
      mesh,
      [](Geometry& g) {
        std::vector<AnyVertex> vertices;
        std::vector<u32> indices;
        for (u32 i : g.indices) {
          indices.push_back(u32(vertices.size()));
          vertices.push_back(g.vertices[i]);
        }
        g.vertices.swap(vertices);
        g.indices.swap(indices);
      },
      -1);
}

IMesh* CEngineMeshManipulator::createMeshWelded(IMesh* mesh, f32 tolerance) const {
  return Rebuild(
      mesh,
      [tolerance](Geometry& g) {
        std::vector<AnyVertex> kept;
        std::vector<u32> remap(g.vertices.size());
        for (size_t i = 0; i < g.vertices.size(); ++i) {
          // Compares with vertices already kept, not with merged ones, so matches do not chain. At
          // tolerance 1, X values 0, 0.6 and 1.2 keep 0 and 1.2, with 0.6 merged into 0. The first
          // of a group survives unchanged, and the time grows with the square of the vertex count.
          size_t k = 0;
          while (k < kept.size() && !Near(kept[k], g.vertices[i], tolerance)) ++k;
          if (k == kept.size()) kept.push_back(g.vertices[i]);
          remap[i] = u32(k);
        }
        // The number of indices stays the same, so a triangle whose corners were merged remains,
        // with repeated indices.
        for (u32& i : g.indices) i = remap[i];
        g.vertices.swap(kept);
      },
      -1);
}

s32 CEngineMeshManipulator::getPolyCount(IMesh* mesh) const {
  if (!mesh) return 0;
  s32 count = 0;
  for (u32 i = 0; i < mesh->getMeshBufferCount(); ++i)
    if (IMeshBuffer* b = mesh->getMeshBuffer(i)) count += s32(b->getIndexCount() / 3);
  return count;
}

s32 CEngineMeshManipulator::getPolyCount(IAnimatedMesh* mesh) const {
  // Counts frame 0 only; a null mesh or one without frames gives 0.
  return mesh && mesh->getFrameCount() != 0 ? getPolyCount(mesh->getMesh(0)) : 0;
}

IAnimatedMesh* CEngineMeshManipulator::createAnimatedMesh(IMesh* mesh, E_ANIMATED_MESH_TYPE type) const {
  return new SAnimatedMesh(mesh, type);
}

IMesh* CEngineMeshManipulator::createForsythOptimizedMesh(const IMesh* mesh) const {
  return createMeshCopy(const_cast<IMesh*>(mesh));
}

}  // namespace irr::scene

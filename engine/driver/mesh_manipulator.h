// The driver's mesh manipulator: the scene library's mesh operations (normals,
// tangents, texture mapping, copies in other vertex types, welding) on the
// library's own mesh and buffer types. New meshes hold 16-bit indices.
#pragma once
#include "engine/irr.h"

namespace irr::scene {

class CEngineMeshManipulator : public IMeshManipulator {
 public:
  void flipSurfaces(IMesh* mesh) const override;
  void recalculateNormals(IMesh* mesh, bool smooth = false, bool angleWeighted = false) const override;
  void recalculateNormals(IMeshBuffer* buffer, bool smooth = false, bool angleWeighted = false) const override;
  void recalculateTangents(IMesh* mesh, bool recalculateNormals = false, bool smooth = false,
                           bool angleWeighted = false) const override;
  void recalculateTangents(IMeshBuffer* buffer, bool recalculateNormals = false, bool smooth = false,
                           bool angleWeighted = false) const override;
  void makePlanarTextureMapping(IMesh* mesh, f32 resolution = 0.001f) const override;
  void makePlanarTextureMapping(IMeshBuffer* buffer, f32 resolution = 0.001f) const override;
  void makePlanarTextureMapping(IMesh* mesh, f32 resolutionS, f32 resolutionT, u8 axis,
                                const core::vector3df& offset) const override;
  void makePlanarTextureMapping(IMeshBuffer* buffer, f32 resolutionS, f32 resolutionT, u8 axis,
                                const core::vector3df& offset) const override;
  SMesh* createMeshCopy(IMesh* mesh) const override;
  IMesh* createMeshWithTangents(IMesh* mesh, bool recalculateNormals = false, bool smooth = false,
                                bool angleWeighted = false, bool recalculateTangents = true) const override;
  IMesh* createMeshWith2TCoords(IMesh* mesh) const override;
  IMesh* createMeshWith1TCoords(IMesh* mesh) const override;
  IMesh* createMeshUniquePrimitives(IMesh* mesh) const override;
  IMesh* createMeshWelded(IMesh* mesh, f32 tolerance = core::ROUNDING_ERROR_f32) const override;
  s32 getPolyCount(IMesh* mesh) const override;
  s32 getPolyCount(IAnimatedMesh* mesh) const override;
  IAnimatedMesh* createAnimatedMesh(IMesh* mesh, E_ANIMATED_MESH_TYPE type = EAMT_UNKNOWN) const override;
  // A copy in the same vertex order (the draw order is left as it is).
  IMesh* createForsythOptimizedMesh(const IMesh* mesh) const override;
};

}  // namespace irr::scene

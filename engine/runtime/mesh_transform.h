// Moving a mesh's vertex positions by a matrix, its bounding boxes updated, as
// the scene library's mesh manipulator does. The video driver has no
// manipulator object, so the scene manager's one is null and may not be
// called.
#pragma once
#include "engine/irr.h"

namespace Quenda {

inline void TransformMeshPositions(irr::scene::IMesh* mesh, const irr::core::matrix4& m) {
  if (!mesh) return;
  irr::core::aabbox3df meshBox;
  for (irr::u32 b = 0; b < mesh->getMeshBufferCount(); ++b) {
    irr::scene::IMeshBuffer* buffer = mesh->getMeshBuffer(b);
    const irr::u32 count = buffer->getVertexCount();
    irr::core::aabbox3df box;
    for (irr::u32 i = 0; i < count; ++i) {
      irr::core::vector3df& p = buffer->getPosition(i);
      m.transformVect(p);
      if (i == 0)
        box.reset(p);
      else
        box.addInternalPoint(p);
    }
    if (count > 0) buffer->setBoundingBox(box);
    if (b == 0)
      meshBox.reset(buffer->getBoundingBox());
    else
      meshBox.addInternalBox(buffer->getBoundingBox());
  }
  mesh->setBoundingBox(meshBox);
}

}  // namespace Quenda

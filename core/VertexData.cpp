// Vertex-data sampling. The queries run in a fixed order and stop at the
// first one that fails, so the preview never touches the render context.
#include "core/VertexData.h"

#include "core/Evaluate.h"

namespace velquin {

bool sampleVertexData(const EvalSettings& settings, ShadeContext& sc, float& grey) {
  if (sc.InMtlEditor()) return false;
  RenderGlobalContext* const rgc = sc.globContext;
  if (!rgc) return false;
  const int nodeId = sc.NodeID();
  if (nodeId < 0) return false;
  RenderInstance* const inst = rgc->GetRenderInstance(nodeId);
  if (!inst) return false;
  Mesh* const mesh = inst->mesh;
  if (!mesh || !mesh->vDataSupport(settings.dataChannel)) return false;
  const PerData* const vd = mesh->GetVD(settings.dataChannel);
  if (!vd || !vd->data) return false;
  const float* const values = static_cast<const float*>(vd->data);

  const Point3 b = sc.BarycentricCoords();
  const int f = sc.FaceNumber();
  // The renderer's indices are trusted no further than the mesh reaches.
  if (f < 0 || f >= mesh->numFaces || !mesh->faces) return false;
  const Face& face = mesh->faces[f];
  const DWORD count = vd->dnum > 0 ? static_cast<DWORD>(vd->dnum) : 0u;
  if (face.v[0] >= count || face.v[1] >= count || face.v[2] >= count) return false;
  const float d0 = values[face.v[0]];
  const float d1 = values[face.v[1]];
  const float d2 = values[face.v[2]];

  const float s = (b.x * d0 + b.y * d1) + b.z * d2;
  grey = Wrap(settings.wrapMode, s);
  return true;
}

}  // namespace velquin

// Vertex-data sampling. The queries run in a fixed order and stop at the
// first one that fails, so the preview never touches the render context.
#include "core/VertexData.h"

#include "core/Evaluate.h"

namespace velquin {

AColor sampleVertexData(const EvalSettings& settings, ShadeContext& sc) {
  const AColor none(0.0f, 0.0f, 0.0f, 1.0f);
  if (sc.InMtlEditor()) return none;
  RenderGlobalContext* const rgc = sc.globContext;
  if (!rgc) return none;
  const int nodeId = sc.NodeID();
  if (nodeId < 0) return none;
  RenderInstance* const inst = rgc->GetRenderInstance(nodeId);
  if (!inst) return none;
  Mesh* const mesh = inst->mesh;
  if (!mesh || !mesh->vDataSupport(settings.dataChannel)) return none;
  const PerData* const vd = mesh->GetVD(settings.dataChannel);
  if (!vd || !vd->data) return none;
  const float* const values = static_cast<const float*>(vd->data);

  const Point3 b = sc.BarycentricCoords();
  const int f = sc.FaceNumber();
  // The renderer's indices are trusted no further than the mesh reaches.
  if (f < 0 || f >= mesh->numFaces || !mesh->faces) return none;
  const Face& face = mesh->faces[f];
  const DWORD count = vd->dnum > 0 ? static_cast<DWORD>(vd->dnum) : 0u;
  if (face.v[0] >= count || face.v[1] >= count || face.v[2] >= count) return none;
  const float d0 = values[face.v[0]];
  const float d1 = values[face.v[1]];
  const float d2 = values[face.v[2]];

  const float s = (b.x * d0 + b.y * d1) + b.z * d2;
  const float grey = wrap(settings.wrapMode, s);
  return AColor(grey, grey, grey, 1.0f);
}

}  // namespace velquin

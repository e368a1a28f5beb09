// Requirement answers from the cached settings.
#include "core/Requirements.h"

#include "hostsdk/shading.h"

namespace velquin {

ULONG LocalRequirements(const EvalSettings& settings) {
  switch (settings.infoType) {
    case UvwCoords:
      // Only channels 0 and 1 have flags of their own; the others are asked
      // for through the mapping bits alone.
      if (settings.uvwChannel == 0) return MTLREQ_UV2;
      if (settings.uvwChannel == 1) return MTLREQ_UV;
      return 0;
    case Normal:
      // The same four in every frame, world coordinates included.
      return MTLREQ_WORLDCOORDS | MTLREQ_VIEW_DEP | MTLREQ_PHONG | MTLREQ_XYZ;
    case ReflectVector:
    case RefractVector:
      return MTLREQ_VIEW_DEP | MTLREQ_PHONG;
    case ObjectBoundingBox:
      return MTLREQ_XYZ;
    default:
      return 0;
  }
}

void LocalMappingsRequired(const EvalSettings& settings, BitArray& mapreq, BitArray& bumpreq) {
  (void)bumpreq;
  if (settings.infoType != UvwCoords) return;
  if (settings.uvwChannel >= 0 && settings.uvwChannel < mapreq.GetSize()) mapreq.Set(settings.uvwChannel);
}

void GetUVTransform(Matrix3& uvtrans) { uvtrans.IdentityMatrix(); }

int GetTextureTiling() { return U_WRAP | V_WRAP; }

}  // namespace velquin

// Requirement answers from the cached settings and the table of what each
// information type uses.
#include "core/Requirements.h"

#include "core/InfoTypeUse.h"
#include "hostsdk/shading.h"

namespace velquin {

ULONG LocalRequirements(const EvalSettings& settings) {
  const InfoTypeUse& use = useOf(settings.infoType);
  ULONG flags = use.services;
  if (use.uvwChannel) {
    // Only channels 0 and 1 have flags of their own; the others are asked
    // for through the mapping bits alone.
    if (settings.uvwChannel == 0) flags |= MTLREQ_UV2;
    if (settings.uvwChannel == 1) flags |= MTLREQ_UV;
  }
  return flags;
}

void LocalMappingsRequired(const EvalSettings& settings, BitArray& mapreq, BitArray& bumpreq) {
  (void)bumpreq;
  if (!useOf(settings.infoType).uvwChannel) return;
  if (settings.uvwChannel >= 0 && settings.uvwChannel < mapreq.GetSize()) mapreq.Set(settings.uvwChannel);
}

void GetUVTransform(Matrix3& uvtrans) { uvtrans.IdentityMatrix(); }

int GetTextureTiling() { return U_WRAP | V_WRAP; }

}  // namespace velquin

// The table of what each information type uses, in InfoType order.
#include "core/InfoTypeUse.h"

#include "hostsdk/shading.h"

namespace velquin {
namespace {

constexpr ULONG kVectorServices = MTLREQ_VIEW_DEP | MTLREQ_PHONG;

// wrapMode, coordSys, full range (camera), uvwChannel, dataChannel, services
constexpr InfoTypeUse kUses[] = {
    /* FaceIndex         */ {false, false, false, false, false, 0},
    /* BaryCoords        */ {false, false, false, false, false, 0},
    /* UvwCoords         */ {true,  false, false, true,  false, 0},
    // The same four services in every frame, world coordinates included.
    /* Normal            */ {false, true,  true,  false, false, MTLREQ_WORLDCOORDS | kVectorServices | MTLREQ_XYZ},
    /* ReflectVector     */ {false, true,  false, false, false, kVectorServices},
    /* RefractVector     */ {false, true,  false, false, false, kVectorServices},
    /* ObjectBoundingBox */ {false, false, false, false, false, MTLREQ_XYZ},
    /* VertexData        */ {true,  false, false, false, true,  0},
};
static_assert(sizeof(kUses) / sizeof(kUses[0]) == VertexData + 1, "one row per InfoType");

constexpr InfoTypeUse kNothing = {false, false, false, false, false, 0};

}  // namespace

const InfoTypeUse& useOf(int infoType) {
  if (infoType < FaceIndex || infoType > VertexData) return kNothing;
  return kUses[infoType];
}

}  // namespace velquin

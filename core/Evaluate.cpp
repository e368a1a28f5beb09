// EvalColor's branches per info type; the vertex-data branch is in VertexData.cpp.
#include "core/Evaluate.h"

#include <cstdint>

#include "core/VertexData.h"

namespace velquin {
namespace {

// Reciprocals by exact bit pattern: multiplying by them is what the map
// returns, and differs in the last bit from dividing by 255 or 3.
constexpr float kByteScale = 0x1.010102p-8f;  // 0x3B808081, nearest float to 1/255
constexpr float kThird = 0x1.555556p-2f;      // 0x3EAAAAAB, nearest float to 1/3

// -1..1 onto 0..1: add first, then halve.
inline float unit(float x) { return (x + 1.0f) * 0.5f; }

inline bool isFrame(int coordSys) { return coordSys >= Camera && coordSys <= Object; }

inline void setUnit(AColor& c, const Point3& t) {
  c.r = unit(t.x);
  c.g = unit(t.y);
  c.b = unit(t.z);
}

inline float byteOf(std::uint32_t bits, int shift) {
  return static_cast<float>((bits >> shift) & 0xFFu) * kByteScale;
}

}  // namespace

AColor EvalColor(const EvalSettings& settings, ShadeContext& sc) {
  AColor c(0.0f, 0.0f, 0.0f, 1.0f);
  switch (settings.infoType) {
    case FaceIndex: {
      // The bytes of the index's two's-complement form; the top byte is dropped.
      const std::uint32_t f = static_cast<std::uint32_t>(sc.FaceNumber());
      c.r = byteOf(f, 0);
      c.g = byteOf(f, 8);
      c.b = byteOf(f, 16);
      break;
    }
    case BaryCoords: {
      const Point3 p = sc.BarycentricCoords();
      c.r = p.x;
      c.g = p.y;
      c.b = p.z;
      break;
    }
    case UvwCoords: {
      const Point3 p = sc.UVW(settings.uvwChannel);
      c.r = wrap(settings.wrapMode, p.x);
      c.g = wrap(settings.wrapMode, p.y);
      c.b = wrap(settings.wrapMode, p.z);
      break;
    }
    case Normal: {
      Point3 t;  // stays zero for a frame the host does not know
      if (isFrame(settings.coordSys)) {
        const Point3 nShading = sc.Normal();
        t = sc.VectorToNoScale(nShading, static_cast<RefFrame>(settings.coordSys));
        // Normals facing the camera already have z in 0..1, so in the camera
        // frame z is shown as it is unless the full range is asked for.
        const bool remapZ = settings.coordSys != Camera || settings.useFullCameraNormalRange;
        c.b = remapZ ? unit(t.z) : t.z;
      }
      c.r = unit(t.x);
      c.g = unit(t.y);
      break;
    }
    case ReflectVector: {
      Point3 t;  // stays zero for a frame the host does not know
      if (isFrame(settings.coordSys)) {
        const Point3 v = sc.ReflectVector();
        t = sc.VectorToNoScale(v, static_cast<RefFrame>(settings.coordSys));
      }
      setUnit(c, t);
      break;
    }
    case RefractVector: {
      Point3 t;  // stays zero for a frame the host does not know
      if (isFrame(settings.coordSys)) {
        const float ior = sc.GetIOR();
        const Point3 v = sc.RefractVector(ior);
        t = sc.VectorToNoScale(v, static_cast<RefFrame>(settings.coordSys));
      }
      setUnit(c, t);
      break;
    }
    case ObjectBoundingBox: {
      setUnit(c, sc.PObjRelBox());
      break;
    }
    case VertexData:
      return sampleVertexData(settings, sc);
    default:
      break;
  }
  return c;
}

float EvalMono(const EvalSettings& settings, ShadeContext& sc) {
  const AColor c = EvalColor(settings, sc);
  return ((c.r + c.g) + c.b) * kThird;
}

Point3 EvalNormalPerturb(ShadeContext& sc) {
  (void)sc;
  return Point3(0.0f, 0.0f, 0.0f);
}

}  // namespace velquin

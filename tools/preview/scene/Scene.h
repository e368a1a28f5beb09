// What the preview renders: objects with their render meshes, shading
// normals and mapping channels, placed in the world, seen by one camera.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hostsdk/shading.h"

namespace velquin::render {

// Three indices per face into a channel's own vertex list.
using FaceIndices = std::array<DWORD, 3>;

// One mapping channel: texture vertices and one texture face per mesh face.
struct MapChannel {
  std::vector<Point3> tverts;
  std::vector<FaceIndices> tfaces;
};

// A corner's tangent and the handedness of its frame: the bitangent is
// sign x cross(normal, tangent).
struct Tangent {
  Point3 direction;   // unit length, perpendicular to the corner's normal
  float sign = 1.0f;  // +1 or -1
};

struct SceneObject {
  std::string name;
  // The render mesh the map reaches through the render instance: positions,
  // faces and vertex-data channels.
  Mesh mesh;
  // Shading normals indexed per face corner; empty means smooth normals are
  // computed from the faces when a render needs them.
  std::vector<Point3> normals;
  std::vector<FaceIndices> normalFaces;
  // Mapping channels by number (0 is the vertex-colour channel, 1 the first
  // texture channel).
  std::map<int, MapChannel> maps;
  // The file's texture coordinates have v = 0 at the top of the image
  // (glTF) rather than at the bottom; computed tangents then take the
  // bitangent towards the top of the image all the same.
  bool vDown = false;
  // 1 where a mirroring transform turned the face over: its front is on the
  // side its corner order makes the back; empty: none.
  std::vector<uint8_t> turnedFaces;
  Matrix3 worldFromObject;
  // Tangents per mesh vertex as the file gives them (a glTF TANGENT: xyz,
  // sign in w), for the UVs of mapping channel tangentChannel; empty: none
  // (a tangent-space bake computes them).
  std::vector<Tangent> vertexTangents;
  int tangentChannel = 1;
};

// Whether face f was turned over (SceneObject::turnedFaces).
inline bool FaceTurned(const SceneObject& obj, size_t f) { return f < obj.turnedFaces.size() && obj.turnedFaces[f] != 0; }

// A pinhole camera in the host's convention: it looks down its own -z axis,
// with +y up and +x to the right of the image.
struct Camera {
  Point3 position{0, 0, 10};
  Point3 target{0, 0, 0};
  Point3 up{0, 0, 1};
  float fovDegrees = 45.0f;  // vertical field of view

  Matrix3 WorldFromCamera() const;
  Matrix3 CameraFromWorld() const;
};

struct Scene {
  std::vector<SceneObject> objects;
  Camera camera;
  // The material editor's sample: samples report InMtlEditor and have no
  // render instance.
  bool mtlEditor = false;
};

// Axis-aligned box; empty until a point is added.
struct Box3 {
  Point3 min{1, 1, 1};
  Point3 max{-1, -1, -1};
  bool Empty() const { return min.x > max.x; }
  void Add(const Point3& p);
};

Box3 ObjectBox(const SceneObject& obj);
Box3 WorldBox(const Scene& scene);

// A camera looking at the box from `direction` (towards the box), far enough
// that the whole box fits in the vertical field of view at the given aspect.
Camera FrameBox(const Box3& box, const Point3& direction, const Point3& up, float fovDegrees, float aspect);

// Face f's geometric normal, not normalised: its length is twice the
// face's area, zero for a degenerate face.
Point3 FaceNormal(const Mesh& mesh, int f);

// What face f adds to the smooth normal at its corner k: its unit normal
// (the front, which a turned face has on its corner order's back) times
// the angle of the corner, so that a polygon adds the same however it is
// cut into triangles. Zero for a face without area.
Point3 CornerNormalShare(const Mesh& mesh, int f, int k, bool turned);

// Fills normals/normalFaces with smooth vertex normals, the faces' normals
// weighted by their corners' angles (CornerNormalShare), each of unit
// length (a vertex whose faces have no area points away from the middle of
// the object).
void ComputeSmoothNormals(SceneObject& obj);
// The same normals for an object that keeps its own (or has none), into
// `normals` and `normalFaces`; the object is only read.
void SmoothNormals(const SceneObject& obj, std::vector<Point3>& normals, std::vector<FaceIndices>& normalFaces);

// Sets every face's normals to its own geometric normal (hard edges).
void ComputeFaceNormals(SceneObject& obj);

// Checks that every index of the object refers to an existing element;
// returns an empty string or a description of the first bad index.
std::string ValidateObject(const SceneObject& obj);
// The same in two parts: the channels have one face per mesh face, and the
// indices of faces [f0, f1) are in range (once the counts are right).
std::string ValidateCounts(const SceneObject& obj);
std::string ValidateFaces(const SceneObject& obj, size_t f0, size_t f1);

}  // namespace velquin::render

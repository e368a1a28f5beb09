/*
 * Builds sample shapes and two ready scenes from them. The sphere, torus and grid come from one
 * parametric builder, the box from a corner table; each ends up with a mesh, shading normals and
 * mapping channels 0, 1 and 2. Positions go in first, because the position channels and the demo
 * vertex data are computed from the finished mesh. Faces run counter-clockwise seen from the
 * front, in agreement with the normals. The scenes then place the shapes and set the camera.
 */
#include "scene/Shapes.h"

#include <algorithm>
#include <cmath>

#include "scene/Transform.h"

namespace velquin::render {

namespace {

constexpr float kPi = 3.14159265358979323846f;

// The host mesh's arrays have to be sized before they are filled, hence each count goes ahead of
// its loop.
void SetMesh(SceneObject& obj, const std::vector<Point3>& verts, const std::vector<FaceIndices>& faces) {
  obj.mesh.setNumVerts(static_cast<int>(verts.size()));
  for (size_t i = 0; i < verts.size(); ++i) obj.mesh.setVert(static_cast<int>(i), verts[i]);
  obj.mesh.setNumFaces(static_cast<int>(faces.size()));
  for (size_t f = 0; f < faces.size(); ++f) {
    obj.mesh.faces[f].setVerts(static_cast<int>(faces[f][0]), static_cast<int>(faces[f][1]), static_cast<int>(faces[f][2]));
    // One smoothing group for all faces, the box's too; its hard edges come from obj.normals.
    obj.mesh.faces[f].smGroup = 1;
  }
}

// Mapping channel 0 as a colour from the position in the object's box, and
// channel 2 as a planar projection onto XY; both per mesh vertex.
void AddPositionChannels(SceneObject& obj) {
  const Box3 box = ObjectBox(obj);
  const Point3 ext = box.max - box.min;
  // An axis with no extent takes the middle, so a flat grid has 0.5 as its third colour component.
  auto rel = [](float v, float lo, float e) { return e > 0 ? (v - lo) / e : 0.5f; };
  MapChannel colour, planar;
  for (int i = 0; i < obj.mesh.numVerts; ++i) {
    const Point3 p = obj.mesh.verts[i];
    const Point3 r(rel(p.x, box.min.x, ext.x), rel(p.y, box.min.y, ext.y), rel(p.z, box.min.z, ext.z));
    colour.tverts.push_back(r);
    // The projection runs 0..2 across the box, so a tiling map repeats twice; the box's centre
    // lands at (1, 1).
    planar.tverts.push_back(Point3(r.x * 2.0f, r.y * 2.0f, 0.0f));
  }
  for (int f = 0; f < obj.mesh.numFaces; ++f) {
    const Face& face = obj.mesh.faces[f];
    colour.tfaces.push_back({face.v[0], face.v[1], face.v[2]});
  }
  // Copied while colour still owns its faces; the move into obj.maps empties it.
  planar.tfaces = colour.tfaces;
  obj.maps[0] = std::move(colour);
  obj.maps[2] = std::move(planar);
}

// A (segments + 1) x (rings + 1) grid of vertices with its own UVs: the seam
// column repeats the first so that UVs run 0..1 without wrapping back.
template <class Position>
SceneObject Parametric(const std::string& name, int segments, int rings, Position&& position) {
  // position receives u and v in 0..1. Both counts must be at least 1, since u and v are divided
  // by them.
  SceneObject obj;
  obj.name = name;
  std::vector<Point3> verts;
  MapChannel uv;
  std::vector<FaceIndices> faces;
  for (int j = 0; j <= rings; ++j) {
    for (int i = 0; i <= segments; ++i) {
      const float u = static_cast<float>(i) / segments, v = static_cast<float>(j) / rings;
      verts.push_back(position(u, v));
      uv.tverts.push_back(Point3(u, v, 0));
    }
  }
  // Rows are stored one after another: with 48 segments a row has 49 vertices, so at(0, 1) is 49.
  auto at = [&](int i, int j) { return static_cast<DWORD>(j * (segments + 1) + i); };
  for (int j = 0; j < rings; ++j) {
    for (int i = 0; i < segments; ++i) {
      // Both triangles run counter-clockwise in (u, v), so the front lies towards the cross
      // product of the u and v directions. A position function must be oriented to suit, or its
      // faces turn inside out.
      faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  SetMesh(obj, verts, faces);
  // Positions and UVs were pushed in step, so one index list serves both.
  uv.tfaces = faces;
  obj.maps[1] = std::move(uv);
  return obj;
}

}  // namespace

SceneObject MakeSphere(const std::string& name, float radius, int segments, int rings) {
  SceneObject obj = Parametric(name, segments, rings, [&](float u, float v) {
    // v climbs from the pole at -z to the one at +z, and u turns from +x towards +y. In that order
    // the faces look outwards.
    const float theta = u * 2.0f * kPi, phi = v * kPi;
    return Point3(radius * std::sin(phi) * std::cos(theta), radius * std::sin(phi) * std::sin(theta),
                  -radius * std::cos(phi));
  });
  // Normals point away from the centre; seam and pole vertices coincide but
  // share the same normal.
  obj.normals.resize(static_cast<size_t>(obj.mesh.numVerts));
  // Normalising the position is enough because the sphere is centred on the origin.
  for (int i = 0; i < obj.mesh.numVerts; ++i) obj.normals[static_cast<size_t>(i)] = obj.mesh.verts[i].Normalize();
  obj.normalFaces = obj.maps[1].tfaces;
  AddPositionChannels(obj);
  return obj;
}

SceneObject MakeTorus(const std::string& name, float major, float minor, int segments, int sides) {
  SceneObject obj = Parametric(name, segments, sides, [&](float u, float v) {
    const float a = u * 2.0f * kPi, b = v * 2.0f * kPi;
    // u goes round the z axis and v round the tube. minor has to stay below major: otherwise r can
    // reach zero or less, and the ring point found below is no longer the tube's centre.
    const float r = major + minor * std::cos(b);
    return Point3(r * std::cos(a), r * std::sin(a), minor * std::sin(b));
  });
  obj.normals.resize(static_cast<size_t>(obj.mesh.numVerts));
  for (int i = 0; i < obj.mesh.numVerts; ++i) {
    const Point3 p = obj.mesh.verts[i];
    // The nearest point on the tube's centre line. With radii 0.8 and 0.3 the inner vertex (0.5,
    // 0, 0) gives ring (0.8, 0, 0) and the normal (-1, 0, 0).
    const Point3 ring = Point3(p.x, p.y, 0).Normalize() * major;
    obj.normals[static_cast<size_t>(i)] = (p - ring).Normalize();
  }
  obj.normalFaces = obj.maps[1].tfaces;
  AddPositionChannels(obj);
  return obj;
}

SceneObject MakeGrid(const std::string& name, float width, float height, int cellsX, int cellsY) {
  SceneObject obj = Parametric(name, cellsX, cellsY, [&](float u, float v) {
    return Point3((u - 0.5f) * width, (v - 0.5f) * height, 0.0f);
  });
  // A single normal does for the flat grid; all face corners refer to entry 0.
  obj.normals = {Point3(0, 0, 1)};
  obj.normalFaces.assign(static_cast<size_t>(obj.mesh.numFaces), FaceIndices{0, 0, 0});
  AddPositionChannels(obj);
  return obj;
}

SceneObject MakeBox(const std::string& name, const Point3& size) {
  SceneObject obj;
  obj.name = name;
  const Point3 h = size * 0.5f;
  std::vector<Point3> verts;
  // The bits of i choose the signs, bit 0 for x, bit 1 for y and bit 2 for z: corner 5 is (+x, -y,
  // +z).
  for (int i = 0; i < 8; ++i) verts.push_back(Point3(i & 1 ? h.x : -h.x, i & 2 ? h.y : -h.y, i & 4 ? h.z : -h.z));
  // Sides as quads of corner indices, counter-clockwise seen from outside,
  // with the outward normal.
  struct Side {
    DWORD c[4];
    Point3 n;
  };
  const Side sides[6] = {
      {{0, 2, 3, 1}, {0, 0, -1}}, {{4, 5, 7, 6}, {0, 0, 1}}, {{0, 1, 5, 4}, {0, -1, 0}},
      {{2, 6, 7, 3}, {0, 1, 0}},  {{0, 4, 6, 2}, {-1, 0, 0}}, {{1, 3, 7, 5}, {1, 0, 0}},
  };
  std::vector<FaceIndices> faces;
  MapChannel uv;
  // Each side shows the whole 0..1 square, so four texture vertices are enough for all six.
  uv.tverts = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0)};
  for (int s = 0; s < 6; ++s) {
    const Side& side = sides[s];
    // A side is split between its first and third corner, so side s becomes faces 2s and 2s + 1,
    // both using normal s. Positions are shared between sides but normals are not, which keeps the
    // edges hard.
    faces.push_back({side.c[0], side.c[1], side.c[2]});
    faces.push_back({side.c[0], side.c[2], side.c[3]});
    uv.tfaces.push_back({0, 1, 2});
    uv.tfaces.push_back({0, 2, 3});
    obj.normals.push_back(side.n);
    const DWORD n = static_cast<DWORD>(s);
    obj.normalFaces.push_back({n, n, n});
    obj.normalFaces.push_back({n, n, n});
  }
  SetMesh(obj, verts, faces);
  obj.maps[1] = std::move(uv);
  AddPositionChannels(obj);
  return obj;
}

void AddDemoVertexData(SceneObject& obj) {
  const Box3 box = ObjectBox(obj);
  // One scale for all axes keeps the patterns undistorted, and the lower limit avoids dividing by
  // zero.
  const float scale = 1.0f / std::max((box.max - box.min).Length(), 1e-6f);
  // The channels have to be enabled before vertexFloat can hand out their arrays.
  obj.mesh.setVDataSupport(0);
  obj.mesh.setVDataSupport(1);
  float* smooth = obj.mesh.vertexFloat(0);
  float* sharp = obj.mesh.vertexFloat(1);
  for (int i = 0; i < obj.mesh.numVerts; ++i) {
    const Point3 p = (obj.mesh.verts[i] - box.min) * scale;
    // Swings between -0.25 and 1.25, so the values can leave 0..1 at both ends.
    smooth[i] = 0.5f + 0.75f * std::sin(2.0f * kPi * (p.x + 0.6f * p.y + 0.3f * p.z));
    const int cx = static_cast<int>(std::floor(p.x * 8.0f)), cy = static_cast<int>(std::floor(p.y * 8.0f)),
              cz = static_cast<int>(std::floor(p.z * 8.0f));
    // A checker of 3D cells, eight to the length of the box diagonal: p = (0.3, 0.1, 0) falls in
    // cell (2, 0, 0), whose even sum gives 0.
    sharp[i] = ((cx + cy + cz) & 1) ? 1.0f : 0.0f;
  }
}

Scene DefaultScene(float aspect) {
  Scene scene;
  SceneObject sphere = MakeSphere("sphere", 1.0f, 48, 24);
  // Raised by its radius, the sphere rests on the ground at z = 0; the box's 0.7 is half its
  // height likewise.
  sphere.worldFromObject = TranslationMatrix(Point3(-1.6f, 0.4f, 1.0f));
  SceneObject box = MakeBox("box", Point3(1.4f, 1.4f, 1.4f));
  // Turned about its own centre first and moved afterwards; the other order would swing it round
  // the world origin.
  box.worldFromObject = RotationMatrix(2, 30.0f) * TranslationMatrix(Point3(1.2f, 1.2f, 0.7f));
  SceneObject torus = MakeTorus("torus", 0.8f, 0.3f, 48, 16);
  // Scaled unevenly and turned, so that the object and world frames differ.
  torus.worldFromObject = ScaleMatrix(Point3(1.3f, 1.0f, 1.0f)) * RotationMatrix(0, 60.0f) * RotationMatrix(2, 20.0f) *
                          TranslationMatrix(Point3(0.2f, -1.3f, 0.9f));
  SceneObject ground = MakeGrid("ground", 7.0f, 6.0f, 14, 12);
  for (SceneObject* obj : {&sphere, &box, &torus, &ground}) AddDemoVertexData(*obj);
  // The ground has to stay last, since the framing loop takes the first three entries.
  scene.objects = {std::move(sphere), std::move(box), std::move(torus), std::move(ground)};
  // Framed on the three objects, looking along +y and down; the ground runs
  // out of the picture.
  Box3 objects;
  // Reads the meshes from scene.objects because the local shapes have been moved from.
  for (size_t i = 0; i < 3; ++i) {
    for (int v = 0; v < scene.objects[i].mesh.numVerts; ++v) {
      objects.Add(scene.objects[i].worldFromObject.PointTransform(scene.objects[i].mesh.verts[v]));
    }
  }
  // FrameBox aims at the middle of the box. Scaling the offset from the target afterwards shortens
  // the distance without changing the view direction.
  scene.camera = FrameBox(objects, Point3(0.35f, 1.0f, -0.6f), Point3(0, 0, 1), 40.0f, aspect);
  // The bounding sphere is loose around these shapes: step in a little.
  scene.camera.position = scene.camera.target + (scene.camera.position - scene.camera.target) * 0.8f;
  return scene;
}

Scene MtlEditorScene(float aspect) {
  Scene scene;
  SceneObject sphere = MakeSphere("sample sphere", 1.0f, 64, 32);
  AddDemoVertexData(sphere);
  scene.objects.push_back(std::move(sphere));
  // Seen from the front (-y), the sphere filling nine tenths of the
  // narrower side of the picture.
  scene.camera.fovDegrees = 30.0f;
  // Half of fovDegrees in radians, so the two must change together.
  const double halfV = 15.0 * 3.14159265358979323846 / 180.0;
  // A sphere of radius 1 fills the half angle whose sine is 1 / distance. For an aspect of 1 or
  // more, half is 15 degrees and the distance 1 / (0.9 x 0.2588), about 4.29.
  const double half = std::min(halfV, std::atan(std::tan(halfV) * aspect));
  scene.camera.position = Point3(0, -static_cast<float>(1.0 / (0.9 * std::sin(half))), 0);
  scene.camera.target = Point3(0, 0, 0);
  scene.camera.up = Point3(0, 0, 1);
  // Makes PreviewShadeContext report the material editor and a node id of -1, for which
  // GetRenderInstance returns null.
  scene.mtlEditor = true;
  return scene;
}

}  // namespace velquin::render

// The shading context's answers: frames, view-dependent vectors and what a
// request leaves out.
#include <gtest/gtest.h>

#include <cmath>

#include "TestScenes.h"
#include "raster/Render.h"
#include "raster/ShadeContext.h"
#include "scene/Shapes.h"
#include "scene/Transform.h"

namespace velquin::render {
namespace {

using fixtures::FlatMesh;
using fixtures::ProbeMap;
using fixtures::SmallOptions;

void ExpectNear(const Point3& a, const Point3& b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// A one-object scene whose context is placed on face 0 at its centroid.
struct OneSample {
  Scene scene;
  ShadingRequest request = ShadingRequest::All();
  float ior = 1.5f;

  template <class Fn>
  void Check(Fn&& fn) {
    PreparedScene prepared(scene, request);
    PreviewShadeContext sc(prepared, ior);
    sc.Set(0, 0, Point3(1.0f / 3, 1.0f / 3, 1.0f / 3));
    fn(sc);
  }
};

// A triangle in the plane through `centre` facing `normal` (object space).
SceneObject Facing(const Point3& centre, const Point3& u, const Point3& v) {
  return FlatMesh({centre - u - v, centre + u * 2 - v, centre - u + v * 2}, {{0, 1, 2}});
}

TEST(ShadeContext, VectorsGoToWorldAndObjectWithoutScaling) {
  struct Row {
    const char* name;
    Matrix3 worldFromObject;
    Point3 normalObject;  // the triangle's normal in object space
  };
  const Row rows[] = {
      {"identity", Matrix3(), {0, -1, 0}},
      {"turned about z", RotationMatrix(2, 90.0f), {-1, 0, 0}},
      {"scaled and turned", ScaleMatrix(Point3(3, 0.5f, 2)) * RotationMatrix(2, 90.0f), {-1, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OneSample s;
    // Camera on -y looking along +y, z up: camera x = world x, camera y = world z.
    s.scene.camera.position = Point3(0, -10, 0);
    s.scene.camera.target = Point3(0, 0, 0);
    s.scene.camera.up = Point3(0, 0, 1);
    // The object's triangle faces world -y (towards the camera).
    const Matrix3 objectFromWorld = Inverse(row.worldFromObject);
    const Point3 u = objectFromWorld.VectorTransform(Point3(1, 0, 0));
    const Point3 v = objectFromWorld.VectorTransform(Point3(0, 0, 1));
    SceneObject tri = Facing(Point3(), u, v);
    tri.worldFromObject = row.worldFromObject;
    s.scene.objects.push_back(tri);
    s.Check([&](PreviewShadeContext& sc) {
      const Point3 n = sc.Normal();
      ExpectNear(n, Point3(0, 0, 1), 1e-5f);
      ExpectNear(sc.VectorToNoScale(n, REF_CAMERA), n, 0);
      ExpectNear(sc.VectorToNoScale(n, REF_WORLD), Point3(0, -1, 0), 1e-5f);
      const Point3 o = sc.VectorToNoScale(n, REF_OBJECT);
      ExpectNear(o, row.normalObject, 1e-5f);
      EXPECT_NEAR(o.Length(), 1.0f, 1e-5f);  // no scaling on the way
    });
  }
}

TEST(ShadeContext, ReflectAndRefractFollowTheViewAndTheNormal) {
  struct Row {
    const char* name;
    float ior;
  };
  for (const Row& row : {Row{"glass", 1.5f}, Row{"water", 1.33f}, Row{"none", 1.0f}}) {
    SCOPED_TRACE(row.name);
    OneSample s;
    s.scene.camera = fixtures::FrontCamera();
    // Tilted 30 degrees about x, off to the side: an oblique view.
    SceneObject tri = Facing(Point3(2, 1, 0), Point3(1, 0, 0), Point3(0, 1, 0));
    tri.worldFromObject = RotationMatrix(0, 30.0f);
    s.scene.objects.push_back(tri);
    s.ior = row.ior;
    s.Check([&](PreviewShadeContext& sc) {
      EXPECT_EQ(sc.GetIOR(), row.ior);
      const Point3 v = sc.PointCamera().Normalize();
      const Point3 n = sc.Normal();
      ASSERT_LT(DotProd(n, v), 0.0f);  // the normal faces the viewer
      const Point3 r = sc.ReflectVector();
      EXPECT_NEAR(r.Length(), 1.0f, 1e-5f);
      EXPECT_NEAR(DotProd(r, n), -DotProd(v, n), 1e-5f);
      ExpectNear(CrossProd(CrossProd(v, n), n).Normalize(), CrossProd(CrossProd(r, n), n).Normalize(), 1e-4f);
      const Point3 t = sc.RefractVector(sc.GetIOR());
      EXPECT_NEAR(t.Length(), 1.0f, 1e-5f);
      // Snell: sin(out) = sin(in) / ior, on the far side of the surface.
      const float sinIn = CrossProd(v, n).Length(), sinOut = CrossProd(t, n).Length();
      EXPECT_NEAR(sinOut, sinIn / row.ior, 1e-5f);
      EXPECT_LT(DotProd(t, n), 0.0f);
    });
  }
}

TEST(ShadeContext, BackFacesTurnTheNormalTowardsTheViewer) {
  OneSample s;
  s.scene.camera = fixtures::FrontCamera();
  s.scene.objects.push_back(FlatMesh({{-1, -1, 0}, {-1, 2, 0}, {2, -1, 0}}, {{0, 1, 2}}));  // faces -z
  s.Check([&](PreviewShadeContext& sc) {
    EXPECT_TRUE(sc.BackFace());
    ExpectNear(sc.Normal(), Point3(0, 0, 1), 1e-6f);
  });
}

TEST(ShadeContext, TheCameraSeesTheBackOfAFaceWhoseNormalPointsAway) {
  // The face's normal from its winding in object space, carried into camera
  // space as a normal: a mirroring transform keeps the outside outside.
  // Flat and smooth shading normals then always face the viewer.
  struct Row {
    const char* name;
    Matrix3 worldFromObject;
  };
  const Row rows[] = {
      {"identity", Matrix3()},
      {"turned", RotationMatrix(1, 150.0f)},
      {"mirrored", ScaleMatrix(Point3(-1, 1, 1))},
      {"mirrored and turned", ScaleMatrix(Point3(1, 1, -2)) * RotationMatrix(0, 40.0f)},
  };
  for (const Row& row : rows) {
    for (bool flipped : {false, true}) {
      SCOPED_TRACE(::testing::Message() << row.name << (flipped ? ", wound the other way" : ""));
      OneSample s;
      s.scene.camera = fixtures::FrontCamera();
      SceneObject tri = FlatMesh({{-1, -1, 0}, {2, -1, 0}, {-1, 2, 0}}, {flipped ? FaceIndices{0, 2, 1} : FaceIndices{0, 1, 2}});
      tri.worldFromObject = row.worldFromObject;
      s.scene.objects.push_back(tri);
      const Mesh& mesh = tri.mesh;
      const Face& f = mesh.faces[0];
      const Point3 a = mesh.verts[f.v[0]], b = mesh.verts[f.v[1]], c = mesh.verts[f.v[2]];
      const Matrix3 cameraFromObject = row.worldFromObject * s.scene.camera.CameraFromWorld();
      const Point3 nCamera = NormalMatrix(cameraFromObject).VectorTransform(CrossProd(b - a, c - a));
      const bool expected = DotProd(nCamera, cameraFromObject.PointTransform(a)) > 0.0f;
      for (ULONG flags : {ULONG{0}, ULONG{MTLREQ_PHONG}}) {
        s.request.flags = flags;
        s.Check([&](PreviewShadeContext& sc) {
          EXPECT_EQ(sc.BackFace(), expected);
          EXPECT_LT(DotProd(sc.Normal(), sc.PointCamera()), 0.0f);
        });
      }
    }
  }
}

TEST(ShadeContext, WhatTheRequestLeavesOutAnswersWithDefaults) {
  OneSample s;
  s.scene.camera = fixtures::FrontCamera();
  SceneObject sphere = MakeSphere("s", 1, 8, 4);
  s.scene.objects.push_back(sphere);
  s.request.flags = 0;
  s.request.mapChannels = {2};
  s.Check([&](PreviewShadeContext& sc) {
    EXPECT_EQ(sc.UVW(1), Point3());      // not requested
    EXPECT_NE(sc.UVW(2), Point3());      // requested and present
    EXPECT_EQ(sc.UVW(7), Point3());      // requested elsewhere, absent here
    EXPECT_EQ(sc.UVW(-1), Point3());
    EXPECT_EQ(sc.UVW(100), Point3());
    EXPECT_EQ(sc.PObjRelBox(), Point3());  // no MTLREQ_XYZ
  });
  // Without MTLREQ_PHONG the normal is the flat face normal.
  PreparedScene flat(s.scene, s.request), smooth(s.scene, ShadingRequest::All());
  PreviewShadeContext a(flat, 1.5f), b(smooth, 1.5f);
  a.Set(0, 9, Point3(0.8f, 0.1f, 0.1f));
  b.Set(0, 9, Point3(0.8f, 0.1f, 0.1f));
  EXPECT_GT((a.Normal() - b.Normal()).Length(), 1e-3f);
}

// Everything a context answers for one sample, in one record.
struct Answers {
  Point3 normal, reflect, refract, box, pointCamera, uvw[3];
  bool backFace;
  bool operator==(const Answers& o) const {
    return normal == o.normal && reflect == o.reflect && refract == o.refract && box == o.box &&
           pointCamera == o.pointCamera && uvw[0] == o.uvw[0] && uvw[1] == o.uvw[1] && uvw[2] == o.uvw[2] &&
           backFace == o.backFace;
  }
};

Answers Ask(PreviewShadeContext& sc, bool uvwFirst) {
  Answers a;
  // The order of the queries must not matter either.
  if (uvwFirst) {
    for (int c = 2; c >= 0; --c) a.uvw[c] = sc.UVW(c);
  }
  a.refract = sc.RefractVector(1.5f);
  a.normal = sc.Normal();
  a.reflect = sc.ReflectVector();
  a.box = sc.PObjRelBox();
  a.pointCamera = sc.PointCamera();
  a.backFace = sc.BackFace();
  if (!uvwFirst) {
    for (int c = 0; c < 3; ++c) a.uvw[c] = sc.UVW(c);
  }
  return a;
}

TEST(ShadeContext, AnswersDoNotCarryOverFromTheSampleBefore) {
  // One context walks samples over faces and objects, back and forth; each
  // answer must be bit for bit what a fresh context gives for that sample.
  Scene scene;
  scene.camera = fixtures::FrontCamera();
  scene.objects.push_back(MakeSphere("near", 1, 8, 4));
  SceneObject other = MakeSphere("other", 2, 6, 3);
  other.worldFromObject = ScaleMatrix(Point3(1, 2, 1)) * RotationMatrix(0, 30.0f);
  scene.objects.push_back(other);
  PreparedScene prepared(scene, ShadingRequest::All());
  struct Row {
    int object, face;
    Point3 bary;
  };
  const Row rows[] = {
      {0, 3, {0.2f, 0.3f, 0.5f}}, {0, 3, {0.6f, 0.2f, 0.2f}}, {0, 9, {0.6f, 0.2f, 0.2f}}, {1, 9, {0.6f, 0.2f, 0.2f}},
      {1, 0, {0.1f, 0.1f, 0.8f}}, {0, 0, {0.1f, 0.1f, 0.8f}}, {0, 3, {0.2f, 0.3f, 0.5f}}, {0, 40, {1, 0, 0}},
  };
  PreviewShadeContext walker(prepared, 1.5f);
  for (int pass = 0; pass < 2; ++pass) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << "pass " << pass << " object " << row.object << " face " << row.face);
      walker.Set(row.object, row.face, row.bary);
      PreviewShadeContext fresh(prepared, 1.5f);
      fresh.Set(row.object, row.face, row.bary);
      EXPECT_TRUE(Ask(walker, pass == 1) == Ask(fresh, pass == 0));
      EXPECT_EQ(walker.NodeID(), row.object);
      EXPECT_EQ(walker.FaceNumber(), row.face);
      EXPECT_EQ(walker.BarycentricCoords(), row.bary);
    }
  }
}

TEST(ShadeContext, MissingMapChannelsAreListedPerObject) {
  Scene scene;
  scene.objects.push_back(MakeSphere("ball", 1, 8, 4));  // channels 0, 1, 2
  ShadingRequest req;
  req.mapChannels = {1, 3};
  EXPECT_EQ(MissingMapChannels(scene, req), std::vector<std::string>{"ball: no mapping channel 3"});
}

}  // namespace
}  // namespace velquin::render

// The evaluation core rendered natively through the preview's renderer, on
// every core (the ThreadSanitizer build runs this too).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "TestScenes.h"
#include "CoreMap.h"
#include "scene/Shapes.h"

namespace velquin::render {
namespace {

Scene FacingQuad() {
  Scene scene;
  scene.camera = fixtures::FrontCamera();
  scene.objects.push_back(fixtures::FlatMesh({{-9, -9, 0}, {9, -9, 0}, {9, 9, 0}, {-9, 9, 0}}, {{0, 1, 2}, {0, 2, 3}}));
  return scene;
}

TEST(CoreRender, CameraFacingQuadEncodesItsNormalExactly) {
  struct Row {
    bool fullRange;
    AColor expected;
  };
  for (const Row& row : {Row{false, AColor(0.5f, 0.5f, 1.0f, 1.0f)}, Row{true, AColor(0.5f, 0.5f, 1.0f, 1.0f)}}) {
    SCOPED_TRACE(row.fullRange);
    CoreMap map;
    map.settings.infoType = velquin::Normal;
    map.settings.coordSys = velquin::Camera;
    map.settings.useFullCameraNormalRange = row.fullRange;
    RenderOptions opt = fixtures::SmallOptions(24, 16);
    opt.request = map.Request();
    const Image img = Render(FacingQuad(), map, opt);
    for (const AColor& c : img.pixels) ASSERT_EQ(c, row.expected);
  }
}

TEST(CoreRender, RequestsFollowTheSettings) {
  struct Row {
    int infoType, uvwChannel;
    ULONG flags;
    std::vector<int> channels;
  };
  const Row rows[] = {
      {velquin::UvwCoords, 1, MTLREQ_UV, {1}},
      {velquin::UvwCoords, 0, MTLREQ_UV2, {0}},
      {velquin::UvwCoords, 5, 0, {5}},
      {velquin::Normal, 1, 0x408440, {}},
      {velquin::VertexData, 1, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.infoType << " channel " << row.uvwChannel);
    CoreMap map;
    map.settings.infoType = row.infoType;
    map.settings.uvwChannel = row.uvwChannel;
    const ShadingRequest req = map.Request();
    EXPECT_EQ(req.flags, row.flags);
    EXPECT_EQ(req.mapChannels, row.channels);
  }
}

TEST(CoreRender, RepeatOfAConstantOneIsUniform) {
  // UVW of exactly 1.0 at every corner: Repeat maps each pixel the same way
  // (no pixel may fall to the other side of the wrap), on a quad, on a fan
  // of thin triangles and on a ground plane cut by the clip planes.
  Scene ground;
  ground.objects.push_back(MakeGrid("ground", 400, 400, 9, 7));
  ground.camera.position = Point3(0, 0, 1);
  ground.camera.target = Point3(0, 10, 1);
  ground.camera.up = Point3(0, 0, 1);
  ground.camera.fovDegrees = 90;
  Scene fan;
  fan.camera = fixtures::FrontCamera();
  fan.objects.push_back(fixtures::FlatMesh({{0, 0, 0}, {9, 0.2f, 0}, {8, 3, 0}, {-1, 9, 0}, {-9, -0.5f, 0}, {0.3f, -9, 0}},
                                           {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 1}}));
  for (Scene scene : {FacingQuad(), fan, ground}) {
    for (SceneObject& obj : scene.objects) {
      MapChannel one;
      one.tverts = {{1, 1, 1}};
      one.tfaces.assign(static_cast<size_t>(obj.mesh.numFaces), {0, 0, 0});
      obj.maps[1] = one;
    }
    CoreMap map;
    map.settings.infoType = velquin::UvwCoords;
    map.settings.uvwChannel = 1;
    map.settings.wrapMode = velquin::Repeat;
    RenderOptions opt = fixtures::SmallOptions(120, 90, 4);
    opt.request = map.Request();
    const Image img = Render(scene, map, opt);
    AColor first(0, 0, 0, 0);
    for (const AColor& c : img.pixels) {
      if (c.a == 0.0f) continue;
      if (first.a == 0.0f) first = c;
      ASSERT_EQ(c, first);
    }
    EXPECT_NE(first.a, 0.0f);
  }
}

}  // namespace
}  // namespace velquin::render

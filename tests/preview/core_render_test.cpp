// The evaluation core rendered natively through the preview's renderer, on
// every core (the ThreadSanitizer build runs this too).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "TestScenes.h"
#include "render/CoreMap.h"
#include "render/Shapes.h"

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

TEST(CoreRender, EveryInfoTypeRendersTheSameOnOneThreadAndOnAllCores) {
  const Scene scene = DefaultScene(4.0f / 3.0f);
  const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  for (int info = 0; info < 8; ++info) {
    SCOPED_TRACE(info);
    CoreMap map;
    map.settings.infoType = info;
    map.settings.coordSys = info % 3;
    map.settings.dataChannel = 0;
    RenderOptions opt = fixtures::SmallOptions(160, 120, 1);
    opt.request = map.Request();
    const Image one = Render(scene, map, opt);
    opt.threads = cores;
    const Image all = Render(scene, map, opt);
    EXPECT_EQ(std::memcmp(one.pixels.data(), all.pixels.data(), one.pixels.size() * sizeof(AColor)), 0);
  }
}

}  // namespace
}  // namespace velquin::render

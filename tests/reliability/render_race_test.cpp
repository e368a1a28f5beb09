// The preview renderer on every core, with the core evaluating the map: the
// image must not depend on the thread count, and under ThreadSanitizer the
// render threads must share nothing but what they only read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <thread>

#include "core/Evaluate.h"
#include "raster/Render.h"
#include "scene/Shapes.h"

namespace {

// Adapts the core evaluator to the renderer. The settings are filled in before Render starts and
// stay unchanged while it runs, since several render threads may be inside Eval on the same
// object.
struct CoreMap : velquin::render::MapEvaluator {
  velquin::EvalSettings settings;
  AColor Eval(ShadeContext& sc) override { return velquin::EvalColor(settings, sc); }
};

// Compares bytes, not float values: 0.0 and -0.0 count as different, while NaNs with equal bits
// match. The size checks come first, so images of different dimensions never reach memcmp.
bool sameBits(const velquin::render::Image& a, const velquin::render::Image& b) {
  return a.width == b.width && a.height == b.height &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(AColor)) == 0;
}

TEST(RenderRace, AllCoresGiveTheOneThreadImage) {
  const velquin::render::Scene scene = velquin::render::DefaultScene(4.0f / 3.0f);
  // hardware_concurrency may return 0 when the count is unknown; the floor of 2 keeps the second
  // render multi-threaded, so 0 or 1 becomes 2 and 16 stays 16.
  const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  using velquin::render::BackFaceMode;
  struct Row { int infoType; int coordSys; int wrapMode; BackFaceMode backFaces; };
  const Row rows[] = {{velquin::Normal, velquin::World, 2, BackFaceMode::Keep},
                      {velquin::Normal, velquin::Camera, 2, BackFaceMode::Flip},
                      {velquin::VertexData, 0, velquin::Repeat, BackFaceMode::Keep},
                      {velquin::UvwCoords, 0, velquin::Clamp, BackFaceMode::Cull},
                      {velquin::RefractVector, velquin::Object, 2, BackFaceMode::Flip}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "infoType " << row.infoType << ", back faces " << static_cast<int>(row.backFaces));
    CoreMap map;
    map.settings.infoType = row.infoType;
    map.settings.coordSys = row.coordSys;
    map.settings.wrapMode = row.wrapMode;
    map.settings.dataChannel = 0;
    velquin::render::RenderOptions options;
    options.width = 160;
    options.height = 120;
    options.samples = 2;
    options.threads = 1;
    options.backFaces = row.backFaces;
    const velquin::render::Image one = velquin::render::Render(scene, map, options);
    // Everything else in options that shapes the image stays as it was for the reference render.
    options.threads = cores;
    // Progress reaches the calling thread while the workers run.
    std::vector<double> progress;
    // The push_back takes no lock, so it depends on the callback running on the calling thread
    // alone.
    options.progress = [&progress](double f) { progress.push_back(f); };
    const velquin::render::Image all = velquin::render::Render(scene, map, options);
    EXPECT_TRUE(sameBits(one, all)) << cores << " threads";
    // Equal neighbours pass: 0.5, 0.5 is sorted, 0.5, 0.25 is not.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    for (double f : progress) EXPECT_TRUE(f >= 0.0 && f <= 1.0) << f;
  }
}

}  // namespace

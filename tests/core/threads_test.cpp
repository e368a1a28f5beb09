// Several threads evaluating one settings record at once get what one
// thread gets.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TestUtil.h"
#include "core/Evaluate.h"

namespace {

using velquin_test::bitsOf;

// A context whose answers depend only on the sample index, so every thread
// can replay the same samples.
class SampleContext : public ShadeContext {
 public:
  // The context is built from the sample number alone and holds no other state, so two threads
  // that reach the same sample get identical inputs.
  explicit SampleContext(int sample) : i_(sample) {}
  int FaceNumber() override { return i_ * 7919; }
  Point3 BarycentricCoords() override { return {0.001f * i_, 0.5f, 1.0f - 0.001f * i_}; }
  // The first coordinate runs from -50 at sample 0 to about 319.6 at sample 999, so both signs
  // occur. The second depends only on the channel.
  Point3 UVW(int channel) override { return {0.37f * i_ - 50.0f, 0.11f * channel, -0.73f * i_}; }
  Point3 Normal() override { return {0.01f * i_, -0.5f, 0.25f}; }
  Point3 ReflectVector() override { return {-0.5f, 0.02f * i_, 0.75f}; }
  float GetIOR() override { return 1.0f + 0.001f * i_; }
  Point3 RefractVector(float ior) override { return {ior - 1.0f, 0.3f, -0.6f}; }
  Point3 PObjRelBox() override { return {-1.0f + 0.002f * i_, 0.0f, 0.5f}; }
  // The factor is 1 for frame value 0, 1.5 for 1 and 2 for 2, so a conversion to the wrong frame
  // changes the result.
  Point3 VectorToNoScale(const Point3& v, RefFrame to) override { return v * (1.0f + 0.5f * to); }

 private:
  int i_;
};

constexpr int kSamples = 1000;

// Gives five words per sample: four colour channels, then the mono value. Comparing bits instead
// of floats tells -0 from +0 and lets equal NaN patterns match.
std::vector<std::uint32_t> evaluateAll(const velquin::EvalSettings& s) {
  std::vector<std::uint32_t> out;
  out.reserve(kSamples * 5);
  for (int i = 0; i < kSamples; ++i) {
    SampleContext sc(i);
    const AColor c = velquin::EvalColor(s, sc);
    out.push_back(bitsOf(c.r));
    out.push_back(bitsOf(c.g));
    out.push_back(bitsOf(c.b));
    out.push_back(bitsOf(c.a));
    out.push_back(bitsOf(velquin::EvalMono(s, sc)));
  }
  return out;
}

TEST(Threads, ConcurrentEvaluationMatchesOneThread) {
  for (int infoType = 0; infoType <= 6; ++infoType) {
    SCOPED_TRACE(testing::Message() << "infoType " << infoType);
    velquin::EvalSettings s;
    s.infoType = infoType;
    s.coordSys = infoType % 3;
    s.uvwChannel = 4;
    const std::vector<std::uint32_t> reference = evaluateAll(s);

    constexpr int kThreads = 8;
    // All slots exist before the first thread starts, so the outer vector does not reallocate and
    // each thread assigns only its own element.
    std::vector<std::vector<std::uint32_t>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&s, &results, t] { results[t] = evaluateAll(s); });
    }
    // The threads hold references to the settings and the results, so they must all be joined
    // before the results are read and before either goes out of scope.
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], reference) << "thread " << t;
  }
}

}  // namespace

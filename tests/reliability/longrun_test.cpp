// Ten thousand textures created, cloned, saved, loaded and deleted in one
// process leave no live host object, no host-heap block and no growth of
// the heap (LeakSanitizer checks the rest at exit in the sanitizer build).
#include <gtest/gtest.h>

#include "VelquinOracle.h"
#include "hostsdk/ioapi.h"
#include "support/HeapUsage.h"
#include "support/Subject.h"

namespace {

void oneCycle(int i) {
  Texmap* tex = velquin_test::newSubject();
  tex->GetParamBlock(0)->SetValue(velquin_test::kInfoType, 0, i % 8);
  tex->GetParamBlock(0)->SetValue(velquin_test::kUvwChannel, 0, i % 100);
  tex->SetName(L"cycle " + std::to_wstring(i));
  Interval valid = FOREVER;
  tex->Update(0, valid);

  RemapDir* remap = NewRemapDir();
  RefTargetHandle copy = remap->CloneRef(tex);
  remap->DeleteThis();

  std::vector<unsigned char> bytes;
  EXPECT_EQ(SaveScene(copy, bytes), IO_OK);
  IOResult result = IO_ERROR;
  ReferenceTarget* loaded = LoadScene(bytes.data(), bytes.size(), result);
  EXPECT_EQ(result, IO_OK);
  // A damaged copy fails to load and must leave nothing behind either.
  bytes.resize(bytes.size() / 2);
  EXPECT_EQ(LoadScene(bytes.data(), bytes.size(), result), nullptr);
  if (i % 16 == 0) tex->Reset();

  if (loaded) loaded->DeleteThis();
  copy->DeleteThis();
  tex->DeleteThis();
}

TEST(LongRun, TenThousandCyclesLeaveNothingBehind) {
  velquin_test::prepareSubject();
  // Warm-up: lazily built host state (class directory, descriptor caches)
  // settles before the baseline is taken.
  for (int i = 0; i < 100; ++i) oneCycle(i);
  const long objects = Animatable::LiveObjects();
  const long blocks = HostHeapOperators::LiveBlocks();
  const long long heap = velquin_test::heapBytesInUse();

  for (int i = 100; i < 10000; ++i) {
    oneCycle(i);
    if (Animatable::LiveObjects() != objects || HostHeapOperators::LiveBlocks() != blocks) {
      FAIL() << "after cycle " << i << ": " << Animatable::LiveObjects() - objects << " objects and "
             << HostHeapOperators::LiveBlocks() - blocks << " host-heap blocks more";
    }
  }
  EXPECT_EQ(Animatable::LiveObjects(), objects);
  EXPECT_EQ(HostHeapOperators::LiveBlocks(), blocks);
  // 9,900 cycles: any per-cycle leak of one small block exceeds the slack.
  const long long growth = velquin_test::heapBytesInUse() - heap;
  RecordProperty("heap_growth_bytes", std::to_string(growth));
  EXPECT_LT(growth, 16 * 1024) << "heap grew by " << growth << " bytes";
}

}  // namespace

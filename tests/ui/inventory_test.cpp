// The module holds exactly its resources, each once, in language 1033.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "resource.h"
#include "resource_module.h"

namespace velquin_test {

void PrintTo(const ResourceKey& k, std::ostream* os) {
  *os << "{type " << k.type << ", id " << k.id << ", language " << k.language << "}";
}

namespace {

TEST(ResourceInventory, IsExactlyTheModulesResourcesInEnglishUnitedStates) {
  std::vector<ResourceKey> actual = allResources();
  std::sort(actual.begin(), actual.end());
  // String ids 1..15 live in string block 1, 16..28 in block 2.
  std::vector<ResourceKey> expected = {
      {2, IDB_LOGO, kLangEnUs},                  // bitmap
      {5, IDD_PANEL, kLangEnUs},                 // dialogs
      {5, IDD_ABOUT, kLangEnUs},
      {6, 1, kLangEnUs},                         // string blocks
      {6, 2, kLangEnUs},
      {16, 1, kLangEnUs},                        // version block
      {24, 2, kLangEnUs},                        // manifest
      {RT_VELQUIN_DLGINIT, IDD_PANEL, kLangEnUs},
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace velquin_test

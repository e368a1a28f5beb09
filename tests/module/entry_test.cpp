// The module's entry points, their ordinals, and the class identity that the
// host reads from the class descriptor.
#include <gtest/gtest.h>

#include "hostsdk/plugapi.h"
#include "VelquinModule.h"
#include "module_fixture.h"

namespace velquin_test {
namespace {

FARPROC entryByName(const char* name) { return GetProcAddress(velquinModule().Handle(), name); }
// MAKEINTRESOURCEA packs the number into the pointer argument, which GetProcAddress then takes as
// an ordinal and not as the address of a name.
FARPROC entryByOrdinal(int ordinal) {
  return GetProcAddress(velquinModule().Handle(), MAKEINTRESOURCEA(ordinal));
}
// Fn has to match the signature of the named export, since the casts check nothing. A missing
// export gives a null pointer, and callers here call the result directly.
template <class Fn>
Fn entry(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(entryByName(name)));
}

TEST(EntryPoints, AreExportedByNameWithTheirOrdinals) {
  struct Row {
    const char* name;
    int ordinal;
  };
  const Row rows[] = {
      {"LibDescription", 1}, {"LibNumberClasses", 2}, {"LibClassDesc", 3}, {"LibVersion", 4}, {"CanAutoDefer", 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FARPROC byName = entryByName(row.name);
    ASSERT_NE(byName, nullptr);
    // Equal addresses show that name and ordinal lead to the same function, so a host that binds
    // either way gets the same entry point.
    EXPECT_EQ(byName, entryByOrdinal(row.ordinal));
  }
  // The ordinals must stop at 5; a further export given ordinal 6 would fail here.
  EXPECT_EQ(entryByOrdinal(6), nullptr);
}

TEST(EntryPoints, AnswerWhatTheHostAsks) {
  EXPECT_EQ(entry<LibNumberClassesFn>("LibNumberClasses")(), 1);
  EXPECT_EQ(entry<LibVersionFn>("LibVersion")(), 0x65904000u);
  EXPECT_EQ(entry<CanAutoDeferFn>("CanAutoDefer")(), 1u);
  EXPECT_STREQ(entry<LibDescriptionFn>("LibDescription")(),
               L"Shade the surface according to various surface properties.");
}

TEST(EntryPoints, LibClassDescGivesTheOneDescriptorForIndexZeroOnly) {
  auto libClassDesc = entry<LibClassDescFn>("LibClassDesc");
  ClassDesc* first = libClassDesc(0);
  ASSERT_NE(first, nullptr);
  // A second request must give the same object, not a fresh descriptor, because other tests
  // compare descriptors by address.
  EXPECT_EQ(libClassDesc(0), first);
  for (int index : {1, -1, 2}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(libClassDesc(index), nullptr);
  }
}

TEST(EntryPoints, TheLoaderAcceptsTheModule) {
  PluginModule& module = velquinModule();
  EXPECT_EQ(module.Version(), HOST_SDK_VERSION);
  EXPECT_EQ(module.NumClasses(), 1);
  // Both lookups, by superclass with class ID and by name, must end at the very descriptor that
  // velquinDesc() returns.
  EXPECT_EQ(module.FindClass(TEXMAP_CLASS_ID, kVelquinClassID), &velquinDesc());
  EXPECT_EQ(module.FindClass(L"Velquin"), &velquinDesc());
}

TEST(ClassIdentity, IsTheTextureMapVelquin) {
  ClassDesc2& cd = velquinDesc();
  EXPECT_EQ(cd.IsPublic(), 1);
  // Each name is compared before the next call, which matters because ClassName() returns a buffer
  // that a later string load overwrites.
  EXPECT_STREQ(cd.ClassName(), L"Velquin");
  EXPECT_STREQ(cd.NonLocalizedClassName(), L"Velquin");
  EXPECT_STREQ(cd.InternalName(), L"Velquin");
  EXPECT_EQ(cd.SuperClassID(), 0xC10u);
  EXPECT_EQ(cd.ClassID(), kVelquinClassID);
  EXPECT_EQ(cd.ClassID().PartA(), 0x2b3d38d2u);
  EXPECT_EQ(cd.ClassID().PartB(), 0x5cd7152fu);
  EXPECT_STREQ(cd.Category(), TEXMAP_CAT_3D);
  EXPECT_EQ(cd.HInstance(), velquinModule().Handle());
}

// The order of the two calls is the point. ClassName() fills the buffer with "Velquin", then
// LibDescription loads its own text into the same buffer, so the earlier pointer now reads as the
// description. Code that needs both texts has to copy the first before asking for the second.
TEST(ClassIdentity, ClassNameAndDescriptionShareTheLoadersBuffer) {
  ClassDesc2& cd = velquinDesc();
  const MCHAR* name = cd.ClassName();
  const MCHAR* description = entry<LibDescriptionFn>("LibDescription")();
  EXPECT_EQ(name, description);
  EXPECT_STREQ(name, L"Shade the surface according to various surface properties.");
}

}  // namespace
}  // namespace velquin_test

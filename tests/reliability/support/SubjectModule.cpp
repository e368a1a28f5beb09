// In the Windows build the subject is Velquin.dlt's texture, loaded once
// per process from beside the test program through the host's loader.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "VelquinModule.h"
#include "support/Subject.h"

namespace reltest {

namespace {

constexpr Class_ID kVelquinClassID(0x2b3d38d2, 0x5cd7152f);

ClassDesc& velquinClass() {
  ClassDesc* cd = velquin_test::velquinModule().FindClass(TEXMAP_CLASS_ID, kVelquinClassID);
  if (!cd) {
    std::fwprintf(stderr, L"Velquin.dlt has no texture class (0x2b3d38d2, 0x5cd7152f)\n");
    std::abort();
  }
  return *cd;
}

}  // namespace

void PrepareSubject() { (void)velquinClass(); }

Texmap* NewSubject() {
  // Create hands out the object as its first base, Animatable.
  return dynamic_cast<Texmap*>(static_cast<Animatable*>(velquinClass().Create(FALSE)));
}

bool IsSubject(Animatable* obj) {
  return obj && obj->SuperClassID() == TEXMAP_CLASS_ID && obj->ClassID() == kVelquinClassID &&
         dynamic_cast<Texmap*>(obj) != nullptr;
}

const MCHAR* SubjectInterfaceName() { return L"IVelquin"; }

}  // namespace reltest

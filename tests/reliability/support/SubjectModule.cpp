// In the Windows build the subject is Velquin.dlt's texture, loaded once
// per process from beside the test program through the host's loader.
#include <cstdio>
#include <cstdlib>

#include "VelquinModule.h"
#include "support/Subject.h"

namespace velquin_test {

ClassDesc& subjectClass() {
  static ClassDesc* const desc = [] {
    ClassDesc* cd = velquin_test::velquinModule().FindClass(TEXMAP_CLASS_ID, velquin_test::kVelquinClassID);
    if (!cd) {
      std::fwprintf(stderr, L"Velquin.dlt has no texture class (0x2b3d38d2, 0x5cd7152f)\n");
      std::abort();
    }
    return cd;
  }();
  return *desc;
}

}  // namespace velquin_test

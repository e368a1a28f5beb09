// Natively the subject is the texture library's class descriptor, put into
// the host's class directory so that scene loading can make textures.
#include "plugin/VelquinClassDesc.h"
#include "support/Subject.h"

namespace velquin_test {

ClassDesc& subjectClass() {
  static ClassDesc* const desc = [] {
    ClassDesc* cd = GetVelquinDesc();
    ClassDirectory::Instance().Add(cd);
    return cd;
  }();
  return *desc;
}

}  // namespace velquin_test

// Natively the class is the texture library's own descriptor, put into the
// host's class directory once, as the plug-in loader does for a module.
#include "VelquinClass.h"
#include "plugin/VelquinClassDesc.h"

namespace velquin_test {

ClassDesc2& velquinDesc() {
  static ClassDesc2* const desc = [] {
    ClassDesc2* cd = GetVelquinDesc();
    ClassDirectory::Instance().Add(cd);
    return cd;
  }();
  return *desc;
}

}  // namespace velquin_test

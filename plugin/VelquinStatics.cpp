// The module's static objects, all in this one file because C++ orders the
// construction of statics only within a translation unit: the descriptors
// below refer to the class descriptor, so it must exist first. Destruction
// runs in the reverse order at unload. The rollup's dialog procedure is the
// user interface's static object (UiHooks.h); it needs no construction work.
#include "params/VelquinAccessor.h"
#include "params/VelquinInterfaceDesc.h"
#include "params/VelquinParamBlockDesc.h"
#include "plugin/UiHooks.h"
#include "plugin/VelquinClassDesc.h"

namespace {

VelquinClassDesc velquinDesc;
VelquinAccessor velquinAccessor;
VelquinParamBlockDesc velquinParamBlockDesc(&velquinDesc, &velquinAccessor, GetVelquinDlgProc());
VelquinInterfaceDesc velquinInterfaceDesc(&velquinDesc);

}  // namespace

VelquinClassDesc* GetVelquinDesc() { return &velquinDesc; }

// The module's static objects, all in this one file because C++ orders the
// construction of statics only within a translation unit: the descriptors
// below refer to the class descriptor, so it must exist first. Destruction
// runs in the reverse order at unload.
#include "plugin/VelquinStatics.h"

#include "params/VelquinAccessor.h"
#include "params/VelquinInterfaceDesc.h"
#include "plugin/VelquinClassDesc.h"
#include "ui/VelquinDlgProc.h"

namespace {

VelquinClassDesc velquinDesc;
VelquinAccessor velquinAccessor;
VelquinDlgProc velquinDlgProc;
VelquinParamBlockDesc velquinParamBlockDesc(&velquinDesc, &velquinAccessor, &velquinDlgProc);
VelquinInterfaceDesc velquinInterfaceDesc(&velquinDesc);

}  // namespace

VelquinClassDesc* GetVelquinDesc() { return &velquinDesc; }

VelquinParamBlockDesc* GetVelquinParamBlockDesc() { return &velquinParamBlockDesc; }

VelquinInterfaceDesc* GetVelquinInterfaceDesc() { return &velquinInterfaceDesc; }

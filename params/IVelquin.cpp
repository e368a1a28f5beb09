#include "params/IVelquin.h"

#include "params/VelquinInterfaceDesc.h"

namespace {

// The integer of a setter's first argument, whatever its type. A call
// without a parameter list is treated like one with an empty list.
int firstArgument(FPParams* p) {
  if (p == nullptr || p->Count() == 0) throw OutOfRangeException(HOST_ARRAY_INDEX_MESSAGE);
  return (*p)[0].i;
}

}  // namespace

BaseInterface* IVelquin::GetInterface(Interface_ID id) {
  if (id == VELQUIN_INTERFACE) return this;
  return FPMixinInterface::GetInterface(id);
}

FPInterfaceDesc* IVelquin::GetDesc() { return GetVelquinInterfaceDesc(); }

FPStatus IVelquin::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) {
  switch (fid) {
    case kGetInfoType: result.Load(TYPE_ENUM, GetInfoType()); return FPS_OK;
    case kSetInfoType: SetInfoType(firstArgument(p));         return FPS_OK;
    case kGetWrapMode: result.Load(TYPE_ENUM, GetWrapMode()); return FPS_OK;
    case kSetWrapMode: SetWrapMode(firstArgument(p));         return FPS_OK;
    case kGetCoordSys: result.Load(TYPE_ENUM, GetCoordSys()); return FPS_OK;
    case kSetCoordSys: SetCoordSys(firstArgument(p));         return FPS_OK;
    default:           return FPS_NO_SUCH_FUNCTION;
  }
}

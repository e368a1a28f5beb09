/*
 * Builds the descriptor through which scripts find the texture's three enumeration properties by
 * name. The constructor passes one flat list to FPInterfaceDesc: each property with its getter,
 * setter and enumeration ids, then each enumeration with its item count and name and code pairs. A
 * count must match the pairs after it, as 8 does for infoType. The finished object is recorded in
 * a module pointer, which IVelquin::GetDesc returns.
 */
#include "params/VelquinInterfaceDesc.h"

#include "core/EvalSettings.h"
#include "params/IVelquin.h"
#include "params/VelquinStrings.h"

namespace {
// Refers to the descriptor without owning it; the constructor sets it and the destructor clears
// it.
VelquinInterfaceDesc* moduleInterfaceDesc = nullptr;
}

VelquinInterfaceDesc* GetVelquinInterfaceDesc() { return moduleInterfaceDesc; }

// One property or enumeration per line, in declaration order.
VelquinInterfaceDesc::VelquinInterfaceDesc(ClassDesc* classDesc)
    : FPInterfaceDesc(
          VELQUIN_INTERFACE, L"IVelquin", IDS_CLASS_NAME, classDesc, FP_MIXIN,
          properties,
              IVelquin::kGetInfoType, IVelquin::kSetInfoType, L"infoType", IDS_NO_DESCRIPTION, TYPE_ENUM, IVelquin::kInfoTypeEnum,
              IVelquin::kGetWrapMode, IVelquin::kSetWrapMode, L"wrapMode", IDS_NO_DESCRIPTION, TYPE_ENUM, IVelquin::kWrapModeEnum,
              IVelquin::kGetCoordSys, IVelquin::kSetCoordSys, L"coordSys", IDS_NO_DESCRIPTION, TYPE_ENUM, IVelquin::kCoordSysEnum,
          enums,
              IVelquin::kInfoTypeEnum, 8,
                  L"FaceIndex",         velquin::FaceIndex,
                  L"BaryCoords",        velquin::BaryCoords,
                  L"UvwCoords",         velquin::UvwCoords,
                  L"Normal",            velquin::Normal,
                  L"ReflectVector",     velquin::ReflectVector,
                  L"RefractVector",     velquin::RefractVector,
                  L"ObjectBoundingBox", velquin::ObjectBoundingBox,
                  L"VertexData",        velquin::VertexData,
              IVelquin::kWrapModeEnum, 3,
                  L"None",   velquin::None,
                  L"Clamp",  velquin::Clamp,
                  L"Repeat", velquin::Repeat,
              IVelquin::kCoordSysEnum, 3,
                  L"Camera", velquin::Camera,
                  L"World",  velquin::World,
                  L"Object", velquin::Object,
          p_end) {
  if (moduleInterfaceDesc == nullptr) moduleInterfaceDesc = this;
}

VelquinInterfaceDesc::~VelquinInterfaceDesc() {
  // The test keeps the destruction of a later descriptor from clearing the pointer to the first.
  if (moduleInterfaceDesc == this) moduleInterfaceDesc = nullptr;
}

// The descriptor that publishes IVelquin on the texture class: three
// properties, each typed by an enumeration with the items' script names.
#pragma once

#include "hostsdk/classdesc.h"
#include "hostsdk/fpublish.h"

class VelquinInterfaceDesc : public FPInterfaceDesc {
 public:
  // The first one built is the module's descriptor (GetVelquinInterfaceDesc)
  // until it is destroyed.
  explicit VelquinInterfaceDesc(ClassDesc* classDesc);
  ~VelquinInterfaceDesc() override;
  VelquinInterfaceDesc(const VelquinInterfaceDesc&) = delete;
  VelquinInterfaceDesc& operator=(const VelquinInterfaceDesc&) = delete;
};

// The module's interface descriptor (a static object of the module); null
// before it is built and after it is destroyed.
VelquinInterfaceDesc* GetVelquinInterfaceDesc();

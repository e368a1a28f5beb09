// The descriptor that publishes IVelquin on the texture class: three
// properties, each typed by an enumeration with the items' script names.
#pragma once

#include "hostsdk/classdesc.h"
#include "hostsdk/fpublish.h"

class VelquinInterfaceDesc : public FPInterfaceDesc {
 public:
  explicit VelquinInterfaceDesc(ClassDesc* classDesc);
};

// The module's one interface descriptor (defined with the module's other
// static objects, in the order they must be built).
VelquinInterfaceDesc* GetVelquinInterfaceDesc();

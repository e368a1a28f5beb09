// The module's one class descriptor: the texture's identity, and the owner
// through which the host builds its parameter blocks and rollups and finds
// its scripting interface.
#pragma once

#include "hostsdk/classdesc.h"
#include "plugin/VelquinClassId.h"

class VelquinClassDesc : public ClassDesc2 {
 public:
  ~VelquinClassDesc() override;
  int IsPublic() override;
  // Publishes IVelquin on the class, then builds a texture (null when the
  // host heap has no room for it). The loading flag changes nothing.
  void* Create(BOOL loading = FALSE) override;
  const MCHAR* ClassName() override;
  const MCHAR* NonLocalizedClassName() override;
  const MCHAR* InternalName() override;
  SClass_ID SuperClassID() override;
  Class_ID ClassID() override;
  const MCHAR* Category() override;
  HINSTANCE HInstance() override;
};

// The module's one descriptor; every call gives the same object.
VelquinClassDesc* GetVelquinDesc();

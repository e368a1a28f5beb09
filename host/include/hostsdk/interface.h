// Interface servers and base interfaces: how host objects hand out the
// interfaces they implement, by Interface_ID.
#pragma once

#include "hostsdk/strings.h"
#include "hostsdk/values.h"

class BaseInterface;

// Ids of the function-publishing interfaces every published interface answers.
constexpr Interface_ID BASEINTERFACE_ID(0, 1);
constexpr Interface_ID FPINTERFACE_ID(0, 2);
constexpr Interface_ID FPMIXININTERFACE_ID(0, 3);
constexpr Interface_ID FPINTERFACEDESC_ID(0, 4);

class HOSTSDK_API InterfaceServer : public HostHeapOperators {
 public:
  virtual ~InterfaceServer();
  virtual BaseInterface* GetInterface(Interface_ID id);
};

enum LifetimeType { noRelease, immediateRelease, wantsRelease, serverControlled };

class HOSTSDK_API BaseInterface : public InterfaceServer {
 public:
  ~BaseInterface() override;
  // This interface when asked for its own id, else null.
  BaseInterface* GetInterface(Interface_ID id) override;
  virtual Interface_ID GetID();
  virtual LifetimeType LifetimeControl() { return noRelease; }
  virtual BaseInterface* AcquireInterface() { return this; }
  virtual void ReleaseInterface() {}
  virtual void DeleteInterface() {}
  virtual BaseInterface* CloneInterface(void* remapDir = nullptr) { (void)remapDir; return nullptr; }
};

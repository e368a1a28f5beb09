// Interface servers: the default answers to interface queries.
#include "hostsdk/interface.h"

// Sets the defaults for interface queries: a server finds nothing, while a base interface returns
// itself for its own id or for BASEINTERFACE_ID.
InterfaceServer::~InterfaceServer() = default;

BaseInterface* InterfaceServer::GetInterface(Interface_ID id) {
  (void)id;
  return nullptr;
}

BaseInterface::~BaseInterface() = default;

BaseInterface* BaseInterface::GetInterface(Interface_ID id) {
  return id == GetID() || id == BASEINTERFACE_ID ? this : nullptr;
}

Interface_ID BaseInterface::GetID() { return BASEINTERFACE_ID; }

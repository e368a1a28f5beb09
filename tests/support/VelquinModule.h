// The real Velquin.dlt as the host sees it, for tests that load it: loaded
// once per process through the host's plug-in loader, with its class
// descriptor and a way to create textures. Windows only.
#pragma once

#include <memory>
#include <string>

#include "VelquinClass.h"
#include "hostsdk/loader.h"

namespace velquin_test {

// The folder of the test program, where Velquin.dlt and the helpers lie.
std::wstring binDir();

// Velquin.dlt, loaded on first use and kept for the process; a module that
// does not load fails the test program at once. velquinDesc() (VelquinClass.h)
// is its class descriptor.
PluginModule& velquinModule();

}  // namespace velquin_test

// The real Velquin.dlt as the host sees it, for tests that load it: loaded
// once per process through the host's plug-in loader, with its class
// descriptor and a way to create textures. Windows only.
#pragma once

#include <memory>
#include <string>

#include "hostsdk/classdesc.h"
#include "hostsdk/loader.h"
#include "hostsdk/mtlbase.h"

namespace velquin_test {

// The folder of the test program, where Velquin.dlt and the helpers lie.
std::wstring binDir();

// Velquin.dlt, loaded on first use and kept for the process; a module that
// does not load fails the test program at once.
PluginModule& velquinModule();
ClassDesc2& velquinDesc();

struct TextureDeleter {
  void operator()(Texmap* t) const {
    if (t != nullptr) t->DeleteThis();
  }
};
using TexturePtr = std::unique_ptr<Texmap, TextureDeleter>;

// A new texture from a descriptor's Create (Velquin's by default).
TexturePtr createTexture(BOOL loading = FALSE);
TexturePtr createTexture(ClassDesc& desc, BOOL loading = FALSE);

}  // namespace velquin_test

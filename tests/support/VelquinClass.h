// The real Velquin texture class for tests, the same in both builds: natively
// the texture library's class descriptor (VelquinClassNative.cpp), in the
// Windows build the one of Velquin.dlt loaded by the host (VelquinModule.cpp).
// Either way the class is in the host's class directory, so scene loading
// can make its textures.
#pragma once

#include <memory>

#include "hostsdk/classdesc.h"
#include "hostsdk/mtlbase.h"

namespace velquin_test {

// The texture's class descriptor; a build without it fails the test program
// at once.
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

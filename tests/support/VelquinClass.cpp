/*
 * Wraps the object a class descriptor creates in a pointer that releases it through DeleteThis.
 */
#include "VelquinClass.h"

namespace velquin_test {

TexturePtr createTexture(BOOL loading) { return createTexture(velquinDesc(), loading); }

TexturePtr createTexture(ClassDesc& desc, BOOL loading) {
  return TexturePtr(static_cast<Texmap*>(desc.Create(loading)));
}

}  // namespace velquin_test

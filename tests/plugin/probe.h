// Observing a texture's cached settings from outside: one evaluation through
// a shading context that records every query, plus the requirement answers.
// Each info type shows the settings it reads (UvwCoords: the channel queried
// and the wrap of 1.25; Normal: the frame asked for and the blue channel;
// VertexData: the mesh channel sampled and its wrap), so two textures whose
// observations are equal hold equal settings as far as evaluation can tell.
#pragma once

#include <string>

#include "hostsdk/mtlbase.h"

namespace velquin_test {

std::wstring observe(Texmap& texture);

}  // namespace velquin_test

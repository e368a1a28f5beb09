// The VertexData branch of EvalColor: a per-vertex float channel of the
// rendered mesh, interpolated over the shaded face and wrapped.
#pragma once

#include "core/EvalSettings.h"
#include "hostsdk/shading.h"

namespace velquin {

// The channel's interpolated, wrapped value as a grey with alpha 1; (0, 0, 0, 1)
// in the material editor, without a render instance or mesh, without the
// channel's values, or for a face or vertex index outside the mesh.
AColor sampleVertexData(const EvalSettings& settings, ShadeContext& sc);

}  // namespace velquin

// The VertexData branch of EvalColor: a per-vertex float channel of the
// rendered mesh, interpolated over the shaded face and wrapped.
#pragma once

#include "core/EvalSettings.h"
#include "hostsdk/shading.h"

namespace velquin {

// Sets grey and returns true when the sample reaches a mesh carrying channel
// settings.dataChannel; returns false, leaving grey unset, in the material
// editor, without a render instance or mesh, without the channel's values,
// or for a face or vertex index outside the mesh.
bool sampleVertexData(const EvalSettings& settings, ShadeContext& sc, float& grey);

}  // namespace velquin

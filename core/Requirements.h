// What the map asks of the renderer (shading services and mapping channels)
// and its fixed answers about UV space.
#pragma once

#include "core/EvalSettings.h"
#include "hostsdk/values.h"

namespace velquin {

// Requirement flags (MTLREQ_*) for the cached info type and UVW channel.
ULONG LocalRequirements(const EvalSettings& settings);
// For UvwCoords, sets the channel's bit of mapreq when it fits; bumpreq is
// never touched.
void LocalMappingsRequired(const EvalSettings& settings, BitArray& mapreq, BitArray& bumpreq);
// The map's output is laid over UV space untransformed...
void GetUVTransform(Matrix3& uvtrans);
// ...and tiles in U and V.
int GetTextureTiling();

}  // namespace velquin

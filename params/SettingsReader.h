// Filling the evaluation settings from the texture's parameter block.
#pragma once

#include "core/EvalSettings.h"
#include "hostsdk/paramblock.h"

namespace velquin {

// Reads the six parameters at t with tab index 0, once each, in the id order
// 0, 4, 1, 3, 2, 5, storing each as read (dataChannel minus one).
void ReadSettings(EvalSettings& settings, IParamBlock2& block, TimeValue t);

// The span around t over which the settings hold: FOREVER narrowed by the block.
Interval SettingsValidity(IParamBlock2& block, TimeValue t);

// The texture's Update: reads the settings and narrows valid by their validity.
void UpdateSettings(EvalSettings& settings, IParamBlock2& block, TimeValue t, Interval& valid);

}  // namespace velquin

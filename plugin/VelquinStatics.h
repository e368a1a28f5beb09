// Access to the module's static objects (defined in VelquinStatics.cpp).
#pragma once

#include "params/VelquinParamBlockDesc.h"

VelquinParamBlockDesc* GetVelquinParamBlockDesc();

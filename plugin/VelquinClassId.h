// The texture's class id: the one definition shared by the module and the
// host programs that look the class up.
#pragma once

#include "hostsdk/values.h"

constexpr Class_ID VELQUIN_CLASS_ID(0x2b3d38d2, 0x5cd7152f);

// What a plug-in module declares to the host: the version stamp of the SDK
// it was built for, and the signatures of its five entry points.
#pragma once

#include "hostsdk/platform.h"

class ClassDesc;

// Host release 26000 in the upper 16 bits, interface number 64 in bits 8..15,
// SDK revision 0 in the low 8 bits.
constexpr ULONG HOST_RELEASE = 26000;
constexpr ULONG HOST_API_NUM = 64;
constexpr ULONG HOST_SDK_REV = 0;
constexpr ULONG HOST_SDK_VERSION = (HOST_RELEASE << 16) | (HOST_API_NUM << 8) | HOST_SDK_REV;

typedef const MCHAR* (*LibDescriptionFn)();
typedef int (*LibNumberClassesFn)();
typedef ClassDesc* (*LibClassDescFn)(int i);
typedef ULONG (*LibVersionFn)();
typedef ULONG (*CanAutoDeferFn)();

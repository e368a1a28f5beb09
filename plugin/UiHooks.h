// The parts of the user interface that the texture and its descriptors name,
// defined by ui/ in the module build and by NativeShell.cpp in a native one,
// so the texture includes nothing of ui/.
#pragma once

#include "hostsdk/rollups.h"

// The parameter rollup's dialog procedure, one static object that needs no
// construction work; null in a native build, which shows no rollups.
ParamMap2UserDlgProc* GetVelquinDlgProc();

// Adds the About rollup below the parameter rollup; nothing in a native build.
void AddAboutRollup(IMtlParams& imp);

// Host-internal seam between class descriptors and the rollup windows.
#pragma once

#include "hostsdk/classdesc.h"
#include "hostsdk/rollups.h"

// Builds the automatic rollups of every P_AUTO_UI block descriptor of cd for
// obj in the editor panel imp; returns the dialog object that manages them.
// Implemented with the rollup windows (Windows build only).
ParamDlg* CreateAutoParamDlgs(ClassDesc2* cd, HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* obj);

// The About rollup's dialog procedure.
#pragma once

#include "hostsdk/platform.h"

INT_PTR CALLBACK AboutDlgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

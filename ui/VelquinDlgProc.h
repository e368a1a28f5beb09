// The parameter rollup's own message handling: it enables only the controls
// that the chosen information type uses.
#pragma once

#include "hostsdk/rollups.h"

// Stateless: one static instance serves every rollup of every texture.
class VelquinDlgProc : public ParamMap2UserDlgProc {
 public:
  // On paint, enables the controls and labels of the parameters that the
  // block's information type reads and disables the others; always 0.
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  // The instance is static and outlives every rollup: nothing to delete.
  void DeleteThis() override;
};

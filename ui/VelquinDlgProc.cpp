// The enabling rule of the parameter rollup, recomputed from the block on
// every paint so the rollup is right whatever changed the values.
#include "ui/VelquinDlgProc.h"

#include "params/ParamIds.h"
#include "params/ParamUse.h"
#include "plugin/UiHooks.h"
#include "ui/resource.h"

namespace {

// The dependent parameters in the order they are set, each with its label
// (0: none). What each information type uses is the parameter table's.
struct Dependent {
  ParamID id;
  int labelId;
};
constexpr Dependent kDependents[] = {
    {velquin::kWrapMode, IDC_WRAP_MODE_LABEL},
    {velquin::kCoordSys, IDC_COORD_SYS_LABEL},
    {velquin::kUseFullCameraNormalRange, 0},
    {velquin::kUvwChannel, IDC_UVW_CHANNEL_LABEL},
    {velquin::kDataChannel, IDC_DATA_CHANNEL_LABEL},
};

// Needs no construction work: it holds nothing.
VelquinDlgProc velquinDlgProc;

}  // namespace

ParamMap2UserDlgProc* GetVelquinDlgProc() { return &velquinDlgProc; }

INT_PTR VelquinDlgProc::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)wParam;
  (void)lParam;
  IParamBlock2* pblock = map ? map->GetParamBlock() : nullptr;
  if (!pblock || msg != WM_PAINT) {
    return 0;
  }
  const int infoType = pblock->GetInt(velquin::kInfoType, t, 0);
  const int coordSys = pblock->GetInt(velquin::kCoordSys, t, 0);
  for (const Dependent& d : kDependents) {
    const BOOL on = velquin::paramInUse(d.id, infoType, coordSys) ? TRUE : FALSE;
    map->Enable(d.id, on, 0);
    if (d.labelId != 0) EnableWindow(GetDlgItem(hWnd, d.labelId), on);
  }
  return 0;
}

void VelquinDlgProc::DeleteThis() {}

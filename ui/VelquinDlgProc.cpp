// The enabling rule of the parameter rollup, recomputed from the block on
// every paint so the rollup is right whatever changed the values.
#include "ui/VelquinDlgProc.h"

#include "core/EvalSettings.h"
#include "core/ParamIds.h"
#include "hostsdk/paramblock.h"
#include "ui/resource.h"

namespace {

// Enables the controls bound to id and, where it has one, its label.
void EnableParam(IParamMap2* map, HWND hWnd, ParamID id, int labelId, bool on) {
  map->Enable(id, on ? TRUE : FALSE, 0);
  if (labelId != 0) {
    EnableWindow(GetDlgItem(hWnd, labelId), on ? TRUE : FALSE);
  }
}

}  // namespace

INT_PTR VelquinDlgProc::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)wParam;
  (void)lParam;
  IParamBlock2* pblock = map ? map->GetParamBlock() : nullptr;
  if (!pblock || msg != WM_PAINT) {
    return 0;
  }
  using namespace velquin;
  const int infoType = pblock->GetInt(kInfoType, t, 0);
  const int coordSys = pblock->GetInt(kCoordSys, t, 0);
  const bool vector = infoType == Normal || infoType == ReflectVector || infoType == RefractVector;
  EnableParam(map, hWnd, kWrapMode, IDC_WRAP_MODE_LABEL, infoType == UvwCoords || infoType == VertexData);
  EnableParam(map, hWnd, kCoordSys, IDC_COORD_SYS_LABEL, vector);
  // The full range changes the colour only in the camera frame.
  EnableParam(map, hWnd, kUseFullCameraNormalRange, 0, infoType == Normal && coordSys == Camera);
  EnableParam(map, hWnd, kUvwChannel, IDC_UVW_CHANNEL_LABEL, infoType == UvwCoords);
  EnableParam(map, hWnd, kDataChannel, IDC_DATA_CHANNEL_LABEL, infoType == VertexData);
  return 0;
}

void VelquinDlgProc::DeleteThis() {}

// Automatic parameter rollups on Win32 dialogs (to be written).
#include "rollups_internal.h"

ParamDlg* CreateAutoParamDlgs(ClassDesc2* cd, HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* obj) {
  (void)cd; (void)hwMtlEdit; (void)imp; (void)obj;
  return nullptr;
}

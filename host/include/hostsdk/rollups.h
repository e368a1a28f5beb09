// Rollups in the material editor: parameter maps, their user dialog
// procedures, the dialog object a map returns, and the editor's panel.
#pragma once

#include "hostsdk/references.h"

class IParamBlock2;
typedef short ParamID;

// Control types of a parameter's rollup binding.
enum ControlType2 {
  TYPE_SPINNER = 0,
  TYPE_RADIO = 1,
  TYPE_SINGLECHEKBOX = 2,
  TYPE_INT_COMBOBOX = 13,
};

// Spinner edit types: how the edit box shows and parses its value.
enum EditSpinnerType {
  EDITTYPE_FLOAT = 2,
  EDITTYPE_INT = 3,
};

// Standard category of material-editor rollups.
constexpr int ROLLUP_CAT_STANDARD = 4000;

// A rollup bound to a parameter block.
class HOSTSDK_API IParamMap2 {
 public:
  virtual ~IParamMap2();
  virtual IParamBlock2* GetParamBlock() = 0;
  // Enables or disables every control bound to the parameter.
  virtual void Enable(ParamID id, BOOL onOff, int tabIndex = 0) = 0;
  virtual HWND GetHWnd() = 0;
  // Redraws the controls of one parameter (-1: all) from the block.
  virtual void Invalidate(ParamID id = -1, int tabIndex = -1) = 0;
};

// A module's own handling of a parameter rollup's window messages.
class HOSTSDK_API ParamMap2UserDlgProc {
 public:
  virtual ~ParamMap2UserDlgProc();
  virtual INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // Called when the rollup that uses the procedure closes.
  virtual void DeleteThis() = 0;
  virtual void SetThing(ReferenceTarget* m) { (void)m; }
  virtual void Update(TimeValue t) { (void)t; }
};

// The material editor's handle on the rollups of one map.
class HOSTSDK_API ParamDlg : public InterfaceServer {
 public:
  ~ParamDlg() override;
  virtual Class_ID ClassID() = 0;
  virtual void SetThing(ReferenceTarget* m) = 0;
  virtual ReferenceTarget* GetThing() = 0;
  virtual void SetTime(TimeValue t) = 0;
  virtual void ReloadDialog() = 0;
  virtual void DeleteThis() = 0;
  virtual void ActivateDlg(BOOL onOff) = 0;
};

// The material editor's panel of rollups.
class HOSTSDK_API IMtlParams {
 public:
  virtual ~IMtlParams();
  // Creates a rollup from a dialog template of hInst and stacks it below the
  // others; returns its window.
  virtual HWND AddRollupPage(HINSTANCE hInst, const MCHAR* dlgTemplate, DLGPROC dlgProc, const MCHAR* title,
                             LPARAM param = 0, DWORD flags = 0, int category = ROLLUP_CAT_STANDARD) = 0;
  virtual void DeleteRollupPage(HWND hRollup) = 0;
  virtual TimeValue GetTime() { return 0; }
};

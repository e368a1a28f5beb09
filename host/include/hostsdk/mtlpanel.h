// The material editor's panel of rollups and a core interface, for programs
// that embed the host (tests, tools). Windows only.
#pragma once

#include <vector>

#include "hostsdk/classdesc.h"
#include "hostsdk/rollups.h"
#include "hostsdk/strings.h"

class MtlBase;

// Registers the host's CustEdit and SpinnerControl window classes as global
// classes, so that dialog templates of any module can use them. The host
// does this before it makes its first panel or parameter dialog, not when it
// is loaded: under Wine the first window-system call of a process starts the
// desktop process, which a run that draws no window does not need. Later
// calls only report that the classes exist.
HOSTSDK_API BOOL RegisterHostControls();

// A window that stacks rollups top to bottom, each under a title bar, and
// builds them from dialog templates for the maps opened in it.
class HOSTSDK_API MtlPanel : public IMtlParams {
 public:
  // One rollup as it was added.
  struct Rollup {
    HWND frame = nullptr;   // the title bar and border around the dialog
    HWND dialog = nullptr;  // the window AddRollupPage returned
    HINSTANCE instance = nullptr;
    ULONG_PTR templateId = 0;  // numeric template name (0 for a named one)
    MSTR templateName;         // named template
    DLGPROC dlgProc = nullptr;
    MSTR title;
    LPARAM param = 0;
    DWORD flags = 0;
    int category = 0;
  };

  // A panel inside parent, or a top-level window of its own when parent is null.
  explicit MtlPanel(HWND parent = nullptr);
  // Close().
  ~MtlPanel() override;
  MtlPanel(const MtlPanel&) = delete;
  MtlPanel& operator=(const MtlPanel&) = delete;

  // Creates the dialog with dlgProc and param under a title bar below the
  // rollups already there; null (and nothing added) when the template cannot
  // be made into a dialog.
  HWND AddRollupPage(HINSTANCE hInst, const MCHAR* dlgTemplate, DLGPROC dlgProc, const MCHAR* title,
                     LPARAM param = 0, DWORD flags = 0, int category = ROLLUP_CAT_STANDARD) override;
  // Destroys the rollup whose dialog is hRollup; the others close up.
  void DeleteRollupPage(HWND hRollup) override;
  TimeValue GetTime() override { return time_; }
  // Changes the panel's time and tells the open map's dialog object.
  void SetTime(TimeValue t);

  // Opens mtl as the material editor does: first closes every rollup, then
  // calls mtl's CreateParamDlg with the panel's window and keeps the dialog
  // object it returns, ended by the next Open or by Close.
  ParamDlg* Open(MtlBase* mtl);
  ParamDlg* GetParamDlg() const { return paramDlg_; }
  // Ends the dialog object, closes every rollup and the panel's window.
  void Close();

  HWND GetHWnd() const { return hwnd_; }
  int NumRollups() const { return static_cast<int>(rollups_.size()); }
  const Rollup& GetRollup(int i) const { return rollups_[static_cast<size_t>(i)]; }
  // Index of the rollup whose dialog is hDlg, or -1.
  int FindRollup(HWND hDlg) const;

 private:
  static LRESULT CALLBACK PanelProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void closeRollups();
  void layout();

  HWND hwnd_ = nullptr;
  bool topLevel_ = false;
  TimeValue time_ = 0;
  ParamDlg* paramDlg_ = nullptr;
  std::vector<Rollup> rollups_;
};

// The host's core interface with a main window (a hidden top-level window),
// or, made with withMainWindow false, the form that has none.
class HOSTSDK_API HostCoreInterface : public Interface {
 public:
  explicit HostCoreInterface(bool withMainWindow = true);
  ~HostCoreInterface() override;
  HostCoreInterface(const HostCoreInterface&) = delete;
  HostCoreInterface& operator=(const HostCoreInterface&) = delete;
  HWND GetMainHWnd() override { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

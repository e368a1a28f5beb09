// The About rollup: fills in the version date and opens the product's about
// page in the web browser, with an error box when the shell cannot.
#include "ui/AboutDlgProc.h"

#include <shellapi.h>

#include "hostsdk/classdesc.h"
#include "hostsdk/strings.h"
#include "plugin/ModuleShell.h"
#include "plugin/UiHooks.h"
#include "ui/resource.h"

void AddAboutRollup(IMtlParams& imp) {
  // The rollup's window is the host's; nothing keeps it.
  imp.AddRollupPage(hInstance, MAKEINTRESOURCE(IDD_ABOUT), AboutDlgProc, L"About", 0, 0, ROLLUP_CAT_STANDARD);
}

INT_PTR CALLBACK AboutDlgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (msg) {
    case WM_INITDIALOG: {
      // Copied at once: the loader's buffer is shared. No string: an empty label.
      WStr version(GetResourceString(IDS_VERSION_DATE));
      SetWindowTextW(GetDlgItem(hWnd, IDC_ABOUT_VERSION), version.data());
      return 1;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_ABOUT_LINK) {
        // Shown, not hidden: a hidden browser window would report success
        // for a page the user never sees.
        HINSTANCE result = ShellExecuteW(hWnd, nullptr, VELQUIN_ABOUT_URL, nullptr, nullptr, SW_SHOWNORMAL);
        // Results of 32 and below are the shell's error codes.
        if (reinterpret_cast<UINT_PTR>(result) <= 32) {
          Interface* core = GetCOREInterface();
          HWND owner = core ? core->GetMainHWnd() : nullptr;
          MessageBoxW(owner, L"Internet access not available.", L"Error", MB_ICONERROR | MB_OK);
        }
      }
      return 1;
    default:
      return 0;
  }
}

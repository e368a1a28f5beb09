// The material editor's panel: rollups under title bars, stacked top to
// bottom in one window; and the core interface with its main window.
#include "hostsdk/mtlpanel.h"

#include <algorithm>

#include "hostsdk/mtlbase.h"

namespace {

const wchar_t kPanelClass[] = L"HostMtlPanel";
const wchar_t kFrameClass[] = L"HostRollupFrame";
const wchar_t kMainClass[] = L"HostMainWindow";

// Pixel layout of a rollup: the title bar above the dialog, a border around it.
constexpr int kTitleHeight = 18;
constexpr int kBorder = 3;
constexpr int kGap = 4;

HINSTANCE HostModule() {
  HMODULE module = nullptr;
  // Finds the module that contains this very function, so it also works when the host code sits in
  // a DLL. The reference count is left alone, so nothing has to be released.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&HostModule), &module);
  return module;
}

// The frame of a rollup: a sunken border and a raised title bar with the
// rollup's title (the frame's window text) centred on it.
LRESULT CALLBACK FrameProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hWnd, &ps);
    RECT rc;
    GetClientRect(hWnd, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &rc, EDGE_ETCHED, BF_RECT);
    // With the client area starting at 0 the bar runs from 1 to 17, inside the etched border and
    // above the dialog placed at 18.
    RECT bar = {rc.left + 1, rc.top + 1, rc.right - 1, rc.top + kTitleHeight - 1};
    FillRect(dc, &bar, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &bar, EDGE_RAISED, BF_RECT);
    wchar_t title[256] = {};
    GetWindowTextW(hWnd, title, 256);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    // Without DT_NOPREFIX an ampersand in the title would turn into an underline.
    DrawTextW(dc, title, -1, &bar, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The old font goes back before the device context is released.
    SelectObject(dc, oldFont);
    EndPaint(hWnd, &ps);
    return 0;
  }
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}

bool RegisterPanelClasses() {
  HINSTANCE module = HostModule();
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  // A class can be registered only once per module, so each is looked up first and later panels
  // reuse it. The lookup may fill wc, which is why it is cleared before each use.
  if (!GetClassInfoExW(module, kPanelClass, &wc)) {
    wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window by MtlPanel::PanelProc
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // Windows expects a system colour given as a brush to be its index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNSHADOW + 1);
    wc.lpszClassName = kPanelClass;
    if (!RegisterClassExW(&wc)) {
      return false;
    }
  }
  wc = {};
  wc.cbSize = sizeof(wc);
  if (!GetClassInfoExW(module, kFrameClass, &wc)) {
    wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = FrameProc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.lpszClassName = kFrameClass;
    if (!RegisterClassExW(&wc)) {
      return false;
    }
  }
  wc = {};
  wc.cbSize = sizeof(wc);
  if (!GetClassInfoExW(module, kMainClass, &wc)) {
    wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = module;
    wc.lpszClassName = kMainClass;
    if (!RegisterClassExW(&wc)) {
      return false;
    }
  }
  return true;
}

}  // namespace

MtlPanel::MtlPanel(HWND parent) : topLevel_(parent == nullptr) {
  RegisterHostControls();
  if (!RegisterPanelClasses()) {
    // hwnd_ is left unset, and the methods that need a window test it before working.
    return;
  }
  // Shown at once: rollups paint (and their procedures run) only when visible.
  DWORD style = (topLevel_ ? (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU) : WS_CHILD) | WS_VISIBLE | WS_CLIPCHILDREN;
  hwnd_ = CreateWindowExW(0, kPanelClass, L"Material Editor", style, 0, 0, 200, 100, parent, nullptr, HostModule(),
                          nullptr);
  if (hwnd_) {
    // The pointer is stored before the procedure is exchanged, so PanelProc can find its panel
    // from its first message on. Messages sent during creation went to DefWindowProcW.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MtlPanel::PanelProc));
  }
}

MtlPanel::~MtlPanel() { Close(); }

LRESULT CALLBACK MtlPanel::PanelProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* panel = reinterpret_cast<MtlPanel*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
  // Covers a window destroyed from outside, for instance along with its parent. When Close
  // destroys it, the stored pointer is already zero and this is skipped.
  if (msg == WM_NCDESTROY && panel) {
    // The rollups went with the window; the dialog object stays for Close.
    panel->hwnd_ = nullptr;
    panel->rollups_.clear();
  }
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}

HWND MtlPanel::AddRollupPage(HINSTANCE hInst, const MCHAR* dlgTemplate, DLGPROC dlgProc, const MCHAR* title,
                             LPARAM param, DWORD flags, int category) {
  if (!hwnd_ || !dlgTemplate) {
    return nullptr;
  }
  Rollup r;
  r.instance = hInst;
  // The template argument is either a small number disguised as a pointer or a real name; only the
  // latter may be read as text.
  if (IS_INTRESOURCE(dlgTemplate)) {
    r.templateId = reinterpret_cast<ULONG_PTR>(dlgTemplate);
  } else {
    r.templateName = dlgTemplate;
  }
  r.dlgProc = dlgProc;
  r.title = title;
  r.param = param;
  r.flags = flags;
  r.category = category;
  r.frame = CreateWindowExW(WS_EX_CONTROLPARENT, kFrameClass, r.title.data(), WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                            0, 0, 10, 10, hwnd_, nullptr, HostModule(), nullptr);
  if (!r.frame) {
    return nullptr;
  }
  // Listed before the dialog exists, so that the dialog procedure can find
  // its rollup while it initialises.
  rollups_.push_back(r);
  HWND dialog = CreateDialogParamW(hInst, dlgTemplate, r.frame, dlgProc, param);
  // Searched again by frame, because the dialog procedure may have added or removed rollups while
  // it initialised, which moves the entries.
  auto it = std::find_if(rollups_.begin(), rollups_.end(), [&](const Rollup& x) { return x.frame == r.frame; });
  if (!dialog) {
    if (it != rollups_.end()) {
      rollups_.erase(it);
    }
    // The frame was made for this dialog only, so it goes when the dialog cannot be created.
    DestroyWindow(r.frame);
    return nullptr;
  }
  if (it != rollups_.end()) {
    it->dialog = dialog;
  }
  layout();
  return dialog;
}

// Gives the index in stacking order, or -1 when no rollup has that dialog.
int MtlPanel::FindRollup(HWND hDlg) const {
  for (size_t i = 0; i < rollups_.size(); ++i) {
    if (rollups_[i].dialog == hDlg) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Takes the dialog's handle as returned by AddRollupPage, not the frame's; an unknown handle is
// ignored.
void MtlPanel::DeleteRollupPage(HWND hRollup) {
  int i = FindRollup(hRollup);
  if (i < 0) {
    return;
  }
  HWND frame = rollups_[static_cast<size_t>(i)].frame;
  // The entry is removed first, so code that runs during the destruction no longer finds it.
  // Destroying the frame takes its child dialog with it.
  rollups_.erase(rollups_.begin() + i);
  DestroyWindow(frame);
  layout();
}

void MtlPanel::SetTime(TimeValue t) {
  // Remembered even when no dialog is open to be told.
  time_ = t;
  if (paramDlg_) {
    paramDlg_->SetTime(t);
  }
}

// Closes the previous material's dialog first. The panel keeps the returned object and ends it
// through DeleteThis, so the caller must not delete it.
ParamDlg* MtlPanel::Open(MtlBase* mtl) {
  closeRollups();
  if (!mtl || !hwnd_) {
    return nullptr;
  }
  paramDlg_ = mtl->CreateParamDlg(hwnd_, this);
  return paramDlg_;
}

void MtlPanel::closeRollups() {
  if (paramDlg_) {
    ParamDlg* dlg = paramDlg_;
    // Cleared before DeleteThis, so that a nested call during the deletion does not delete the
    // object twice.
    paramDlg_ = nullptr;
    dlg->DeleteThis();
  }
  // Runs after the dialog object has gone, for rollups it did not remove itself. The last entry is
  // looked up anew each time, as destroying a window can run code that changes the list.
  while (!rollups_.empty()) {
    HWND frame = rollups_.back().frame;
    rollups_.pop_back();
    DestroyWindow(frame);
  }
}

void MtlPanel::Close() {
  closeRollups();
  if (hwnd_) {
    HWND hwnd = hwnd_;
    hwnd_ = nullptr;
    // Cuts the link to this object, so messages sent during the destruction do not reach it. A
    // second Close finds hwnd_ null, which lets the destructor call it in any case.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
}

void MtlPanel::layout() {
  if (!hwnd_) {
    return;
  }
  int width = 0;
  for (const Rollup& r : rollups_) {
    RECT rc = {};
    if (r.dialog) {
      GetWindowRect(r.dialog, &rc);
    }
    // The widest dialog sets the width of all frames. A rollup whose dialog is not there yet
    // counts as zero.
    width = std::max(width, static_cast<int>(rc.right - rc.left));
  }
  int y = kGap;
  int frameWidth = width + 2 * kBorder;
  for (const Rollup& r : rollups_) {
    RECT rc = {};
    if (r.dialog) {
      GetWindowRect(r.dialog, &rc);
    }
    int height = static_cast<int>(rc.bottom - rc.top);
    // Title, dialog and lower border: a dialog of 200 by 100 gets a frame of 206 by 121. Placed at
    // y = 4, it puts the next frame at 4 + 121 + 4 = 129.
    int frameHeight = kTitleHeight + height + kBorder;
    SetWindowPos(r.frame, nullptr, kGap, y, frameWidth, frameHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    if (r.dialog) {
      // The dialog is only moved and keeps the size its template gave it.
      SetWindowPos(r.dialog, nullptr, kBorder, kTitleHeight, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
    }
    y += frameHeight + kGap;
  }
  RECT client = {0, 0, frameWidth + 2 * kGap, y};
  if (topLevel_) {
    // The rectangle so far is the client area. A top-level window also needs room for its caption
    // and borders, while the child form has neither.
    AdjustWindowRectEx(&client, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
  }
  SetWindowPos(hwnd_, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
}

HostCoreInterface::HostCoreInterface(bool withMainWindow) {
  // Without a request for a window, or if the classes cannot be registered, none is created. The
  // style lacks WS_VISIBLE, so the window starts hidden.
  if (withMainWindow && RegisterPanelClasses()) {
    hwnd_ = CreateWindowExW(0, kMainClass, L"Host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                            HostModule(), nullptr);
  }
}

HostCoreInterface::~HostCoreInterface() {
  if (hwnd_) {
    DestroyWindow(hwnd_);
  }
}

// Automatic parameter rollups on Win32 dialogs: the host's CustEdit and
// SpinnerControl window classes, the parameter map that keeps a rollup's
// controls and its block in step, and the dialog object that manages the maps.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cwchar>
#include <new>
#include <vector>

#include "hostsdk/mtlpanel.h"
#include "hostsdk/paramblock.h"
#include "rollups_internal.h"

namespace {

// Notifications the host's controls send to their dialog (wParam: control
// id, lParam: control window). The user dialog procedure sees them too.
constexpr UINT WM_CUSTEDIT_ENTER = WM_APP + 0x3A00;
constexpr UINT WM_SPINNER_CHANGE = WM_APP + 0x3A01;
// Messages to a spinner.
constexpr UINT SPM_SETLIMITS = WM_APP + 0x3A10;  // wParam: low, lParam: high
constexpr UINT SPM_SETVALUE = WM_APP + 0x3A11;   // wParam: value; updates the linked edit box
constexpr UINT SPM_GETVALUE = WM_APP + 0x3A12;
constexpr UINT SPM_SETSTEP = WM_APP + 0x3A13;    // wParam: step
constexpr UINT SPM_LINKEDIT = WM_APP + 0x3A14;   // lParam: edit box window

const wchar_t kCustEditClass[] = L"CustEdit";
const wchar_t kSpinnerClass[] = L"SpinnerControl";

HINSTANCE HostModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&HostModule), &module);
  return module;
}

// CustEdit: the system edit box, superclassed, holding an integer. Enter, or
// leaving the box after typing, hands the text to the dialog.
WNDPROC systemEditProc = nullptr;

void CommitEdit(HWND hWnd) {
  SendMessageW(GetParent(hWnd), WM_CUSTEDIT_ENTER, static_cast<WPARAM>(GetDlgCtrlID(hWnd)),
               reinterpret_cast<LPARAM>(hWnd));
}

LRESULT CALLBACK CustEditProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE: {
      // A sunken edge, whatever the template says, so the box reads as one.
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      cs->dwExStyle |= WS_EX_CLIENTEDGE;
      SetWindowLongPtrW(hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(cs->dwExStyle));
      break;
    }
    case WM_GETDLGCODE: {
      LRESULT code = CallWindowProcW(systemEditProc, hWnd, msg, wParam, lParam);
      // Keep Enter for the box instead of the dialog's default button.
      if (wParam == VK_RETURN) {
        code |= DLGC_WANTALLKEYS;
      }
      return code;
    }
    case WM_KEYDOWN:
      if (wParam == VK_RETURN) {
        CommitEdit(hWnd);
        return 0;
      }
      break;
    case WM_CHAR:
      if (wParam == L'\r' || wParam == L'\n') {
        return 0;  // committed on the key press; no beep
      }
      // Digits and a sign only; control characters (backspace, paste) pass.
      if (wParam >= 0x20 && !(wParam >= L'0' && wParam <= L'9') && wParam != L'-' && wParam != L'+') {
        MessageBeep(MB_OK);
        return 0;
      }
      break;
    case WM_KILLFOCUS:
      if (SendMessageW(hWnd, EM_GETMODIFY, 0, 0)) {
        CommitEdit(hWnd);
      }
      break;
    default:
      break;
  }
  return CallWindowProcW(systemEditProc, hWnd, msg, wParam, lParam);
}

// SpinnerControl: two arrow buttons that step a value by the step within
// the limits, show it in the linked edit box and tell the dialog.
struct SpinnerState {
  int value = 0;
  int low = INT_MIN;
  int high = INT_MAX;
  int step = 1;
  HWND edit = nullptr;
  int pressed = 0;  // +1 upper arrow held, -1 lower arrow held
};

SpinnerState* Spinner(HWND hWnd) { return reinterpret_cast<SpinnerState*>(GetWindowLongPtrW(hWnd, 0)); }

void ShowInEdit(const SpinnerState& s) {
  if (s.edit) {
    wchar_t text[16];
    swprintf(text, 16, L"%d", s.value);
    SetWindowTextW(s.edit, text);
  }
}

void PaintSpinner(HWND hWnd, const SpinnerState& s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hWnd, &ps);
  RECT rc;
  GetClientRect(hWnd, &rc);
  RECT up = rc;
  up.bottom = rc.top + (rc.bottom - rc.top) / 2;
  RECT down = rc;
  down.top = up.bottom;
  UINT inactive = IsWindowEnabled(hWnd) ? 0 : DFCS_INACTIVE;
  DrawFrameControl(dc, &up, DFC_SCROLL, DFCS_SCROLLUP | inactive | (s.pressed > 0 ? DFCS_PUSHED : 0));
  DrawFrameControl(dc, &down, DFC_SCROLL, DFCS_SCROLLDOWN | inactive | (s.pressed < 0 ? DFCS_PUSHED : 0));
  EndPaint(hWnd, &ps);
}

int ClampInt(long long v, int low, int high) {
  return static_cast<int>(std::min<long long>(std::max<long long>(v, low), high));
}

LRESULT CALLBACK SpinnerProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  SpinnerState* s = Spinner(hWnd);
  switch (msg) {
    case WM_NCCREATE:
      s = new (std::nothrow) SpinnerState;
      if (!s) {
        return FALSE;
      }
      SetWindowLongPtrW(hWnd, 0, reinterpret_cast<LONG_PTR>(s));
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hWnd, 0, 0);
      delete s;
      return 0;
    case WM_PAINT:
      if (s) {
        PaintSpinner(hWnd, *s);
        return 0;
      }
      break;
    case WM_ENABLE:
      InvalidateRect(hWnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN: {
      if (!s || !IsWindowEnabled(hWnd)) {
        return 0;
      }
      RECT rc;
      GetClientRect(hWnd, &rc);
      int y = static_cast<short>(HIWORD(lParam));
      s->pressed = y < (rc.bottom - rc.top) / 2 ? 1 : -1;
      InvalidateRect(hWnd, nullptr, FALSE);
      int next = ClampInt(static_cast<long long>(s->value) + static_cast<long long>(s->pressed) * s->step, s->low,
                          s->high);
      if (next != s->value) {
        s->value = next;
        ShowInEdit(*s);
        SendMessageW(GetParent(hWnd), WM_SPINNER_CHANGE, static_cast<WPARAM>(GetDlgCtrlID(hWnd)),
                     reinterpret_cast<LPARAM>(hWnd));
      }
      return 0;
    }
    case WM_LBUTTONUP:
      if (s && s->pressed) {
        s->pressed = 0;
        InvalidateRect(hWnd, nullptr, FALSE);
      }
      return 0;
    case SPM_SETLIMITS:
      if (s) {
        s->low = static_cast<int>(wParam);
        s->high = std::max(s->low, static_cast<int>(lParam));
        s->value = ClampInt(s->value, s->low, s->high);
      }
      return 0;
    case SPM_SETVALUE:
      if (s) {
        s->value = ClampInt(static_cast<int>(wParam), s->low, s->high);
        ShowInEdit(*s);
      }
      return 0;
    case SPM_GETVALUE:
      return s ? s->value : 0;
    case SPM_SETSTEP:
      if (s) {
        s->step = std::max(1, static_cast<int>(wParam));
      }
      return 0;
    case SPM_LINKEDIT:
      if (s) {
        s->edit = reinterpret_cast<HWND>(lParam);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}

class AutoParamDlg;
class ParamMap2Win;

// The block reference of a map: it keeps the block alive while the rollup
// shows it and hears the block's change messages.
class BlockRef : public ReferenceMaker {
 public:
  explicit BlockRef(ParamMap2Win* map) : map_(map) {}
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? block_ : nullptr; }
  void SetReference(int i, RefTargetHandle target) override {
    if (i == 0) {
      block_ = dynamic_cast<IParamBlock2*>(target);
    }
  }
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  IParamBlock2* block() const { return block_; }

 private:
  ParamMap2Win* map_;
  IParamBlock2* block_ = nullptr;
};

// One rollup bound to one block: fills and redraws its controls from the
// block, stores control changes with SetValue, and hands every message of
// the rollup window to the descriptor's user dialog procedure.
class ParamMap2Win : public IParamMap2 {
 public:
  ParamMap2Win(ClassDesc2* cd, ParamBlockDesc2* desc, IParamBlock2* block, TimeValue t, AutoParamDlg* owner)
      : cd_(cd), desc_(desc), time_(t), owner_(owner), ref_(this) {
    if (block) {
      ref_.ReplaceReference(0, block, FALSE);
    }
  }
  ~ParamMap2Win() override;

  IParamBlock2* GetParamBlock() override { return ref_.block(); }
  void Enable(ParamID id, BOOL onOff, int tabIndex = 0) override;
  HWND GetHWnd() override { return hwnd_; }
  void Invalidate(ParamID id = -1, int tabIndex = -1) override;

  ParamBlockDesc2* desc() const { return desc_; }
  bool attached() const { return hwnd_ != nullptr; }
  void SetTime(TimeValue t) {
    time_ = t;
    Invalidate();
  }
  void SetBlock(IParamBlock2* block) {
    if (block != ref_.block()) {
      ref_.ReplaceReference(0, block, FALSE);
    }
    Invalidate();
  }
  void Orphan() { owner_ = nullptr; }

  static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  void attach(HWND hWnd);
  void fillControls();
  void showValue(const ParamDef& def);
  const ParamDef* defOfControl(int ctrlId) const;
  void store(const ParamDef& def, int value);
  void handleHostMessage(UINT msg, WPARAM wParam, LPARAM lParam);

  ClassDesc2* cd_;
  ParamBlockDesc2* desc_;
  TimeValue time_;
  AutoParamDlg* owner_;
  BlockRef ref_;
  HWND hwnd_ = nullptr;
  bool closing_ = false;
};

RefResult BlockRef::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                     RefMessage message, BOOL propagate) {
  (void)changeInt; (void)partID; (void)propagate;
  if (hTarget != block_) {
    return REF_DONTCARE;
  }
  if (message == REFMSG_CHANGE && block_) {
    map_->Invalidate(block_->LastNotifyParamID());
  } else if (message == REFMSG_TARGET_DELETED) {
    block_ = nullptr;
  }
  return REF_SUCCEED;
}

// The dialog object handed to the material editor: it owns the maps it
// built and closes their rollups when the editor ends it.
class AutoParamDlg : public ParamDlg {
 public:
  AutoParamDlg(ClassDesc2* cd, IMtlParams* imp, ReferenceTarget* thing) : cd_(cd), imp_(imp), thing_(thing) {}
  ~AutoParamDlg() override {
    for (ParamMap2Win* map : maps_) {
      map->Orphan();
    }
  }

  Class_ID ClassID() override { return cd_->ClassID(); }
  void SetThing(ReferenceTarget* m) override;
  ReferenceTarget* GetThing() override { return thing_; }
  void SetTime(TimeValue t) override {
    for (ParamMap2Win* map : maps_) {
      map->SetTime(t);
    }
  }
  void ReloadDialog() override {
    for (ParamMap2Win* map : maps_) {
      map->Invalidate();
    }
  }
  void DeleteThis() override;
  void ActivateDlg(BOOL onOff) override { (void)onOff; }

  void Adopt(ParamMap2Win* map) { maps_.push_back(map); }
  void MapGone(ParamMap2Win* map) { maps_.erase(std::remove(maps_.begin(), maps_.end(), map), maps_.end()); }
  bool Holds(ParamMap2Win* map) const { return std::find(maps_.begin(), maps_.end(), map) != maps_.end(); }
  bool Empty() const { return maps_.empty(); }

 private:
  ClassDesc2* cd_;
  IMtlParams* imp_;
  ReferenceTarget* thing_;
  std::vector<ParamMap2Win*> maps_;
};

// The block of obj that desc describes: by block id, else among its references.
IParamBlock2* FindBlock(ReferenceTarget* obj, ParamBlockDesc2* desc) {
  if (!obj) {
    return nullptr;
  }
  IParamBlock2* byId = obj->GetParamBlockByID(desc->ID);
  if (byId && byId->GetDesc() == desc) {
    return byId;
  }
  for (int i = 0; i < obj->NumRefs(); ++i) {
    auto* block = dynamic_cast<IParamBlock2*>(obj->GetReference(i));
    if (block && block->GetDesc() == desc) {
      return block;
    }
  }
  return byId;
}

void AutoParamDlg::SetThing(ReferenceTarget* m) {
  thing_ = m;
  for (ParamMap2Win* map : maps_) {
    map->SetBlock(FindBlock(m, map->desc()));
    if (map->desc()->dlgProc) {
      map->desc()->dlgProc->SetThing(m);
    }
  }
}

void AutoParamDlg::DeleteThis() {
  // Closing a rollup destroys its window, which ends the map (MapGone).
  std::vector<ParamMap2Win*> maps = maps_;
  for (ParamMap2Win* map : maps) {
    HWND hDlg = map->GetHWnd();
    if (hDlg && imp_) {
      imp_->DeleteRollupPage(hDlg);
    }
    if (Holds(map)) {
      if (IsWindow(hDlg)) {
        DestroyWindow(hDlg);
      } else {
        delete map;
      }
    }
  }
  delete this;
}

ParamMap2Win::~ParamMap2Win() {
  cd_->UnregisterParamMap(this);
  if (owner_) {
    owner_->MapGone(this);
  }
  if (hwnd_ && desc_->dlgProc) {
    desc_->dlgProc->DeleteThis();
  }
  ref_.DeleteAllRefs();
}

void ParamMap2Win::Enable(ParamID id, BOOL onOff, int tabIndex) {
  (void)tabIndex;
  const ParamDef* def = desc_->GetParamDefByID(id);
  if (!hwnd_ || !def || !def->has_ui) {
    return;
  }
  for (int ctrlId : def->ctrl_IDs) {
    if (HWND ctrl = GetDlgItem(hwnd_, ctrlId)) {
      EnableWindow(ctrl, onOff);
    }
  }
}

void ParamMap2Win::Invalidate(ParamID id, int tabIndex) {
  (void)tabIndex;
  if (!hwnd_ || closing_ || !ref_.block()) {
    return;
  }
  for (int i = 0; i < desc_->Count(); ++i) {
    const ParamDef& def = desc_->GetParamDef(i);
    if (def.has_ui && (id == -1 || def.ID == id)) {
      showValue(def);
    }
  }
  // The user procedure redraws its own state (enabled controls) on paint.
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void ParamMap2Win::showValue(const ParamDef& def) {
  if (def.ctrl_IDs.empty()) {
    return;
  }
  int value = ref_.block()->GetInt(def.ID, time_);
  switch (def.ctrl_type) {
    case TYPE_INT_COMBOBOX: {
      int count = static_cast<int>(def.item_strings.size());
      SendDlgItemMessageW(hwnd_, def.ctrl_IDs[0], CB_SETCURSEL, value >= 0 && value < count ? value : -1, 0);
      break;
    }
    case TYPE_SINGLECHEKBOX:
      CheckDlgButton(hwnd_, def.ctrl_IDs[0], value ? BST_CHECKED : BST_UNCHECKED);
      break;
    case TYPE_SPINNER: {
      // The spinner keeps its value within its limits; the edit box shows
      // the block's value as it stands.
      if (def.ctrl_IDs.size() > 1) {
        SendDlgItemMessageW(hwnd_, def.ctrl_IDs[1], SPM_SETVALUE, static_cast<WPARAM>(value), 0);
      }
      wchar_t text[16];
      swprintf(text, 16, L"%d", value);
      SetDlgItemTextW(hwnd_, def.ctrl_IDs[0], text);
      break;
    }
    default:
      break;
  }
}

void ParamMap2Win::attach(HWND hWnd) {
  hwnd_ = hWnd;
  fillControls();
  cd_->RegisterParamMap(desc_, this);
  Invalidate();
}

void ParamMap2Win::fillControls() {
  for (int i = 0; i < desc_->Count(); ++i) {
    const ParamDef& def = desc_->GetParamDef(i);
    if (!def.has_ui || def.ctrl_IDs.empty()) {
      continue;
    }
    HWND ctrl = GetDlgItem(hwnd_, def.ctrl_IDs[0]);
    switch (def.ctrl_type) {
      case TYPE_INT_COMBOBOX:
        SendMessageW(ctrl, CB_RESETCONTENT, 0, 0);
        for (StringResID sid : def.item_strings) {
          // GetRsrcString's buffer is reused by the next load: copy first.
          MSTR item(cd_->GetRsrcString(sid));
          SendMessageW(ctrl, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.data()));
        }
        break;
      case TYPE_SPINNER:
        if (def.ctrl_IDs.size() > 1) {
          HWND spin = GetDlgItem(hwnd_, def.ctrl_IDs[1]);
          int low = def.has_range ? def.range_low : INT_MIN;
          int high = def.has_range ? def.range_high : INT_MAX;
          SendMessageW(spin, SPM_LINKEDIT, 0, reinterpret_cast<LPARAM>(ctrl));
          SendMessageW(spin, SPM_SETLIMITS, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
          SendMessageW(spin, SPM_SETSTEP, static_cast<WPARAM>(std::lround(def.scale)), 0);
        }
        break;
      default:
        break;
    }
  }
}

const ParamDef* ParamMap2Win::defOfControl(int ctrlId) const {
  for (int i = 0; i < desc_->Count(); ++i) {
    const ParamDef& def = desc_->GetParamDef(i);
    if (def.has_ui && std::find(def.ctrl_IDs.begin(), def.ctrl_IDs.end(), ctrlId) != def.ctrl_IDs.end()) {
      return &def;
    }
  }
  return nullptr;
}

void ParamMap2Win::store(const ParamDef& def, int value) {
  IParamBlock2* block = ref_.block();
  if (!block) {
    return;
  }
  block->SetValue(def.ID, time_, value);
  // Show what the block kept (the accessor may have clamped), even when an
  // unchanged value raised no change message.
  Invalidate(def.ID);
}

void ParamMap2Win::handleHostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  if (closing_) {
    return;
  }
  int ctrlId = msg == WM_COMMAND ? LOWORD(wParam) : static_cast<int>(wParam);
  const ParamDef* def = defOfControl(ctrlId);
  if (!def) {
    return;
  }
  HWND ctrl = GetDlgItem(hwnd_, ctrlId);
  if (msg == WM_COMMAND) {
    UINT code = HIWORD(wParam);
    if (def->ctrl_type == TYPE_INT_COMBOBOX && code == CBN_SELCHANGE) {
      LRESULT sel = SendMessageW(ctrl, CB_GETCURSEL, 0, 0);
      if (sel != CB_ERR) {
        store(*def, static_cast<int>(sel));
      }
    } else if (def->ctrl_type == TYPE_SINGLECHEKBOX && code == BN_CLICKED) {
      store(*def, SendMessageW(ctrl, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
    }
  } else if (msg == WM_CUSTEDIT_ENTER && def->ctrl_type == TYPE_SPINNER) {
    wchar_t text[64] = {};
    GetWindowTextW(ctrl, text, 64);
    wchar_t* end = nullptr;
    long long typed = std::wcstoll(text, &end, 10);
    bool number = end != text && *end == L'\0';
    if (number) {
      // Kept within the spinner's limits, as its arrows are; the accessor
      // still has the last word.
      int low = def->has_range ? def->range_low : INT_MIN;
      int high = def->has_range ? def->range_high : INT_MAX;
      store(*def, ClampInt(typed, low, high));
    } else {
      Invalidate(def->ID);  // not a number: show the stored value again
    }
  } else if (msg == WM_SPINNER_CHANGE && def->ctrl_type == TYPE_SPINNER) {
    store(*def, static_cast<int>(SendMessageW(ctrl, SPM_GETVALUE, 0, 0)));
  }
}

INT_PTR CALLBACK ParamMap2Win::DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ParamMap2Win* map = nullptr;
  if (msg == WM_INITDIALOG) {
    map = reinterpret_cast<ParamMap2Win*>(lParam);
    SetWindowLongPtrW(hWnd, DWLP_USER, reinterpret_cast<LONG_PTR>(map));
    if (map) {
      map->attach(hWnd);
    }
  } else {
    map = reinterpret_cast<ParamMap2Win*>(GetWindowLongPtrW(hWnd, DWLP_USER));
  }
  if (!map) {
    return FALSE;
  }
  switch (msg) {
    case WM_COMMAND:
    case WM_CUSTEDIT_ENTER:
    case WM_SPINNER_CHANGE:
      map->handleHostMessage(msg, wParam, lParam);
      break;
    case WM_DESTROY:
      map->closing_ = true;
      break;
    default:
      break;
  }
  INT_PTR result = 0;
  if (ParamMap2UserDlgProc* user = map->desc_->dlgProc) {
    result = user->DlgProc(map->time_, map, hWnd, msg, wParam, lParam);
  }
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hWnd, DWLP_USER, 0);
    delete map;
  }
  return result;
}

}  // namespace

BOOL RegisterHostControls() {
  HINSTANCE module = HostModule();
  WNDCLASSEXW existing = {};
  existing.cbSize = sizeof(existing);
  bool haveEdit = GetClassInfoExW(module, kCustEditClass, &existing) != FALSE;
  bool haveSpinner = GetClassInfoExW(module, kSpinnerClass, &existing) != FALSE;

  if (!haveEdit) {
    WNDCLASSEXW edit = {};
    edit.cbSize = sizeof(edit);
    if (!GetClassInfoExW(nullptr, L"EDIT", &edit)) {
      return FALSE;
    }
    systemEditProc = edit.lpfnWndProc;
    edit.lpfnWndProc = CustEditProc;
    edit.hInstance = module;
    edit.lpszClassName = kCustEditClass;
    edit.style |= CS_GLOBALCLASS;
    haveEdit = RegisterClassExW(&edit) != 0;
  }
  if (!haveSpinner) {
    WNDCLASSEXW spinner = {};
    spinner.cbSize = sizeof(spinner);
    spinner.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
    spinner.lpfnWndProc = SpinnerProc;
    spinner.cbWndExtra = sizeof(SpinnerState*);
    spinner.hInstance = module;
    spinner.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    spinner.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    spinner.lpszClassName = kSpinnerClass;
    haveSpinner = RegisterClassExW(&spinner) != 0;
  }
  return haveEdit && haveSpinner ? TRUE : FALSE;
}

ParamDlg* CreateAutoParamDlgs(ClassDesc2* cd, HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* obj) {
  (void)hwMtlEdit;
  if (!cd || !imp) {
    return nullptr;
  }
  RegisterHostControls();
  auto* dlg = new AutoParamDlg(cd, imp, obj);
  if (!dlg) {
    return nullptr;
  }
  for (int i = 0; i < cd->NumParamBlockDescs(); ++i) {
    ParamBlockDesc2* desc = cd->GetParamBlockDesc(i);
    if (!desc || !(desc->flags & P_AUTO_UI)) {
      continue;
    }
    auto* map = new (std::nothrow) ParamMap2Win(cd, desc, FindBlock(obj, desc), imp->GetTime(), dlg);
    if (!map) {
      continue;
    }
    dlg->Adopt(map);
    MSTR title(cd->GetRsrcString(desc->title));
    HWND hDlg = imp->AddRollupPage(cd->HInstance(), MAKEINTRESOURCEW(desc->dlg_template), &ParamMap2Win::DialogProc,
                                   title.data(), reinterpret_cast<LPARAM>(map), static_cast<DWORD>(desc->rollup_flags),
                                   ROLLUP_CAT_STANDARD);
    // A dialog that failed after its window existed has ended the map already.
    if (!hDlg && dlg->Holds(map)) {
      delete map;
    }
  }
  if (dlg->Empty()) {
    delete dlg;
    return nullptr;
  }
  return dlg;
}

// The host's automatic rollups on real windows: a block descriptor of the
// test's own, with its dialog and strings in the test program's resources,
// built into the material-editor panel and driven as a user drives it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostsdk/classdesc.h"
#include "hostsdk/mtlpanel.h"
#include "hostsdk/paramblock.h"
#include "resource.h"

namespace {

// These ids name the parameters in the descriptor, and the tests pass the same ids to GetInt,
// SetValue, Enable and InvalidateUI.
enum : ParamID { kChoice = 0, kCount = 1, kFlag = 2 };
// The accessor and the descriptor's p_range both use these two limits, so a value from the
// spinner, the edit box or code is held to the same 0 to 10.
constexpr int kCountLow = 0;
constexpr int kCountHigh = 10;

class TestClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  // Tests build their BlockOwner with new and hand it to MakeAutoParamBlocks, so this descriptor
  // has nothing to create.
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return L"RollupTest"; }
  const MCHAR* NonLocalizedClassName() override { return L"RollupTest"; }
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x7e570001, 0x7e570002); }
  const MCHAR* Category() override { return L""; }
  // The dialog templates and strings are linked into the test program, so the module is the
  // running executable, which GetModuleHandleW(nullptr) returns.
  HINSTANCE HInstance() override { return GetModuleHandleW(nullptr); }
};

// Keeps count in range, the way a plug-in's accessor does.
class ClampAccessor : public PBAccessor {
 public:
  void Set(PB2Value& v, ReferenceMaker*, ParamID id, int, TimeValue) override {
    // The value is changed in place through the reference: 12 becomes 10, -3 becomes 0 and 7
    // stays. Other parameters pass through untouched.
    if (id == kCount) v.i = v.i < kCountLow ? kCountLow : (v.i > kCountHigh ? kCountHigh : v.i);
  }
};

// Records every message the host hands over, and every DeleteThis.
class RecordingDlgProc : public ParamMap2UserDlgProc {
 public:
  // One recorded call, with the arguments exactly as DlgProc received them.
  struct Call {
    TimeValue t;
    IParamMap2* map;
    HWND hWnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    calls.push_back({t, map, hWnd, msg, wParam, lParam});
    // Answering 0 leaves each message unhandled as far as this procedure is concerned, so
    // recording does not take any away from the host.
    return 0;
  }
  // Counts instead of deleting, because the recorders are a global and a local object and neither
  // may be freed with delete.
  void DeleteThis() override { ++deletes; }
  // Searches from the newest call backwards and gives null if the message was not recorded. The
  // pointer refers into calls, so it lasts only until another message is recorded or the list is
  // cleared.
  const Call* Last(UINT msg) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->msg == msg) return &*it;
    }
    return nullptr;
  }
  std::vector<Call> calls;
  int deletes = 0;
};

// These three objects come before the descriptor in the file because it stores or uses their
// addresses while it is constructed, and globals of one file are constructed in order.
TestClassDesc testClassDesc;
ClampAccessor clampAccessor;
RecordingDlgProc recordingProc;
// The argument list is positional, so the order and the type of each entry matter. The 3 after
// IDC_CHOICE is the number of string ids that follow it, and the 2.0f after IDC_SPIN is the
// spinner's step. Each parameter ends with its own p_end, and one more closes the whole list.
ParamBlockDesc2 testBlockDesc(
    0, L"params", 0, &testClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI,
    0,
    IDD_ROLLUP, IDS_TITLE, 0, 0, &recordingProc,
    kChoice, L"choice", TYPE_INT, 0, 0,
        p_default, 1,
        p_range, 0, 2,
        p_ui, TYPE_INT_COMBOBOX, IDC_CHOICE, 3, IDS_ITEM_A, IDS_ITEM_B, IDS_ITEM_C,
        p_end,
    kCount, L"count", TYPE_INT, 0, 0,
        p_accessor, &clampAccessor,
        p_default, 5,
        p_range, kCountLow, kCountHigh,
        p_ui, TYPE_SPINNER, EDITTYPE_INT, IDC_EDIT, IDC_SPIN, 2.0f,
        p_end,
    kFlag, L"flag", TYPE_BOOL, 0, 0,
        p_default, 0,
        p_ui, TYPE_SINGLECHEKBOX, IDC_CHECK,
        p_end,
    p_end);

// The object that owns the block, as a texture would.
class BlockOwner : public ReferenceTarget {
 public:
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }
  void SetReference(int i, RefTargetHandle target) override {
    // The cast yields null for a null target and for anything that is not a parameter block, so
    // block is either a real block or empty.
    if (i == 0) block = dynamic_cast<IParamBlock2*>(target);
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, BOOL) override {
    // Only change messages are counted, which lets a test show that an action stored nothing by
    // comparing the count before and after.
    if (message == REFMSG_CHANGE) ++changes;
    return REF_SUCCEED;
  }
  // An owner without a block, or with a block of another id, answers null.
  IParamBlock2* GetParamBlockByID(BlockID id) override { return block && block->ID() == id ? block : nullptr; }
  IParamBlock2* block = nullptr;
  int changes = 0;
};

// Reads at most 255 characters, and the zeroed buffer gives an empty string if the window has no
// text.
std::wstring Text(HWND hWnd) {
  wchar_t buffer[256] = {};
  GetWindowTextW(hWnd, buffer, 256);
  return buffer;
}

// CB_GETLBTEXT is not told the buffer size, so the item's text has to fit in 255 characters plus
// the terminator.
std::wstring ComboItem(HWND combo, int i) {
  wchar_t buffer[256] = {};
  SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

// Replaces the box's text by typing, as a user does.
void Type(HWND edit, const std::wstring& text) {
  // Start 0 and end -1 select the whole text, so the backspace that follows clears the box in one
  // stroke.
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SendMessageW(edit, WM_CHAR, VK_BACK, 0);
  // Each character goes through the box's own WM_CHAR handling, so a filter on letters applies
  // here, which SetWindowTextW would bypass.
  for (wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 0);
}

// A click on the upper (up) or lower half of a spinner.
void ClickSpinner(HWND spin, bool up) {
  RECT rc;
  GetClientRect(spin, &rc);
  // The point is in client coordinates, halfway across, one pixel below the top edge for up or
  // just above the bottom edge for down.
  LPARAM at = MAKELPARAM(rc.right / 2, up ? 1 : rc.bottom - 2);
  SendMessageW(spin, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(spin, WM_LBUTTONUP, 0, at);
}

// One panel with the test block's rollup in it.
class RollupTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(0); }
  // The dialog object goes first, then the panel, then the owner whose block they display. The
  // null checks let a test end the dialog object itself and set dlg to null. The pointers are not
  // reset here, so a test that calls TearDown early must clear dlg and owner.
  void TearDown() override {
    if (dlg) dlg->DeleteThis();
    panel.reset();
    if (owner) owner->DeleteThis();
  }

  void Open(TimeValue t) {
    panel = std::make_unique<MtlPanel>();
    panel->SetTime(t);
    owner = new BlockOwner;
    // The block has to exist before CreateParamDlgs, which builds the rollup from it.
    testClassDesc.MakeAutoParamBlocks(owner);
    // The recorder is shared by the tests, so it is emptied after the owner is set up and before
    // the dialog is created. WM_INITDIALOG is then the first thing of interest in the list.
    recordingProc.calls.clear();
    recordingProc.deletes = 0;
    dlg = testClassDesc.CreateParamDlgs(panel->GetHWnd(), panel.get(), owner);
    ASSERT_NE(dlg, nullptr);
    ASSERT_EQ(panel->NumRollups(), 1);
    hDlg = panel->GetRollup(0).dialog;
    ASSERT_NE(hDlg, nullptr);
  }
  HWND Item(int id) const { return GetDlgItem(hDlg, id); }
  IParamBlock2* Block() const { return owner->block; }
  // The map is not handed out by CreateParamDlgs, so it is taken from the recorded WM_INITDIALOG.
  // It is null if calls was cleared since the rollup opened.
  IParamMap2* Map() const {
    const RecordingDlgProc::Call* init = recordingProc.Last(WM_INITDIALOG);
    return init ? init->map : nullptr;
  }

  std::unique_ptr<MtlPanel> panel;
  BlockOwner* owner = nullptr;
  ParamDlg* dlg = nullptr;
  HWND hDlg = nullptr;
};

TEST_F(RollupTest, IsBuiltFromTheDescriptorsTemplateUnderItsTitle) {
  const MtlPanel::Rollup& r = panel->GetRollup(0);
  EXPECT_EQ(r.instance, GetModuleHandleW(nullptr));
  // A template given by number is stored as an integer in a pointer-sized value, hence the cast to
  // ULONG_PTR.
  EXPECT_EQ(r.templateId, static_cast<ULONG_PTR>(IDD_ROLLUP));
  EXPECT_EQ(r.title, L"Test Rollup");
  EXPECT_EQ(r.category, ROLLUP_CAT_STANDARD);
  EXPECT_EQ(Text(r.frame), L"Test Rollup");
  wchar_t cls[64] = {};
  GetClassNameW(Item(IDC_SPIN), cls, 64);
  EXPECT_STREQ(cls, L"SpinnerControl");
  EXPECT_EQ(dlg->ClassID(), testClassDesc.ClassID());
  EXPECT_EQ(dlg->GetThing(), owner);
}

TEST_F(RollupTest, ControlsShowTheBlocksValues) {
  HWND combo = Item(IDC_CHOICE);
  ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(ComboItem(combo, 0), L"Alpha");
  EXPECT_EQ(ComboItem(combo, 1), L"Beta");
  EXPECT_EQ(ComboItem(combo, 2), L"Gamma");
  // The combo box holds a zero-based position, so the default 1 selects the second item, Beta.
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Text(Item(IDC_EDIT)), L"5");
  EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_CHECK), static_cast<UINT>(BST_UNCHECKED));
}

TEST_F(RollupTest, ChoosingAComboItemStoresItsPosition) {
  HWND combo = Item(IDC_CHOICE);
  // The default is 1, so starting with 2 makes every step a real change, and the last step returns
  // to 1.
  for (int item : {2, 0, 1}) {
    SCOPED_TRACE(item);
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    // CB_SETCURSEL does not notify the parent, so the test sends the CBN_SELCHANGE that a user's
    // choice would cause.
    SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDC_CHOICE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    EXPECT_EQ(Block()->GetInt(kChoice), item);
  }
}

TEST_F(RollupTest, SpinnerArrowsStepByTheScaleWithinTheRange) {
  struct Row {
    int start;
    bool up;
    int expected;
  } rows[] = {{5, true, 7}, {5, false, 3}, {9, true, 10}, {10, true, 10}, {1, false, 0}, {0, false, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.start << (row.up ? " up" : " down"));
    // Setting the block also has to update the spinner, since the click steps from the value the
    // spinner holds.
    Block()->SetValue(kCount, 0, row.start);
    ClickSpinner(Item(IDC_SPIN), row.up);
    EXPECT_EQ(Block()->GetInt(kCount), row.expected);
    EXPECT_EQ(Text(Item(IDC_EDIT)), std::to_wstring(row.expected));
  }
}

TEST_F(RollupTest, TypedValuesAreStoredWithinTheRange) {
  enum Commit { Enter, Leave };
  struct Row {
    const wchar_t* typed;
    Commit commit;
    int expected;
  } rows[] = {
      {L"7", Enter, 7},    {L"3", Leave, 3},   {L"42", Enter, 10},     {L"-3", Leave, 0},
      {L"", Enter, 0},     {L"x9", Enter, 9},  {L"99999999999", Enter, 10},
  };
  HWND edit = Item(IDC_EDIT);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << '"' << testing::PrintToString(std::wstring(row.typed)) << '"');
    // Each row starts from what the row before it stored, so the empty text is checked against the
    // value read here and not against the table.
    int before = Block()->GetInt(kCount);
    Type(edit, row.typed);
    if (row.commit == Enter) {
      SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    } else {
      SendMessageW(edit, WM_KILLFOCUS, 0, 0);
    }
    // Text that is no number (letters are refused as they are typed) keeps the value.
    int expected = row.typed[0] == L'\0' ? before : row.expected;
    // 42 and 99999999999 both end at 10, the second although it does not fit in an int. In x9 the
    // letter is refused, so 9 is stored.
    EXPECT_EQ(Block()->GetInt(kCount), expected);
    EXPECT_EQ(Text(edit), std::to_wstring(expected));
  }
}

TEST_F(RollupTest, LeavingTheBoxWithoutTypingStoresNothing) {
  Block()->SetValue(kCount, 0, 4);
  SetWindowTextW(Item(IDC_EDIT), L"8");  // shown, not typed
  // The count is taken after both the block and the text were set, so only the loss of focus can
  // raise it.
  const int changes = owner->changes;
  SendMessageW(Item(IDC_EDIT), WM_KILLFOCUS, 0, 0);
  EXPECT_EQ(owner->changes, changes);
  EXPECT_EQ(Block()->GetInt(kCount), 4);
}

TEST_F(RollupTest, CheckBoxTogglesItsParameter) {
  HWND check = Item(IDC_CHECK);
  // The flag starts at 0, so the first click stores 1, and each further click flips it.
  for (int expected : {1, 0, 1}) {
    SCOPED_TRACE(expected);
    SendMessageW(check, BM_CLICK, 0, 0);
    EXPECT_EQ(Block()->GetInt(kFlag), expected);
  }
}

TEST_F(RollupTest, BlockChangesShowInTheControls) {
  Block()->SetValue(kChoice, 0, 2);
  Block()->SetValue(kCount, 0, 3);
  Block()->SetValue(kFlag, 0, 1);
  EXPECT_EQ(SendMessageW(Item(IDC_CHOICE), CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(Text(Item(IDC_EDIT)), L"3");
  EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_CHECK), static_cast<UINT>(BST_CHECKED));

  // Reset puts the defaults 1, 5 and 0 back into the block, and the controls must follow as they
  // do for SetValue.
  testClassDesc.Reset(owner, TRUE, TRUE);
  EXPECT_EQ(SendMessageW(Item(IDC_CHOICE), CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Text(Item(IDC_EDIT)), L"5");
  EXPECT_EQ(IsDlgButtonChecked(hDlg, IDC_CHECK), static_cast<UINT>(BST_UNCHECKED));
}

TEST_F(RollupTest, InvalidateUIRedrawsOnlyThatParameter) {
  // Both controls are put out of step with the block, which still holds 5 and 1. Redrawing only
  // kCount brings back the 5 and leaves the combo box at 0 until -1 redraws all parameters.
  SetWindowTextW(Item(IDC_EDIT), L"9");
  SendMessageW(Item(IDC_CHOICE), CB_SETCURSEL, 0, 0);
  testBlockDesc.InvalidateUI(kCount);
  EXPECT_EQ(Text(Item(IDC_EDIT)), L"5");
  EXPECT_EQ(SendMessageW(Item(IDC_CHOICE), CB_GETCURSEL, 0, 0), 0);
  testClassDesc.InvalidateUI(&testBlockDesc, -1);
  EXPECT_EQ(SendMessageW(Item(IDC_CHOICE), CB_GETCURSEL, 0, 0), 1);
}

TEST_F(RollupTest, EnableSwitchesEveryControlOfTheParameter) {
  IParamMap2* map = Map();
  ASSERT_NE(map, nullptr);
  struct Row {
    ParamID id;
    BOOL on;
    bool choice, edit, spin, check;
  } rows[] = {
      {kCount, FALSE, true, false, false, true},
      {kChoice, FALSE, false, false, false, true},
      {kFlag, FALSE, false, false, false, false},
      {kCount, TRUE, false, true, true, false},
      {kChoice, TRUE, true, true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "param " << row.id << (row.on ? " on" : " off"));
    map->Enable(row.id, row.on);
    EXPECT_EQ(IsWindowEnabled(Item(IDC_CHOICE)) != FALSE, row.choice);
    EXPECT_EQ(IsWindowEnabled(Item(IDC_EDIT)) != FALSE, row.edit);
    EXPECT_EQ(IsWindowEnabled(Item(IDC_SPIN)) != FALSE, row.spin);
    EXPECT_EQ(IsWindowEnabled(Item(IDC_CHECK)) != FALSE, row.check);
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_LABEL)));
  }
}

TEST_F(RollupTest, DisabledSpinnerDoesNotStep) {
  Map()->Enable(kCount, FALSE);
  ClickSpinner(Item(IDC_SPIN), true);
  // An enabled spinner would have moved from 5 to 7.
  EXPECT_EQ(Block()->GetInt(kCount), 5);
}

TEST_F(RollupTest, UserProcedureGetsEveryMessageWithTheRollupsTimeAndMap) {
  // SetUp opened the panel at time 0, so it is taken down and opened again at 160, a time that
  // cannot be mistaken for a default.
  TearDown();
  dlg = nullptr;
  owner = nullptr;
  Open(160);
  ASSERT_FALSE(recordingProc.calls.empty());
  const RecordingDlgProc::Call* init = recordingProc.Last(WM_INITDIALOG);
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->t, 160);
  EXPECT_EQ(init->hWnd, hDlg);
  ASSERT_NE(init->map, nullptr);
  EXPECT_EQ(init->map->GetHWnd(), hDlg);
  EXPECT_EQ(init->map->GetParamBlock(), Block());
  // The controls are filled before the procedure sees the initialisation.
  EXPECT_EQ(Text(Item(IDC_EDIT)), L"5");

  // WM_APP + 7 lies in the range Windows leaves to applications, so only the test sends it, and 11
  // and 22 show that the parameters are not swapped.
  SendMessageW(hDlg, WM_APP + 7, 11, 22);
  ASSERT_FALSE(recordingProc.calls.empty());
  const RecordingDlgProc::Call& last = recordingProc.calls.back();
  EXPECT_EQ(last.msg, static_cast<UINT>(WM_APP + 7));
  EXPECT_EQ(last.wParam, 11u);
  EXPECT_EQ(last.lParam, 22);
  EXPECT_EQ(last.t, 160);
  EXPECT_EQ(last.map, init->map);

  // A command reaches the procedure after the host stored the value.
  SendMessageW(Item(IDC_CHECK), BM_CLICK, 0, 0);
  const RecordingDlgProc::Call* command = recordingProc.Last(WM_COMMAND);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(LOWORD(command->wParam), IDC_CHECK);

  // The new time applies to the rollup that is already open, from the next message on.
  dlg->SetTime(320);
  SendMessageW(hDlg, WM_APP + 7, 0, 0);
  EXPECT_EQ(recordingProc.calls.back().t, 320);
}

TEST_F(RollupTest, PaintReachesTheUserProcedure) {
  // Messages from opening the rollup are dropped, so a recorded WM_PAINT comes from this redraw.
  // RDW_UPDATENOW delivers it before the call returns.
  recordingProc.calls.clear();
  RedrawWindow(hDlg, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_NE(recordingProc.Last(WM_PAINT), nullptr);
}

TEST_F(RollupTest, EndingTheDialogObjectClosesTheRollupOnce) {
  dlg->DeleteThis();
  dlg = nullptr;
  EXPECT_EQ(panel->NumRollups(), 0);
  EXPECT_FALSE(IsWindow(hDlg));
  // Ending the dialog object lets go of the user procedure exactly once.
  EXPECT_EQ(recordingProc.deletes, 1);
  // No open map is left to redraw.
  testBlockDesc.InvalidateUI(-1);
  Block()->SetValue(kCount, 0, 2);
}

TEST_F(RollupTest, ClosingThePanelFreesTheMapsBeforeTheDialogObjectEnds) {
  panel->Close();
  EXPECT_FALSE(IsWindow(hDlg));
  // Closing the panel already released the procedure, so the later DeleteThis on the dialog object
  // must not release it again.
  EXPECT_EQ(recordingProc.deletes, 1);
  testBlockDesc.InvalidateUI(-1);
  Block()->SetValue(kCount, 0, 2);
  dlg->DeleteThis();
  dlg = nullptr;
  EXPECT_EQ(recordingProc.deletes, 1);
}

TEST_F(RollupTest, EverythingIsFreedWithThePanel) {
  // SetUp has opened a rollup once, so whatever the first opening allocates for good is already in
  // the counts taken below.
  TearDown();
  dlg = nullptr;
  owner = nullptr;
  const long objects = Animatable::LiveObjects();
  const long blocks = HostHeapOperators::LiveBlocks();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Open(0);
    ClickSpinner(Item(IDC_SPIN), true);
    // The two rounds end the dialog object and the panel in opposite orders, and both must return
    // to the same counts.
    if (round == 0) {
      dlg->DeleteThis();
      panel->Close();
    } else {
      panel->Close();
      dlg->DeleteThis();
    }
    dlg = nullptr;
    owner->DeleteThis();
    owner = nullptr;
    EXPECT_EQ(Animatable::LiveObjects(), objects);
    EXPECT_EQ(HostHeapOperators::LiveBlocks(), blocks);
  }
  Open(0);  // for TearDown
}

TEST_F(RollupTest, ADescriptorWithoutItsTemplateBuildsNoRollup) {
  TestClassDesc otherDesc;
  RecordingDlgProc proc;
  // No dialog in the test resources has the id 999, so the block is built but its rollup cannot
  // be.
  ParamBlockDesc2 missing(0, L"missing", 0, &otherDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, 999, IDS_TITLE, 0, 0, &proc,
                          kChoice, L"choice", TYPE_INT, 0, 0, p_ui, TYPE_SINGLECHEKBOX, IDC_CHECK, p_end, p_end);
  MtlPanel other;
  BlockOwner* o = new BlockOwner;
  otherDesc.MakeAutoParamBlocks(o);
  EXPECT_EQ(otherDesc.CreateParamDlgs(other.GetHWnd(), &other, o), nullptr);
  EXPECT_EQ(other.NumRollups(), 0);
  // No map took the procedure over, so it is not released either.
  EXPECT_EQ(proc.deletes, 0);
  // The owner and its block go before the local descriptors they were made from leave scope.
  o->DeleteThis();
}

// TRUE for WM_INITDIALOG lets Windows set the default focus, and FALSE leaves other messages to
// the default handling.
INT_PTR CALLBACK PlainProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG ? TRUE : FALSE; }

TEST(MtlPanelTest, StacksRollupsTopToBottomAndClosesUp) {
  MtlPanel panel;
  HINSTANCE self = GetModuleHandleW(nullptr);
  HWND first = panel.AddRollupPage(self, MAKEINTRESOURCEW(IDD_ROLLUP), PlainProc, L"First", 0, 0, 4000);
  // The second page has the lower category number, 1234 against 4000, and is still expected at
  // index 1, below the first.
  HWND second = panel.AddRollupPage(self, MAKEINTRESOURCEW(IDD_PLAIN), PlainProc, L"Second", 42, 0, 1234);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(panel.NumRollups(), 2);
  EXPECT_EQ(panel.GetRollup(1).param, 42);
  EXPECT_EQ(panel.GetRollup(1).category, 1234);
  EXPECT_EQ(panel.GetRollup(1).title, L"Second");

  RECT a, b, d;
  GetWindowRect(panel.GetRollup(0).frame, &a);
  GetWindowRect(panel.GetRollup(1).frame, &b);
  GetWindowRect(first, &d);
  // Screen coordinates grow downwards, so the second frame must start at or below the end of the
  // first.
  EXPECT_GE(b.top, a.bottom);
  EXPECT_GE(d.top, a.top);  // the dialog sits below its title bar
  EXPECT_LE(d.bottom, a.bottom);

  panel.DeleteRollupPage(first);
  EXPECT_FALSE(IsWindow(first));
  ASSERT_EQ(panel.NumRollups(), 1);
  RECT moved;
  GetWindowRect(panel.GetRollup(0).frame, &moved);
  // With the first page gone, the second becomes index 0 and its frame moves up to where the first
  // one started.
  EXPECT_EQ(moved.top, a.top);
}

TEST(MtlPanelTest, AMissingTemplateAddsNothing) {
  MtlPanel panel;
  // The call must give null and leave no empty frame in the stack.
  EXPECT_EQ(panel.AddRollupPage(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(999), PlainProc, L"None"), nullptr);
  EXPECT_EQ(panel.NumRollups(), 0);
}

TEST(HostCoreInterfaceTest, HasAMainWindowOrNone) {
  HostCoreInterface with(true);
  EXPECT_TRUE(IsWindow(with.GetMainHWnd()));
  HostCoreInterface without(false);
  EXPECT_EQ(without.GetMainHWnd(), nullptr);
}

}  // namespace

// The parameter rollup's enabling rule: on the real rollup after a paint,
// and through the module's dialog procedure with a map and a block that
// record what they are asked.
#include <gtest/gtest.h>

#include <vector>

#include "velquin_ui.h"

namespace velquin_test {
namespace {

// One case of the rule: the two inputs and, for each parameter below them, whether its controls
// must be on.
struct Row {
  int infoType, coordSys;
  bool wrap, coord, fullRange, uvw, data;  // which parameters' controls are on
};
// coordSys varies just for info type 3, where it matters: the full range check box is on with
// Camera (3, 0) and off with World (3, 1) or Object (3, 2). The last test picks VertexData as
// kRule[9], so a row put in before it would shift that index.
const Row kRule[] = {
    {0, 0, false, false, false, false, false},  // FaceIndex
    {1, 0, false, false, false, false, false},  // BaryCoords
    {2, 0, true, false, false, true, false},    // UvwCoords
    {3, 0, false, true, true, false, false},    // Normal, Camera
    {3, 1, false, true, false, false, false},   // Normal, World
    {3, 2, false, true, false, false, false},   // Normal, Object
    {4, 0, false, true, false, false, false},   // ReflectVector
    {5, 0, false, true, false, false, false},   // RefractVector
    {6, 0, false, false, false, false, false},  // ObjectBoundingBox
    {7, 0, true, false, false, false, true},    // VertexData
};

testing::Message Describe(const Row& row) {
  return testing::Message() << "infoType " << row.infoType << ", coordSys " << row.coordSys;
}

// A control that does not exist also reads as disabled.
bool Enabled(HWND dlg, int id) { return IsWindowEnabled(GetDlgItem(dlg, id)) != FALSE; }

// The label "Info Type:" has no id of its own; it is found by its text.
HWND InfoTypeLabel(HWND dlg) {
  for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (windowText(child) == L"Info Type:") return child;
  }
  return nullptr;
}

// Kept apart from ExpectControls because DlgProcTest passes a FakeMap, which records Enable
// without touching a window; there the labels are the part of the dialog that the procedure
// switches itself.
void ExpectLabels(HWND dlg, const Row& row) {
  EXPECT_EQ(Enabled(dlg, kWrapModeLabel), row.wrap);
  EXPECT_EQ(Enabled(dlg, kCoordSysLabel), row.coord);
  EXPECT_EQ(Enabled(dlg, kUvwLabel), row.uvw);
  EXPECT_EQ(Enabled(dlg, kDataLabel), row.data);
}

// Beyond the labels, both the edit field and the spinner of a channel must follow its one flag,
// while the info type list and its label stay on in every case.
void ExpectControls(HWND dlg, const Row& row) {
  ExpectLabels(dlg, row);
  EXPECT_EQ(Enabled(dlg, kWrapModeList), row.wrap);
  EXPECT_EQ(Enabled(dlg, kCoordSysList), row.coord);
  EXPECT_EQ(Enabled(dlg, kFullRangeCheck), row.fullRange);
  EXPECT_EQ(Enabled(dlg, kUvwEdit), row.uvw);
  EXPECT_EQ(Enabled(dlg, kUvwSpin), row.uvw);
  EXPECT_EQ(Enabled(dlg, kDataEdit), row.data);
  EXPECT_EQ(Enabled(dlg, kDataSpin), row.data);
  EXPECT_TRUE(Enabled(dlg, kInfoTypeList));
  HWND label = InfoTypeLabel(dlg);
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(IsWindowEnabled(label));
}

TEST(EnablingRuleTest, RollupShowsOnlyWhatTheInfoTypeUsesAfterAPaint) {
  OpenTexture open;
  for (const Row& row : kRule) {
    SCOPED_TRACE(Describe(row));
    open.block()->SetValue(kCoordSys, 0, row.coordSys);
    chooseItem(open.params(), kInfoTypeList, row.infoType);
    paint(open.params());
    ExpectControls(open.params(), row);
  }
}

TEST(EnablingRuleTest, FullRangeFollowsTheFrameAtTheNextPaint) {
  OpenTexture open;
  chooseItem(open.params(), kInfoTypeList, 3);
  paint(open.params());
  EXPECT_TRUE(Enabled(open.params(), kFullRangeCheck));
  // Going from Camera to World changes the rule's answer from on to off, as in rows (3, 0) and (3,
  // 1) of kRule; the box keeps its old state until the dialog is painted.
  chooseItem(open.params(), kCoordSysList, 1);
  EXPECT_TRUE(Enabled(open.params(), kFullRangeCheck));  // until the paint
  paint(open.params());
  EXPECT_FALSE(Enabled(open.params(), kFullRangeCheck));
  EXPECT_TRUE(Enabled(open.params(), kCoordSysList));
  EXPECT_TRUE(Enabled(open.params(), kCoordSysLabel));
}

// A block that answers from a table and records every read.
class FakeBlock : public IParamBlock2 {
 public:
  struct Read {
    ParamID id;
    TimeValue t;
    int tab;
  };
  int GetInt(ParamID id, TimeValue t, int tab) override {
    // Each read is logged before it is answered; an id outside 0 to 5 gives 0 instead of reading
    // past the table.
    reads.push_back({id, t, tab});
    return id >= 0 && id < 6 ? values[id] : 0;
  }
  BOOL SetValue(ParamID, TimeValue, int, int) override { return FALSE; }
  void GetValidity(TimeValue, Interval&) override {}
  ParamID LastNotifyParamID() override { return -1; }
  // In parameter id order and equal to the defaults in kParamRanges: info type 0, wrap mode 2,
  // both channels 1.
  int values[6] = {0, 0, 0, 1, 2, 1};
  std::vector<Read> reads;
};

// A map that records every Enable it is asked for.
class FakeMap : public IParamMap2 {
 public:
  struct Switch {
    ParamID id;
    BOOL on;
    int tab;
  };
  FakeMap(IParamBlock2* b, HWND h) : block(b), hWnd(h) {}
  IParamBlock2* GetParamBlock() override { return block; }
  void Enable(ParamID id, BOOL onOff, int tabIndex) override { switches.push_back({id, onOff, tabIndex}); }
  HWND GetHWnd() override { return hWnd; }
  void Invalidate(ParamID, int) override {}
  IParamBlock2* block;
  HWND hWnd;
  std::vector<Switch> switches;
};

// The procedure hangs on the block's descriptor; the result is null when the texture has no block
// or the block no descriptor, which SetUp turns into a failure.
ParamMap2UserDlgProc* RollupProcedure(Texmap* texture) {
  IParamBlock2* block = texture->GetParamBlock(0);
  return block && block->GetDesc() ? block->GetDesc()->dlgProc : nullptr;
}

void SetAllLabels(HWND dlg, BOOL on) {
  for (int id : {kWrapModeLabel, kCoordSysLabel, kUvwLabel, kDataLabel}) EnableWindow(GetDlgItem(dlg, id), on);
}

class DlgProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proc = RollupProcedure(open.texture());
    ASSERT_NE(proc, nullptr);
  }
  OpenTexture open;
  ParamMap2UserDlgProc* proc = nullptr;
};

TEST_F(DlgProcTest, PaintReadsInfoTypeThenFrameAndSwitchesInOrder) {
  for (const Row& row : kRule) {
    SCOPED_TRACE(Describe(row));
    FakeBlock block;
    block.values[kInfoType] = row.infoType;
    block.values[kCoordSys] = row.coordSys;
    FakeMap map(&block, open.params());
    // For UvwCoords they start off and two must be turned on; for FaceIndex they start on and all
    // four must go off.
    SetAllLabels(open.params(), !row.wrap);  // the opposite of what the rule gives wrap
    // The time 77 must come back in both reads below, which a procedure that asked at a fixed time
    // 0 would fail.
    EXPECT_EQ(proc->DlgProc(77, &map, open.params(), WM_PAINT, 0, 0), 0);

    // Exactly two reads, whatever the info type: the frame is asked for even where the rule does
    // not use it.
    ASSERT_EQ(block.reads.size(), 2u);
    EXPECT_EQ(block.reads[0].id, kInfoType);
    EXPECT_EQ(block.reads[1].id, kCoordSys);
    for (const FakeBlock::Read& r : block.reads) {
      EXPECT_EQ(r.t, 77);
      EXPECT_EQ(r.tab, 0);
    }
    // Five calls in this order, which is not the id order: wrap mode comes first and the data
    // channel last.
    const FakeMap::Switch expected[] = {{kWrapMode, row.wrap, 0},
                                        {kCoordSys, row.coord, 0},
                                        {kFullRange, row.fullRange, 0},
                                        {kUvwChannel, row.uvw, 0},
                                        {kDataChannel, row.data, 0}};
    ASSERT_EQ(map.switches.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(map.switches[i].id, expected[i].id);
      EXPECT_EQ(map.switches[i].on != FALSE, expected[i].on != FALSE);
      EXPECT_EQ(map.switches[i].tab, 0);
    }
    ExpectLabels(open.params(), row);
  }
}

TEST_F(DlgProcTest, NoOtherMessageChangesAnything) {
  const UINT messages[] = {WM_INITDIALOG, WM_COMMAND,  WM_NOTIFY,   WM_TIMER,       WM_SIZE,    WM_ERASEBKGND,
                           WM_NCPAINT,    WM_SETFOCUS, WM_DESTROY,  WM_LBUTTONDOWN, WM_USER + 1, WM_APP + 1,
                           WM_CTLCOLORDLG, WM_PRINTCLIENT};
  for (UINT msg : messages) {
    SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << msg);
    FakeBlock block;  // FaceIndex: a paint would switch everything off
    FakeMap map(&block, open.params());
    SetAllLabels(open.params(), TRUE);
    // The selection change in wParam makes WM_COMMAND look like a new info type being picked; even
    // then the enabling waits for a paint.
    EXPECT_EQ(proc->DlgProc(0, &map, open.params(), msg, MAKEWPARAM(kInfoTypeList, CBN_SELCHANGE), 0), 0);
    EXPECT_TRUE(block.reads.empty());
    EXPECT_TRUE(map.switches.empty());
    ExpectLabels(open.params(), {7, 0, true, true, true, true, true});
  }
}

TEST_F(DlgProcTest, PaintWithoutABlockChangesNothing) {
  FakeMap map(nullptr, open.params());
  SetAllLabels(open.params(), TRUE);
  EXPECT_EQ(proc->DlgProc(0, &map, open.params(), WM_PAINT, 0, 0), 0);
  EXPECT_TRUE(map.switches.empty());
  ExpectLabels(open.params(), {7, 0, true, true, true, true, true});
}

TEST_F(DlgProcTest, DeleteThisLeavesTheProcedureUsableForTheNextRollup) {
  // proc is used again right after this call, so DeleteThis must leave the object alive; the five
  // switches show that it still does its work.
  proc->DeleteThis();
  FakeBlock block;
  block.values[kInfoType] = 2;
  FakeMap map(&block, open.params());
  EXPECT_EQ(proc->DlgProc(0, &map, open.params(), WM_PAINT, 0, 0), 0);
  EXPECT_EQ(map.switches.size(), 5u);

  // The host calls DeleteThis when a rollup closes; a second rollup still works.
  {
    OpenTexture first;
    first.panel().Close();
  }
  OpenTexture second;
  chooseItem(second.params(), kInfoTypeList, 7);
  paint(second.params());
  ExpectControls(second.params(), kRule[9]);
}

}  // namespace
}  // namespace velquin_test

// The texture's parameter rollup as the host builds it from the module:
// the lists, the spinners, the check box, and changes from outside.
#include <gtest/gtest.h>

#include <vector>

#include "hostsdk/script.h"
#include "velquin_ui.h"

namespace velquin_test {
namespace {

// The position of a text in its list is the value the parameter stores, so the order matters:
// Normal stands at position 3, and info type 3 means Normal.
TEST(ParamRollupTest, ListsShowTheirTextsInValueOrder) {
  OpenTexture open;
  struct Row {
    int combo;
    std::vector<std::wstring> items;
  } rows[] = {
      {kInfoTypeList,
       {L"Face Index", L"Barycentric Coordinates", L"UVW Coordinates", L"Normal", L"Reflect Vector",
        L"Refract Vector", L"Object Bounding Box", L"Vertex Data"}},
      {kWrapModeList, {L"None", L"Clamp", L"Repeat"}},
      {kCoordSysList, {L"Camera", L"World", L"Object"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.combo);
    HWND combo = open.item(row.combo);
    // The count is asserted before any text is fetched, so that comboItem is not asked for an item
    // past the end of the list.
    ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(row.items.size()));
    for (size_t i = 0; i < row.items.size(); ++i) {
      EXPECT_EQ(comboItem(combo, static_cast<int>(i)), row.items[i]) << "item " << i;
    }
  }
  EXPECT_EQ(windowText(open.panel().GetRollup(0).frame), L"Velquin");
}

// The expected values are the defaults in kParamRanges: wrap mode 2 shows Repeat, and both
// channels show 1.
TEST(ParamRollupTest, ControlsShowTheDefaults) {
  OpenTexture open;
  EXPECT_EQ(SendMessageW(open.item(kInfoTypeList), CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(SendMessageW(open.item(kWrapModeList), CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageW(open.item(kCoordSysList), CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(windowText(open.item(kUvwEdit)), L"1");
  EXPECT_EQ(windowText(open.item(kDataEdit)), L"1");
  EXPECT_EQ(SendMessageW(open.item(kFullRangeCheck), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

// Each choice differs from the value before it. Info type goes from 0 to 3 to 7 to 0, so the last
// of these shows that the first item is stored too and not just left over from the default.
TEST(ParamRollupTest, ChoosingAListItemStoresItsPosition) {
  OpenTexture open;
  struct Row {
    int combo;
    ParamID id;
    int item;
  } rows[] = {
      {kInfoTypeList, kInfoType, 3}, {kInfoTypeList, kInfoType, 7}, {kInfoTypeList, kInfoType, 0},
      {kWrapModeList, kWrapMode, 1}, {kCoordSysList, kCoordSys, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "combo " << row.combo << " item " << row.item);
    chooseItem(open.params(), row.combo, row.item);
    EXPECT_EQ(open.block()->GetInt(row.id), row.item);
  }
}

// Typed numbers are clamped to the parameter's range, 0 to 99 for the UVW channel and 1 to 100 for
// the data channel, and the field then shows the stored number: 100 becomes 99, -1 becomes 0, and
// 0 in the data field becomes 1.
TEST(ParamRollupTest, TypedChannelsAreKeptInRange) {
  OpenTexture open;
  struct Row {
    int edit;
    ParamID id;
    const wchar_t* typed;
    int stored;
  } rows[] = {
      {kUvwEdit, kUvwChannel, L"42", 42},   {kUvwEdit, kUvwChannel, L"100", 99}, {kUvwEdit, kUvwChannel, L"-1", 0},
      {kUvwEdit, kUvwChannel, L"99", 99},   {kDataEdit, kDataChannel, L"0", 1}, {kDataEdit, kDataChannel, L"-3", 1},
      {kDataEdit, kDataChannel, L"101", 100}, {kDataEdit, kDataChannel, L"50", 50},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.edit << " typed " << testing::PrintToString(std::wstring(row.typed)));
    typeAndEnter(open.item(row.edit), row.typed);
    EXPECT_EQ(open.block()->GetInt(row.id), row.stored);
    EXPECT_EQ(windowText(open.item(row.edit)), std::to_wstring(row.stored));
  }
}

// Steps are checked inside the range and at both ends: 5 goes down to 4, but UVW channel 99 stays
// at 99 on the way up and data channel 1 stays at 1 on the way down.
TEST(ParamRollupTest, SpinnersStepByOneWithinTheRange) {
  OpenTexture open;
  struct Row {
    int spin;
    ParamID id;
    int start;
    bool up;
    int stored;
  } rows[] = {
      {kUvwSpin, kUvwChannel, 1, true, 2},     {kUvwSpin, kUvwChannel, 99, true, 99},
      {kUvwSpin, kUvwChannel, 0, false, 0},    {kDataSpin, kDataChannel, 1, false, 1},
      {kDataSpin, kDataChannel, 100, true, 100}, {kDataSpin, kDataChannel, 5, false, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.spin << " from " << row.start << (row.up ? " up" : " down"));
    // The start value goes into the block, not the edit field, so the spinner must have picked it
    // up from there before the click.
    open.block()->SetValue(row.id, 0, row.start);
    clickSpinner(open.item(row.spin), row.up);
    EXPECT_EQ(open.block()->GetInt(row.id), row.stored);
  }
}

TEST(ParamRollupTest, CheckBoxTogglesItsParameter) {
  OpenTexture open;
  for (int expected : {1, 0, 1}) {
    SCOPED_TRACE(expected);
    SendMessageW(open.item(kFullRangeCheck), BM_CLICK, 0, 0);
    EXPECT_EQ(open.block()->GetInt(kFullRange), expected);
  }
}

// The names stand for numbers: VertexData is 7 and Object is 2. The test asks for no paint before
// it reads the controls, so they must have followed the block by then.
TEST(ParamRollupTest, ScriptAndResetChangesShowInTheControls) {
  OpenTexture open;
  ScriptSetProperty(open.texture(), L"IVelquin", L"infoType", L"VertexData");
  ScriptSetProperty(open.texture(), L"IVelquin", L"coordSys", L"Object");
  ScriptSetParam(open.texture(), L"uvwChannel", L"7");
  ScriptSetParam(open.texture(), L"useFullCameraNormalRange", L"true");
  EXPECT_EQ(SendMessageW(open.item(kInfoTypeList), CB_GETCURSEL, 0, 0), 7);
  EXPECT_EQ(SendMessageW(open.item(kCoordSysList), CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(windowText(open.item(kUvwEdit)), L"7");
  EXPECT_EQ(SendMessageW(open.item(kFullRangeCheck), BM_GETCHECK, 0, 0), BST_CHECKED);

  open.texture()->Reset();
  EXPECT_EQ(SendMessageW(open.item(kInfoTypeList), CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(SendMessageW(open.item(kCoordSysList), CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(windowText(open.item(kUvwEdit)), L"1");
  EXPECT_EQ(SendMessageW(open.item(kFullRangeCheck), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

// Records the rollups added, and hands them on to a real panel.
class RecordingParams : public IMtlParams {
 public:
  struct Added {
    HWND hWnd;
    HINSTANCE instance;
    ULONG_PTR templateId;
    DLGPROC proc;
    std::wstring title;
    LPARAM param;
    DWORD flags;
    int category;
  };
  HWND AddRollupPage(HINSTANCE hInst, const MCHAR* dlgTemplate, DLGPROC dlgProc, const MCHAR* title, LPARAM param,
                     DWORD flags, int category) override {
    HWND hWnd = panel.AddRollupPage(hInst, dlgTemplate, dlgProc, title, param, flags, category);
    // A template given as a resource number is kept as that number, such as 102, and one given by
    // name as 0. A null title becomes an empty string, because std::wstring cannot be built from a
    // null pointer.
    added.push_back({hWnd, hInst, IS_INTRESOURCE(dlgTemplate) ? reinterpret_cast<ULONG_PTR>(dlgTemplate) : 0,
                     dlgProc, title ? title : L"", param, flags, category});
    return hWnd;
  }
  // Deletions are passed on but not taken out of added, so the list goes on growing and its old
  // handles can be checked after their windows are gone.
  void DeleteRollupPage(HWND hRollup) override { panel.DeleteRollupPage(hRollup); }
  TimeValue GetTime() override { return panel.GetTime(); }

  MtlPanel panel;
  std::vector<Added> added;
};

TEST(CreateParamDlgTest, BuildsTheParameterRollupThenTheAboutRollup) {
  TexturePtr texture = createTexture();
  RecordingParams imp;
  HINSTANCE module = velquinModule().Handle();
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    ParamDlg* dlg = texture->CreateParamDlg(imp.panel.GetHWnd(), &imp);
    // Each call adds two rollups to the list: 2 entries after the first call, 4 after the second.
    ASSERT_EQ(imp.added.size(), static_cast<size_t>(2 * (call + 1)));
    const RecordingParams::Added& params = imp.added[imp.added.size() - 2];
    const RecordingParams::Added& about = imp.added.back();
    EXPECT_EQ(params.instance, module);
    EXPECT_EQ(params.templateId, 102u);
    EXPECT_EQ(params.title, L"Velquin");
    EXPECT_EQ(about.instance, module);
    EXPECT_EQ(about.templateId, 104u);
    EXPECT_NE(about.proc, nullptr);
    EXPECT_EQ(about.title, L"About");
    EXPECT_EQ(about.param, 0);
    EXPECT_EQ(about.flags, 0u);
    EXPECT_EQ(about.category, 4000);
    ASSERT_TRUE(IsWindow(params.hWnd));
    ASSERT_TRUE(IsWindow(about.hWnd));

    // The dialog object returned manages the parameter rollup, not the About one.
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->ClassID(), kVelquinClassID);
    EXPECT_EQ(dlg->GetThing(), texture.get());
    dlg->DeleteThis();
    EXPECT_FALSE(IsWindow(params.hWnd));
    EXPECT_TRUE(IsWindow(about.hWnd));
  }
  // The About rollups of both calls are still in the panel, so it is closed before the texture is
  // released.
  imp.panel.Close();
}

}  // namespace
}  // namespace velquin_test

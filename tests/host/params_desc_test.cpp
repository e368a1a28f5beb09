// Block descriptors: a full list parses into the parameters it declares, the
// descriptor registers with its class, and malformed lists are refused.
#include <gtest/gtest.h>

#include <string>

#include "params_testkit.h"

using namespace velquin_test;

namespace {

TEST(ParamBlockDesc, SixParameterListParsesHeaderAndRollupFields) {
  TestClassDesc cd;
  RecordingAccessor acc;
  NullDlgProc proc;
  // The descriptor is given the addresses of the class, accessor and dialog procedure, which the
  // checks compare. All three are declared first so that they outlive it.
  auto desc = makeSixParamDesc(&cd, &acc, &proc);

  EXPECT_EQ(desc->ID, 0);
  EXPECT_EQ(desc->int_name, L"parameters");
  // Both flags are set, so the list begins with the reference number, followed by the rollup
  // fields: template, title, test flags, rollup flags and dialog procedure.
  EXPECT_EQ(desc->flags, P_AUTO_CONSTRUCT | P_AUTO_UI);
  EXPECT_EQ(desc->cd, &cd);
  EXPECT_EQ(desc->ref_no, 0);
  EXPECT_EQ(desc->dlg_template, 102);
  EXPECT_EQ(desc->title, 3);
  EXPECT_EQ(desc->test_flags, 0);
  EXPECT_EQ(desc->rollup_flags, 0);
  EXPECT_EQ(desc->dlgProc, &proc);
  ASSERT_EQ(desc->Count(), 6);
}

TEST(ParamBlockDesc, SixParameterListParsesEveryParameterInDeclarationOrder) {
  TestClassDesc cd;
  RecordingAccessor acc;
  NullDlgProc proc;
  auto desc = makeSixParamDesc(&cd, &acc, &proc);

  // One row describes one parameter as it should come out of the list. low and high count only
  // when hasRange is set, and editType only for a spinner.
  struct Row {
    ParamID id;
    const MCHAR* name;
    ParamType2 type;
    StringResID localName;
    bool accessor;
    bool hasRange;
    int low, high, def;
    ControlType2 ctrl;
    std::vector<int> ctrlIds;
    std::vector<StringResID> items;
    int editType;
  };
  // Item strings must keep the order of the list: the first row has 12 after 15, so sorting them
  // would fail. The combo boxes have as many items as their range has values, eight for 0 to 7 and
  // three for 0 to 2.
  const Row rows[] = {
      {kInfo, L"", TYPE_INT, 0, true, true, 0, 7, 0, TYPE_INT_COMBOBOX, {1006}, {13, 14, 15, 12, 16, 17, 18, 26}, 0},
      {kWrap, L"", TYPE_INT, 0, true, true, 0, 2, 2, TYPE_INT_COMBOBOX, {1007}, {19, 20, 21}, 0},
      {kFrame, L"", TYPE_INT, 0, true, true, 0, 2, 0, TYPE_INT_COMBOBOX, {1005}, {22, 23, 24}, 0},
      {kUvw, L"uvwChannel", TYPE_INT, 10, true, true, 0, 99, 1, TYPE_SPINNER, {1021, 1022}, {}, EDITTYPE_INT},
      {kFullRange, L"useFullCameraNormalRange", TYPE_BOOL, 25, false, false, 0, 0, 0, TYPE_SINGLECHEKBOX, {1011}, {}, 0},
      {kData, L"dataChannel", TYPE_INT, 27, true, true, 1, 100, 1, TYPE_SPINNER, {1023, 1024}, {}, EDITTYPE_INT},
  };
  for (int i = 0; i < 6; ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE("parameter at index " + std::to_string(i));
    const ParamDef& def = desc->GetParamDef(i);
    EXPECT_EQ(def.ID, row.id);
    EXPECT_EQ(def.int_name, row.name);
    EXPECT_EQ(def.type, row.type);
    EXPECT_EQ(def.flags, 0);
    EXPECT_EQ(def.local_name, row.localName);
    EXPECT_EQ(def.accessor, row.accessor ? &acc : nullptr);
    EXPECT_EQ(def.has_range, row.hasRange);
    // The bounds are compared only for a parameter that has a range; for the others the zeros in
    // the row are fillers.
    if (row.hasRange) {
      EXPECT_EQ(def.range_low, row.low);
      EXPECT_EQ(def.range_high, row.high);
    }
    EXPECT_EQ(def.def, row.def);
    EXPECT_TRUE(def.has_ui);
    EXPECT_EQ(def.ctrl_type, row.ctrl);
    EXPECT_EQ(def.ctrl_IDs, row.ctrlIds);
    EXPECT_EQ(def.item_strings, row.items);
    if (row.ctrl == TYPE_SPINNER) {
      EXPECT_EQ(def.edit_type, row.editType);
      EXPECT_FLOAT_EQ(def.scale, 1.0f);
    }
    EXPECT_EQ(desc->IDtoIndex(row.id), i);
    // The addresses are compared, so lookup by id and by index must return the same stored
    // definition and not a copy.
    EXPECT_EQ(desc->GetParamDefByID(row.id), &def);
  }
}

TEST(ParamBlockDesc, ParametersAreFoundByInternalNameOnly) {
  TestClassDesc cd;
  RecordingAccessor acc;
  NullDlgProc proc;
  auto desc = makeSixParamDesc(&cd, &acc, &proc);
  // The lookup is case-sensitive and covers parameters only: "parameters" is the name of the block
  // itself and so is not found. An empty name must not match the first of the unnamed parameters.
  const struct {
    const MCHAR* name;
    int index;
  } rows[] = {
      {L"uvwChannel", 3}, {L"useFullCameraNormalRange", 4}, {L"dataChannel", 5},
      {L"", -1},  // the three unnamed parameters are not reachable by name
      {nullptr, -1}, {L"uvwchannel", -1}, {L"parameters", -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name ? PBArgReader::Narrow(row.name) : "(null)");
    EXPECT_EQ(desc->NameToIndex(row.name), row.index);
  }
  // An id that is not declared gives -1 as index and null as definition, so callers must check
  // before they use either.
  EXPECT_EQ(desc->IDtoIndex(9), -1);
  EXPECT_EQ(desc->GetParamDefByID(9), nullptr);
}

TEST(ParamBlockDesc, RegistersWithItsClassWhileItLives) {
  TestClassDesc cd;
  RecordingAccessor acc;
  NullDlgProc proc;
  {
    // The descriptor lives in the inner scope while the class outlives it. Its destructor has to
    // unregister it, or the class would keep a dangling pointer.
    auto desc = makeSixParamDesc(&cd, &acc, &proc);
    ASSERT_EQ(cd.NumParamBlockDescs(), 1);
    EXPECT_EQ(cd.GetParamBlockDesc(0), desc.get());
    EXPECT_EQ(cd.GetParamBlockDescByID(0), desc.get());
    EXPECT_EQ(cd.GetParamBlockDescByName(L"parameters"), desc.get());
    EXPECT_EQ(cd.GetParamBlockDescByID(1), nullptr);
    EXPECT_EQ(cd.GetParamBlockDescByName(L"other"), nullptr);
    // With one descriptor registered, index 1 is past the end and gives null.
    EXPECT_EQ(cd.GetParamBlockDesc(1), nullptr);
  }
  EXPECT_EQ(cd.NumParamBlockDescs(), 0);
}

TEST(ParamBlockDesc, ListWithoutAutoFlagsHasNoHeaderFields) {
  TestClassDesc cd;
  // Flags of 0 mean that no header fields are read, so the first argument is already the id of a
  // parameter. The first p_end closes that parameter and the second closes the list. Leaving out
  // p_accessor and p_ui must leave those parts unset.
  ParamBlockDesc2 desc(7, L"plain", 0, &cd, 0,
                       Args(1, L"count", TYPE_INT, 0, 0, p_default, 4, p_end,
                            p_end));
  EXPECT_EQ(desc.ID, 7);
  ASSERT_EQ(desc.Count(), 1);
  EXPECT_EQ(desc.GetParamDef(0).def, 4);
  EXPECT_FALSE(desc.GetParamDef(0).has_ui);
  EXPECT_EQ(desc.GetParamDef(0).accessor, nullptr);
}

// Each malformed list is refused when the descriptor is built, with a
// message naming the block and, where there is one, the parameter.
TEST(ParamBlockDesc, MalformedListsThrowNamingBlockAndParameter) {
  RecordingAccessor acc;
  // An argument is judged by its position. In the list without an upper bound, 0 is taken as the
  // lower one and p_end, 0xc0000400, turns up where the upper is due. Where a parameter is not
  // closed, the id 5 of the next one is read as a tag. Out-of-range defaults are shown as 64-bit
  // hexadecimal, so -2147483649 appears as 0xffffffff7fffffff.
  const struct Row {
    const char* label;
    // The flags decide which header fields the parser expects before the first parameter. With
    // P_AUTO_UI, an ordinary list has its 3 taken as the template id, and then its name is found
    // where the title id should be.
    USHORT flags;
    std::vector<PBArg> args;
    // Each of these pieces must occur in the message. The block name stands in for the parameter
    // where no parameter name has been read yet, as with an id that does not fit.
    std::vector<std::string> mentions;
  } rows[] = {
      {"unknown tag", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_default, 1, 0xc0000077u, 5, p_end, p_end),
       {"\"broken\"", "\"uvwChannel\"", "unknown tag 0xc0000077"}},
      {"list ends inside a parameter", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_default, 1),
       {"\"uvwChannel\"", "missing p_end"}},
      {"parameter not closed before the next", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_default, 1,
            5, L"dataChannel", TYPE_INT, 0, 0, p_end, p_end),
       {"\"uvwChannel\"", "unknown tag 0x5", "missing p_end before it"}},
      {"closing p_end missing", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_default, 1, p_end),
       {"\"broken\"", "missing p_end"}},
      {"empty list", 0, Args(), {"\"broken\"", "missing p_end"}},
      {"arguments after the closing p_end", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_end, p_end, 4),
       {"\"broken\"", "follow the p_end"}},
      {"internal name given as a number", 0,
       Args(3, 17, TYPE_INT, 0, 0, p_end, p_end),
       {"parameter 1", "internal name expected, an integer given"}},
      {"accessor given as a number", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_accessor, 5, p_end, p_end),
       {"\"uvwChannel\"", "accessor expected, an integer given"}},
      {"default given as text", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_default, L"one", p_end, p_end),
       {"\"uvwChannel\"", "default value expected, a text given"}},
      {"range missing its upper bound", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_range, 0, p_end, p_end),
       {"\"uvwChannel\"", "upper bound expected, tag 0xc0000400 given"}},
      {"empty range", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_range, 9, 1, p_end, p_end),
       {"\"uvwChannel\"", "range 9..1 is empty"}},
      {"unsupported parameter type", 0,
       Args(3, L"scale", TYPE_FLOAT, 0, 0, p_end, p_end),
       {"\"scale\"", "unsupported parameter type 0"}},
      {"unsupported control type", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_ui, TYPE_RADIO, 2, 1001, 1002, p_end, p_end),
       {"\"uvwChannel\"", "unsupported control type 1"}},
      {"combo box with a negative item count", 0,
       Args(0, L"kind", TYPE_INT, 0, 0, p_ui, TYPE_INT_COMBOBOX, 1006, -2, p_end, p_end),
       {"\"kind\"", "item count -2 is negative"}},
      {"combo box with fewer items than its count", 0,
       Args(0, L"kind", TYPE_INT, 0, 0, p_ui, TYPE_INT_COMBOBOX, 1006, 3, 19, 20),
       {"\"kind\"", "missing p_end"}},
      {"spinner scale given as text", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_ui, TYPE_SPINNER, EDITTYPE_INT, 1021, 1022, L"1", p_end, p_end),
       {"\"uvwChannel\"", "spinner scale expected, a text given"}},
      {"parameter id declared twice", 0,
       Args(3, L"a", TYPE_INT, 0, 0, p_end, 3, L"b", TYPE_INT, 0, 0, p_end, p_end),
       {"\"b\"", "parameter id 3 is declared twice"}},
      {"parameter id beyond a ParamID", 0,
       Args(70000, L"a", TYPE_INT, 0, 0, p_end, p_end),
       {"\"broken\"", "does not fit a ParamID"}},
      {"parameter id one past the largest ParamID", 0,
       Args(32768, L"a", TYPE_INT, 0, 0, p_end, p_end),
       {"\"broken\"", "parameter id 32768 does not fit a ParamID"}},
      {"parameter id one below the smallest ParamID", 0,
       Args(-32769, L"a", TYPE_INT, 0, 0, p_end, p_end),
       {"\"broken\"", "parameter id -32769 does not fit a ParamID"}},
      {"default one past the largest int", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_default, 2147483648LL, p_end, p_end),
       {"\"uvwChannel\"", "default value 0x80000000 is out of range"}},
      {"default one below the smallest int", 0,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_default, -2147483649LL, p_end, p_end),
       {"\"uvwChannel\"", "default value 0xffffffff7fffffff is out of range"}},
      {"auto-construct block without its reference number", P_AUTO_CONSTRUCT, Args(p_end),
       {"\"broken\"", "reference number expected, tag 0xc0000400 given"}},
      {"auto-UI block without its rollup fields", P_AUTO_UI,
       Args(3, L"uvwChannel", TYPE_INT, 0, 0, p_end, p_end),
       {"\"broken\"", "rollup title string id expected, a text given"}},
      {"rollup procedure given as a number", P_AUTO_UI,
       Args(102, 3, 0, 0, 42, p_end),
       {"\"broken\"", "rollup dialog procedure expected, an integer given"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row has its own class, so the count checked at the end concerns this descriptor only.
    TestClassDesc cd;
    try {
      ParamBlockDesc2 desc(0, L"broken", 0, &cd, row.flags, row.args);
      // This line is reached only if the constructor does not throw. An exception of another type
      // is not caught here and would fail the test.
      ADD_FAILURE() << "the list was accepted";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      for (const std::string& m : row.mentions) EXPECT_NE(message.find(m), std::string::npos) << message;
    }
    // The destructor does not run for an object whose constructor throws. A descriptor that
    // registered before its list was fully checked would therefore have to be taken out again, or
    // the class would keep a pointer to an object that never came to be.
    EXPECT_EQ(cd.NumParamBlockDescs(), 0) << "a refused descriptor stays unregistered";
  }
}

// The edges of what a list may hold are accepted as they stand.
TEST(ParamBlockDesc, ListsAtTheEdgesOfTheirRangesAreAccepted) {
  // These are the accepted neighbours of lists refused above: 32767 and -32768 are the last ids
  // that fit, where 32768 and -32769 do not. A range of 5 to 5 holds one value and is not empty,
  // and a combo box may have 0 items but not -2. The smallest int is written as -2147483647 - 1
  // because 2147483648 by itself does not fit an int.
  const struct Row {
    const char* label;
    std::vector<PBArg> args;
    ParamID id;
    int def;
    bool ranged;
    int low, high;
    size_t items;  // combo box items
  } rows[] = {
      {"range of one value", Args(3, L"n", TYPE_INT, 0, 0, p_default, 5, p_range, 5, 5, p_end, p_end), 3, 5, true, 5, 5,
       0},
      {"largest ParamID", Args(32767, L"n", TYPE_INT, 0, 0, p_end, p_end), 32767, 0, false, 0, 0, 0},
      {"smallest ParamID", Args(-32768, L"n", TYPE_INT, 0, 0, p_end, p_end), -32768, 0, false, 0, 0, 0},
      {"largest int", Args(3, L"n", TYPE_INT, 0, 0, p_default, 2147483647, p_range, 0, 2147483647, p_end, p_end), 3,
       2147483647, true, 0, 2147483647, 0},
      {"smallest int", Args(3, L"n", TYPE_INT, 0, 0, p_default, -2147483647 - 1, p_end, p_end), 3, -2147483647 - 1,
       false, 0, 0, 0},
      {"combo box without items", Args(3, L"n", TYPE_INT, 0, 0, p_ui, TYPE_INT_COMBOBOX, 1006, 0, p_end, p_end), 3, 0,
       false, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TestClassDesc cd;
    // A refusal is caught so that its message is reported under the label of the row and the
    // remaining rows still run.
    try {
      ParamBlockDesc2 desc(0, L"edges", 0, &cd, 0, row.args);
      ASSERT_EQ(desc.Count(), 1);
      const ParamDef& def = desc.GetParamDef(0);
      EXPECT_EQ(def.ID, row.id);
      EXPECT_EQ(def.def, row.def);
      EXPECT_EQ(def.has_range, row.ranged);
      if (row.ranged) {
        EXPECT_EQ(def.range_low, row.low);
        EXPECT_EQ(def.range_high, row.high);
      }
      // Rows without a combo box expect 0 items too, so this check needs no condition.
      EXPECT_EQ(def.item_strings.size(), row.items);
    } catch (const std::invalid_argument& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace

// Function publishing: argument lists, interface descriptors and their
// tagged lists, Invoke reaching the dispatch, the mixin lookup, and the
// class's table of interfaces.
#include <gtest/gtest.h>

#include <string>

#include "hostsdk/fpublish.h"
#include "params_testkit.h"

using namespace velquin_test;

namespace {

// Checks function publishing from the bottom up, starting with bounds-checked argument lists. A
// descriptor parses a tagged list into properties and enumerations and publishes itself on its
// class for as long as it lives. Invoke on an interface then leads to a virtual dispatch, which a
// recording mixin makes visible. The last tests cover which object answers an interface id and how
// a mixin tells its registered callbacks that it is ending.
constexpr Interface_ID kTestInterface(0x11223344, 0x55667788);

// An interface of three enumeration-typed properties, then their
// enumerations.
std::vector<PBArg> threePropertyArgs() {
  // The properties name enumerations 0, 1 and 2 before the list declares them, so a reference can
  // be checked only once the whole list has been read.
  return Args(
      properties,
          0, 1, L"shape", 28, TYPE_ENUM, 0,
          2, 3, L"fill", 28, TYPE_ENUM, 1,
          4, 5, L"edge", 28, TYPE_ENUM, 2,
      enums,
          0, 8, L"Point", 0, L"Line", 1, L"Triangle", 2, L"Square", 3,
                L"Pentagon", 4, L"Hexagon", 5, L"Heptagon", 6, L"Octagon", 7,
          1, 3, L"Empty", 0, L"Solid", 1, L"Hatched", 2,
          2, 3, L"Sharp", 0, L"Round", 1, L"Bevel", 2,
      p_end);
}

// Valid indexes run from 0 to Count() - 1. The rows try an empty list, a negative index, the index
// just past the end (1 value, index 1) and one far beyond it. The const and non-const operators
// have to refuse alike.
TEST(FPParams, IndexOutsideTheListThrowsTheHostArrayMessage) {
  FPParams params;
  EXPECT_EQ(params.Count(), 0);
  const struct {
    int values;
    int index;
  } rows[] = {{0, 0}, {0, -1}, {1, 1}, {1, -1}, {2, 5}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.values) + " values, index " + std::to_string(row.index));
    FPParams p;
    for (int k = 0; k < row.values; ++k) p.Append(FPValue(TYPE_INT, k));
    try {
      p[row.index];
      ADD_FAILURE() << "no exception";
    } catch (const OutOfRangeException& e) {
      EXPECT_STREQ(e.message(), HOST_ARRAY_INDEX_MESSAGE);
    }
    const FPParams& constant = p;
    EXPECT_THROW(constant[row.index], OutOfRangeException);
  }
  FPParams two;
  two.Append(FPValue(TYPE_ENUM, 4));
  two.Append(FPValue(TYPE_INT, -9));
  EXPECT_EQ(two[1].i, -9);
  EXPECT_EQ(two[0].type, TYPE_ENUM);
}

// Position in props follows the order of the list, and the constructor's other arguments are kept
// unchanged.
TEST(FPInterfaceDesc, ParsesPropertiesInOrder) {
  TestClassDesc cd;
  FPInterfaceDesc desc(kTestInterface, L"ITest", 2, &cd, FP_MIXIN, threePropertyArgs());
  EXPECT_EQ(desc.ID, kTestInterface);
  EXPECT_EQ(desc.internal_name, L"ITest");
  EXPECT_EQ(desc.description, 2);
  EXPECT_EQ(desc.cd, &cd);
  EXPECT_EQ(desc.flags, FP_MIXIN);
  EXPECT_EQ(desc.GetID(), kTestInterface);
  // A descriptor is an interface too, and it describes itself.
  EXPECT_EQ(desc.GetDesc(), &desc);

  const struct {
    const MCHAR* name;
    FunctionID getter, setter;
    int enumId;
  } rows[] = {{L"shape", 0, 1, 0}, {L"fill", 2, 3, 1}, {L"edge", 4, 5, 2}};
  ASSERT_EQ(desc.props.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(PBArgReader::Narrow(rows[k].name));
    const FPPropDef& prop = desc.props[k];
    EXPECT_EQ(prop.internal_name, rows[k].name);
    EXPECT_EQ(prop.getter_ID, rows[k].getter);
    EXPECT_EQ(prop.setter_ID, rows[k].setter);
    EXPECT_EQ(prop.description, 28);
    EXPECT_EQ(prop.type, TYPE_ENUM);
    EXPECT_EQ(prop.enumID, rows[k].enumId);
    // The lookup returns the address of the stored entry, not of a copy. An unknown or null name
    // gives null.
    EXPECT_EQ(desc.FindProperty(rows[k].name), &prop);
  }
  EXPECT_EQ(desc.FindProperty(L"size"), nullptr);
  EXPECT_EQ(desc.FindProperty(nullptr), nullptr);
}

TEST(FPInterfaceDesc, ParsesEnumerationsWithTheirItems) {
  TestClassDesc cd;
  FPInterfaceDesc desc(kTestInterface, L"ITest", 2, &cd, FP_MIXIN, threePropertyArgs());
  const struct {
    int id;
    std::vector<std::wstring> names;
  } rows[] = {
      {0, {L"Point", L"Line", L"Triangle", L"Square", L"Pentagon", L"Hexagon",
           L"Heptagon", L"Octagon"}},
      {1, {L"Empty", L"Solid", L"Hatched"}},
      {2, {L"Sharp", L"Round", L"Bevel"}},
  };
  ASSERT_EQ(desc.enumerations.size(), 3u);
  for (const auto& row : rows) {
    SCOPED_TRACE("enumeration " + std::to_string(row.id));
    const FPEnum* e = desc.FindEnum(row.id);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->items.size(), row.names.size());
    for (size_t k = 0; k < row.names.size(); ++k) {
      EXPECT_EQ(e->items[k].name.str(), row.names[k]);
      // The items in this list are numbered from 0 without gaps, so the code equals the position
      // here. In general it is whatever value the list gives.
      EXPECT_EQ(e->items[k].code, static_cast<int>(k));
    }
  }
  EXPECT_EQ(desc.FindEnum(3), nullptr);
}

// Only TYPE_ENUM is followed by an enumeration id. If one were also read after TYPE_INT, the 2
// that begins the second property would be swallowed and the rest of the list would shift by one.
// A property without an enumeration keeps -1, and the class pointer may be null.
TEST(FPInterfaceDesc, PropertyOfAPlainTypeTakesNoEnumerationId) {
  FPInterfaceDesc desc(kTestInterface, L"ITest", 0, nullptr, 0,
                       Args(properties, 0, 1, L"level", 0, TYPE_INT, 2, 3, L"flag", 0, TYPE_BOOL, p_end));
  ASSERT_EQ(desc.props.size(), 2u);
  EXPECT_EQ(desc.props[0].enumID, -1);
  EXPECT_EQ(desc.props[1].getter_ID, 2);
  EXPECT_EQ(desc.props[1].type, TYPE_BOOL);
}

// Each row breaks one rule of the list and gives fragments the message must contain. Properties
// are counted from 1 while their name is still unknown, hence "property 1". In the short
// enumeration, three items are promised and two given, so the closing p_end is met where the third
// name belongs and is reported as an integer.
TEST(FPInterfaceDesc, MalformedListsThrowNamingTheInterface) {
  const struct Row {
    const char* label;
    std::vector<PBArg> args;
    std::vector<std::string> mentions;
  } rows[] = {
      {"empty list", Args(), {"\"ITest\"", "without p_end"}},
      {"properties without p_end", Args(properties, 0, 1, L"level", 0, TYPE_INT), {"\"ITest\"", "without p_end"}},
      {"unknown tag", Args(0xc0000499u, p_end), {"\"ITest\"", "unknown tag 0xc0000499"}},
      {"a function where a tag belongs", Args(7, L"doIt", p_end), {"\"ITest\"", "unknown tag 0x7", "functions are not supported"}},
      {"property name given as a number", Args(properties, 0, 1, 5, 0, TYPE_INT, p_end),
       {"property 1", "property name expected, an integer given"}},
      {"property cut short", Args(properties, 0, 1, L"level", p_end),
       {"\"level\"", "description string id expected, tag"}},
      {"enumeration property without its enumeration id", Args(properties, 0, 1, L"mode", 0, TYPE_ENUM, p_end),
       {"\"mode\"", "enumeration id expected, tag"}},
      {"property naming an undeclared enumeration", Args(properties, 0, 1, L"mode", 0, TYPE_ENUM, 4, p_end),
       {"\"mode\"", "enumeration 4"}},
      {"property declared twice", Args(properties, 0, 1, L"a", 0, TYPE_INT, 2, 3, L"a", 0, TYPE_INT, p_end),
       {"\"a\"", "declared twice"}},
      {"enumeration with fewer items than its count", Args(enums, 0, 3, L"Empty", 0, L"Solid", 1, p_end),
       {"enumeration 0", "item name expected, an integer given"}},
      {"enumeration with a negative count", Args(enums, 0, -1, p_end), {"enumeration 0", "negative"}},
      {"item value given as text", Args(enums, 0, 1, L"Empty", L"zero", p_end),
       {"enumeration 0", "item value expected, a text given"}},
      {"enumeration declared twice", Args(enums, 0, 1, L"A", 0, 0, 1, L"B", 1, p_end),
       {"\"ITest\"", "enumeration 0 is declared twice"}},
      {"arguments after p_end", Args(p_end, 3), {"\"ITest\"", "follow the closing p_end"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Declared outside the try block so that it is still there to be inspected after the
    // constructor has thrown.
    TestClassDesc cd;
    try {
      FPInterfaceDesc desc(kTestInterface, L"ITest", 0, &cd, FP_MIXIN, row.args);
      ADD_FAILURE() << "the list was accepted";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      for (const std::string& m : row.mentions) EXPECT_NE(message.find(m), std::string::npos) << message;
    }
    EXPECT_EQ(cd.NumInterfaces(), 0) << "a refused descriptor is not published";
  }
}

// The constructor alone publishes the descriptor, so the two AddInterface calls after it must not
// add duplicates. Adding null changes nothing, and lookups that find nothing return null,
// including an index past the end. When the inner scope closes, the descriptor's destructor takes
// it off the class, which would otherwise keep a dangling pointer.
TEST(ClassDescInterfaces, DescriptorIsPublishedOnItsClassOnceWhileItLives) {
  TestClassDesc cd;
  {
    FPInterfaceDesc desc(kTestInterface, L"ITest", 2, &cd, FP_MIXIN, threePropertyArgs());
    ASSERT_EQ(cd.NumInterfaces(), 1);
    cd.AddInterface(&desc);
    cd.AddInterface(&desc);
    EXPECT_EQ(cd.NumInterfaces(), 1);
    EXPECT_EQ(cd.GetInterfaceAt(0), &desc);
    EXPECT_EQ(cd.GetInterfaceAt(1), nullptr);
    EXPECT_EQ(cd.GetInterface(kTestInterface), &desc);
    EXPECT_EQ(cd.GetInterface(L"ITest"), &desc);
    EXPECT_EQ(cd.GetInterface(Interface_ID(1, 2)), nullptr);
    EXPECT_EQ(cd.GetInterface(L"IOther"), nullptr);
    cd.AddInterface(nullptr);
    EXPECT_EQ(cd.NumInterfaces(), 1);
  }
  EXPECT_EQ(cd.NumInterfaces(), 0);
}

// A mixin that records each dispatch it receives.
class RecordingMixin : public FPMixinInterface {
 public:
  explicit RecordingMixin(FPInterfaceDesc* desc) : desc_(desc) {}
  struct Call {
    FunctionID fid;
    TimeValue t;
    // The pointer as received, not a copy of the list, so a test can compare identity.
    FPParams* params;
  };
  std::vector<Call> calls;
  FPInterfaceDesc* GetDesc() override { return desc_; }

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override {
    // Recorded before the id is judged, so refused calls appear in the log as well. Only id 0
    // succeeds, with the recognisable result 77.
    calls.push_back({fid, t, p});
    if (fid != 0) return FPS_NO_SUCH_FUNCTION;
    result.Load(TYPE_ENUM, 77);
    return FPS_OK;
  }

 private:
  FPInterfaceDesc* desc_;
};

// The three forms differ in what the caller leaves out. Without a time the dispatch receives 0,
// and the shortest form also works without a result from the caller. Neither the unknown id 6 nor
// the negative -1 is filtered on the way: both reach the dispatch, and its status comes back
// unchanged.
TEST(FPInterface, EveryInvokeFormReachesTheDispatch) {
  FPInterfaceDesc desc(kTestInterface, L"ITest", 0, nullptr, FP_MIXIN, threePropertyArgs());
  RecordingMixin mixin(&desc);
  FPParams params;
  FPValue result;

  EXPECT_EQ(mixin.Invoke(0, 480, result, &params), FPS_OK);
  EXPECT_EQ(result.type, TYPE_ENUM);
  EXPECT_EQ(result.i, 77);
  EXPECT_EQ(mixin.Invoke(6, result, &params), FPS_NO_SUCH_FUNCTION);
  EXPECT_EQ(mixin.Invoke(-1, nullptr), FPS_NO_SUCH_FUNCTION);

  // Fatal on a mismatch, because the loop below indexes three recorded calls.
  ASSERT_EQ(mixin.calls.size(), 3u);
  const struct {
    FunctionID fid;
    TimeValue t;
    FPParams* params;
  } expected[] = {{0, 480, &params}, {6, 0, &params}, {-1, 0, nullptr}};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("call " + std::to_string(k));
    EXPECT_EQ(mixin.calls[k].fid, expected[k].fid);
    EXPECT_EQ(mixin.calls[k].t, expected[k].t);
    EXPECT_EQ(mixin.calls[k].params, expected[k].params);
  }
}

// Id 0 is listed as the getter of shape, yet the call is refused: publishing a function only
// describes it, and a class has to override the dispatch to carry it out.
TEST(FPInterface, DefaultDispatchKnowsNoFunction) {
  FPInterfaceDesc desc(kTestInterface, L"ITest", 0, nullptr, 0, threePropertyArgs());
  FPValue result;
  EXPECT_EQ(desc.Invoke(0, 0, result, nullptr), FPS_NO_SUCH_FUNCTION);
}

// The general ids and the mixin's own id lead to the mixin itself, but the descriptor id leads to
// the separate descriptor object. The mixin's own id is the one held by the descriptor that
// GetDesc returns.
TEST(FPMixinInterface, LookupAnswersThePublishingIds) {
  FPInterfaceDesc desc(kTestInterface, L"ITest", 0, nullptr, FP_MIXIN, threePropertyArgs());
  RecordingMixin mixin(&desc);
  EXPECT_EQ(mixin.GetID(), kTestInterface);
  const struct {
    const char* label;
    Interface_ID id;
    BaseInterface* expected;
  } rows[] = {
      {"mixin id (0, 3)", FPMIXININTERFACE_ID, &mixin},
      {"interface id (0, 2)", FPINTERFACE_ID, &mixin},
      {"descriptor id (0, 4)", FPINTERFACEDESC_ID, &desc},
      {"its own id", kTestInterface, &mixin},
      {"base id (0, 1)", BASEINTERFACE_ID, &mixin},
      {"another id", Interface_ID(9, 9), nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(mixin.GetInterface(row.id), row.expected);
  }
}

// Collects the notifications. Its own address serves as the callback parameter, so it has to
// outlive the mixin it is registered with.
struct CallbackLog {
  std::vector<std::pair<FPMixinInterface*, void*>> heard;
};

// param must point to a CallbackLog, since the cast cannot check it.
void recordCallback(FPMixinInterface* fpi, void* param) {
  static_cast<CallbackLog*>(param)->heard.push_back({fpi, param});
}

// Behaves like recordCallback but is a function of its own, which gives the test a second callback
// to register and remove.
void otherCallback(FPMixinInterface* fpi, void* param) { recordCallback(fpi, param); }

// Registering the same function and parameter twice counts once, and a null function is ignored,
// so four calls leave two entries. Removing one leaves the other, which stays silent until the
// mixin is destroyed at the end of the inner scope.
TEST(FPMixinInterface, RemainingCallbacksHearOnceThatTheInterfaceEnds) {
  FPInterfaceDesc desc(kTestInterface, L"ITest", 0, nullptr, FP_MIXIN, threePropertyArgs());
  CallbackLog kept, dropped;
  FPMixinInterface* address = nullptr;
  {
    RecordingMixin mixin(&desc);
    // Kept only to be compared after the mixin is gone, and must not be dereferenced then.
    address = &mixin;
    mixin.RegisterNotifyCallback(recordCallback, &kept);
    mixin.RegisterNotifyCallback(recordCallback, &kept);
    mixin.RegisterNotifyCallback(otherCallback, &dropped);
    mixin.RegisterNotifyCallback(nullptr, &kept);
    EXPECT_EQ(mixin.NumNotifyCallbacks(), 2);
    mixin.UnRegisterNotifyCallback(otherCallback, &dropped);
    EXPECT_EQ(mixin.NumNotifyCallbacks(), 1);
    EXPECT_TRUE(kept.heard.empty());
  }
  ASSERT_EQ(kept.heard.size(), 1u);
  EXPECT_EQ(kept.heard[0].first, address);
  EXPECT_TRUE(dropped.heard.empty());
}

}  // namespace

// The scripting interface IVelquin: its dispatch through Invoke, and the way
// a script reaches the properties and block parameters by name.
#include <gtest/gtest.h>

#include "hostsdk/fpublish.h"
#include "hostsdk/script.h"
#include "module_fixture.h"

namespace velquin_test {
namespace {

// Gives each test a fresh texture with its block and its scripting interface. Both raw pointers
// refer to parts of tex and are valid only while it lives.
class Scripting : public ::testing::Test {
 protected:
  void SetUp() override {
    tex = createTexture();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use block and fpi
    // without checking them again.
    ASSERT_TRUE(tex);
    block = tex->GetParamBlock(0);
    fpi = dynamic_cast<FPInterface*>(tex->GetInterface(kVelquinInterface));
    ASSERT_NE(fpi, nullptr);
  }
  // The checks here are not fatal: after a failed Invoke the caller still gets whatever result
  // holds, and the test goes on.
  int get(FunctionID fid, TimeValue t = 0) {
    FPValue result;
    FPParams none;
    EXPECT_EQ(fpi->Invoke(fid, t, result, &none), FPS_OK);
    EXPECT_EQ(result.type, TYPE_ENUM);
    return result.i;
  }
  // The status is returned unchecked, so each caller states what it expects.
  FPStatus set(FunctionID fid, int value, int type = TYPE_ENUM) {
    FPValue result;
    FPParams args;
    args.Append(FPValue(type, value));
    return fpi->Invoke(fid, 0, result, &args);
  }
  TexturePtr tex;
  IParamBlock2* block = nullptr;
  FPInterface* fpi = nullptr;
};

struct Property {
  const wchar_t* name;
  FunctionID getter, setter;
  ParamID param;
};
// Tests pick entries by position. The function ids run in this order, which is not the block's:
// wrapMode comes second here but fifth in Params.
const Property kProperties[] = {
    {L"infoType", 0, 1, kInfoType},
    {L"wrapMode", 2, 3, kWrapMode},
    {L"coordSys", 4, 5, kCoordSys},
};

TEST_F(Scripting, GettersReadTheBlock) {
  // In the order of kProperties, so the 2 is the default of wrapMode.
  const int defaults[] = {0, 2, 0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kProperties[i].name);
    EXPECT_EQ(get(kProperties[i].getter), defaults[i]);
    block->SetValue(kProperties[i].param, 0, 1);
    EXPECT_EQ(get(kProperties[i].getter), 1);
    // Not animatable: any time reads the same value.
    EXPECT_EQ(get(kProperties[i].getter, 4800), 1);
  }
}

TEST_F(Scripting, SettersWriteTheBlockThroughItsClamp) {
  struct Row {
    int property;
    int value;
    int stored;
  };
  // The first number indexes kProperties. {0, 9, 7} sets infoType to 9 and expects its upper limit
  // 7 to be stored; {2, -4, 0} sets coordSys below its range and expects 0.
  const Row rows[] = {
      {0, 9, 7}, {0, -1, 0}, {0, 6, 6}, {1, 1, 1}, {1, 3, 2}, {2, -4, 0}, {2, 2, 2},
  };
  for (const Row& row : rows) {
    const Property& p = kProperties[row.property];
    SCOPED_TRACE(testing::Message() << p.name << " set to " << row.value);
    EXPECT_EQ(set(p.setter, row.value), FPS_OK);
    EXPECT_EQ(block->GetInt(p.param), row.stored);
    EXPECT_EQ(get(p.getter), row.stored);
  }
}

TEST_F(Scripting, SetterTakesTheIntegerWhateverTheValueType) {
  // Id 3 is the setter of wrapMode. The value 1 differs from its default 2, so a call that stored
  // nothing would fail the next check.
  EXPECT_EQ(set(3, 1, TYPE_INT), FPS_OK);
  EXPECT_EQ(block->GetInt(kWrapMode), 1);
}

TEST_F(Scripting, UnknownFunctionIdsTouchNothing) {
  // 6 is the first id after the last setter, 5.
  for (FunctionID fid : {FunctionID(6), FunctionID(-1), FunctionID(100)}) {
    SCOPED_TRACE(fid);
    // The 42 is a marker that shows whether Invoke wrote to the result. An argument is supplied as
    // well, so a missing one cannot be the cause of the refusal.
    FPValue result(TYPE_INT, 42);
    FPParams args;
    args.Append(FPValue(TYPE_INT, 1));
    EXPECT_EQ(fpi->Invoke(fid, 0, result, &args), FPS_NO_SUCH_FUNCTION);
    EXPECT_EQ(result.i, 42);
    EXPECT_EQ(readParams(*block), kDefaultParams);
  }
}

TEST_F(Scripting, SetterWithoutArgumentThrowsAndStoresNothing) {
  for (const Property& p : kProperties) {
    SCOPED_TRACE(p.name);
    FPValue result;
    FPParams empty;
    try {
      fpi->Invoke(p.setter, 0, result, &empty);
      // Reached only when Invoke returns normally, since a throw leaves the block before this
      // line.
      ADD_FAILURE() << "no exception";
    } catch (const OutOfRangeException& e) {
      EXPECT_STREQ(e.message(), L"Argument index out of bounds, passed into a HostSDK::Array::operator[]");
    }
    // A null argument list must end in the same exception as an empty one.
    EXPECT_THROW(fpi->Invoke(p.setter, 0, result, nullptr), OutOfRangeException);
  }
  EXPECT_EQ(readParams(*block), kDefaultParams);
}

TEST_F(Scripting, PropertiesByNameWithEnumerationItems) {
  struct Row {
    const wchar_t* property;
    const wchar_t* value;
    ParamID param;
    int stored;
  };
  // All rows act on one texture, one after the other. The last gives a number in place of an item
  // name and expects 7, the top of the infoType range.
  const Row rows[] = {
      {L"infoType", L"FaceIndex", kInfoType, 0},         {L"infoType", L"BaryCoords", kInfoType, 1},
      {L"infoType", L"UvwCoords", kInfoType, 2},         {L"infoType", L"Normal", kInfoType, 3},
      {L"infoType", L"ReflectVector", kInfoType, 4},     {L"infoType", L"RefractVector", kInfoType, 5},
      {L"infoType", L"ObjectBoundingBox", kInfoType, 6}, {L"infoType", L"VertexData", kInfoType, 7},
      {L"wrapMode", L"None", kWrapMode, 0},              {L"wrapMode", L"Clamp", kWrapMode, 1},
      {L"wrapMode", L"Repeat", kWrapMode, 2},            {L"coordSys", L"Camera", kCoordSys, 0},
      {L"coordSys", L"World", kCoordSys, 1},             {L"coordSys", L"Object", kCoordSys, 2},
      {L"infoType", L"12", kInfoType, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.property << " = " << row.value);
    ScriptSetProperty(tex.get(), L"IVelquin", row.property, row.value);
    EXPECT_EQ(block->GetInt(row.param), row.stored);
    EXPECT_EQ(ScriptGetProperty(tex.get(), L"IVelquin", row.property), row.stored);
  }
}

TEST_F(Scripting, UnknownEnumerationItemIsAnErrorNamingTheValidOnes) {
  try {
    ScriptSetProperty(tex.get(), L"IVelquin", L"wrapMode", L"Mirror");
    ADD_FAILURE() << "no error";
  } catch (const ScriptError& e) {
    std::wstring message = e.message();
    for (const wchar_t* item : {L"None", L"Clamp", L"Repeat"}) {
      SCOPED_TRACE(item);
      EXPECT_NE(message.find(item), std::wstring::npos);
    }
  }
  // Still the default, so the refused item was not stored as some fallback value.
  EXPECT_EQ(block->GetInt(kWrapMode), 2);
}

TEST_F(Scripting, NamedBlockParametersAndTheThreeWithoutNames) {
  ScriptSetParam(tex.get(), L"uvwChannel", L"5");
  ScriptSetParam(tex.get(), L"dataChannel", L"101");
  ScriptSetParam(tex.get(), L"useFullCameraNormalRange", L"true");
  EXPECT_EQ(ScriptGetParam(tex.get(), L"uvwChannel"), 5);
  // 101 was given above; 100 is the upper limit of this parameter.
  EXPECT_EQ(ScriptGetParam(tex.get(), L"dataChannel"), 100);
  EXPECT_NE(ScriptGetParam(tex.get(), L"useFullCameraNormalRange"), 0);
  // infoType, wrapMode and coordSys are reached only through IVelquin.
  EXPECT_THROW(ScriptGetParam(tex.get(), L"infoType"), ScriptError);
}

}  // namespace
}  // namespace velquin_test

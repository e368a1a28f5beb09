/*
 * Defines a texture whose parameters live in a host block and whose evaluation is left to the core
 * functions. Update hands the block to UpdateSettings, and EvalColor, EvalMono and the requirement
 * queries work from the resulting settings, so an edit to the block needs an Update before it
 * shows there. The constructor has the block made, and Update and the scripting calls rely on it
 * being there.
 */
#include "support/TestTexture.h"

#include "core/Evaluate.h"
#include "core/ParamIds.h"
#include "core/Requirements.h"
#include "hostsdk/ioapi.h"

namespace reltest {

using namespace velquin;

namespace {

constexpr USHORT kBaseChunk = 0x4000;

// Keeps values in their declared ranges on every read and write.
class ClampAccessor : public PBAccessor {
 public:
  void Get(PB2Value& v, ReferenceMaker*, ParamID id, int, TimeValue, Interval&) override { clamp(v, id); }
  void Set(PB2Value& v, ReferenceMaker*, ParamID id, int, TimeValue) override { clamp(v, id); }

 private:
  // Looks the id up in kParamRanges and moves the value to the nearer bound, both bounds allowed:
  // with a range of 0 to 7, 8 becomes 7 and -1 becomes 0. An id with no entry passes unchanged.
  static void clamp(PB2Value& v, ParamID id) {
    for (const ParamRange& r : kParamRanges) {
      if (r.id != id) continue;
      if (v.i < r.low) v.i = r.low;
      if (v.i > r.high) v.i = r.high;
    }
  }
};

class TestTextureClassDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return TRUE; }
  void* Create(BOOL loading) override {
    (void)loading;
    // The caller gets a void pointer, so the base it points at must be fixed: it has to be cast
    // back to Animatable first, since with two bases another type may lie at another address.
    return static_cast<Animatable*>(new TestTexture);
  }
  const MCHAR* ClassName() override { return L"ReliabilityTexture"; }
  const MCHAR* NonLocalizedClassName() override { return L"ReliabilityTexture"; }
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  Class_ID ClassID() override { return kTestTextureClassID; }
  const MCHAR* Category() override { return TEXMAP_CAT_3D; }
  const MCHAR* InternalName() override { return L"ReliabilityTexture"; }
};

// Built in this order in this one file: the class descriptor, the accessor,
// then the block descriptor that registers itself with the class.
TestTextureClassDesc gClassDesc;
ClampAccessor gAccessor;
// The 0 after P_AUTO_CONSTRUCT is the reference number the block is attached under, matching
// SetReference and GetReference. useFullCameraNormalRange has no accessor here and so is not
// clamped by one.
ParamBlockDesc2 gBlockDesc(
    kTestBlockID, L"parameters", 0, &gClassDesc, P_AUTO_CONSTRUCT,
    0,

    kInfoType, L"", TYPE_INT, 0, 0,
        p_accessor, &gAccessor,
        p_range,    0, 7,
        p_default,  0,
        p_end,

    kWrapMode, L"", TYPE_INT, 0, 0,
        p_accessor, &gAccessor,
        p_range,    0, 2,
        p_default,  2,
        p_end,

    kCoordSys, L"", TYPE_INT, 0, 0,
        p_accessor, &gAccessor,
        p_range,    0, 2,
        p_default,  0,
        p_end,

    kUvwChannel, L"uvwChannel", TYPE_INT, 0, 0,
        p_accessor, &gAccessor,
        p_range,    0, 99,
        p_default,  1,
        p_end,

    kUseFullCameraNormalRange, L"useFullCameraNormalRange", TYPE_BOOL, 0, 0,
        p_default,  0,
        p_end,

    kDataChannel, L"dataChannel", TYPE_INT, 0, 0,
        p_accessor, &gAccessor,
        p_range,    1, 100,
        p_default,  1,
        p_end,

    p_end);

// The last number of each property line is the id of its enumeration below. The number after an
// enumeration's id counts its name and value pairs and must change with them.
FPInterfaceDesc gInterfaceDesc(
    kTestInterfaceID, kTestInterfaceName, 0, &gClassDesc, FP_MIXIN,
    properties,
        ITestTexture::kGetInfoType, ITestTexture::kSetInfoType, L"infoType", 0, TYPE_ENUM, 0,
        ITestTexture::kGetWrapMode, ITestTexture::kSetWrapMode, L"wrapMode", 0, TYPE_ENUM, 1,
        ITestTexture::kGetCoordSys, ITestTexture::kSetCoordSys, L"coordSys", 0, TYPE_ENUM, 2,
    enums,
        0, 8,
            L"FaceIndex", FaceIndex, L"BaryCoords", BaryCoords, L"UvwCoords", UvwCoords, L"Normal", Normal,
            L"ReflectVector", ReflectVector, L"RefractVector", RefractVector,
            L"ObjectBoundingBox", ObjectBoundingBox, L"VertexData", VertexData,
        1, 3,
            L"None", None, L"Clamp", Clamp, L"Repeat", Repeat,
        2, 3,
            L"Camera", Camera, L"World", World, L"Object", Object,
    p_end);

// The block parameter behind each getter/setter pair, by function id / 2.
constexpr ParamID kPropertyParams[3] = {kInfoType, kWrapMode, kCoordSys};

}  // namespace

BaseInterface* ITestTexture::GetInterface(Interface_ID id) {
  if (id == kTestInterfaceID) return this;
  return FPMixinInterface::GetInterface(id);
}

FPInterfaceDesc* ITestTexture::GetDesc() { return &gInterfaceDesc; }

FPStatus ITestTexture::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) {
  // Must come before the lookup, which would otherwise read outside the table's three entries.
  if (fid < kGetInfoType || fid > kSetCoordSys) return FPS_NO_SUCH_FUNCTION;
  // Getters are even and setters odd, two for each property: kSetWrapMode is 3, so 3 / 2 = 1 picks
  // kWrapMode and 3 % 2 = 1 makes it a write.
  const ParamID id = kPropertyParams[fid / 2];
  if (fid % 2 == 0) {
    result.Load(TYPE_ENUM, Block()->GetInt(id, 0, 0));
  } else {
    if (!p || p->Count() == 0) throw OutOfRangeException(HOST_ARRAY_INDEX_MESSAGE);
    Block()->SetValue(id, 0, (*p)[0].i, 0);
  }
  return FPS_OK;
}

ParamBlockDesc2* TestBlockDesc() { return &gBlockDesc; }
ClassDesc2* TestTextureDesc() { return &gClassDesc; }

TestTexture::TestTexture() { gClassDesc.MakeAutoParamBlocks(this); }
TestTexture::~TestTexture() = default;

void TestTexture::GetClassName(MSTR& s, bool localized) {
  (void)localized;
  s = L"ReliabilityTexture";
}

void TestTexture::SetReference(int i, RefTargetHandle target) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(target);
}

RefResult TestTexture::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) {
  return REF_SUCCEED;
}

// Writes the MtlBase part and not the settings, which a loaded texture gets from its block at the
// next Update.
IOResult TestTexture::Save(ISave* isave) {
  isave->BeginChunk(kBaseChunk);
  const IOResult res = MtlBase::Save(isave);
  if (res != IO_OK) return res;
  isave->EndChunk();
  return IO_OK;
}

// A chunk with another id is skipped by closing it unread. The loop ends at the first result other
// than IO_OK, and of those only IO_ERROR counts as a failure, since running out of chunks is the
// normal end.
IOResult TestTexture::Load(ILoad* iload) {
  IOResult res;
  while ((res = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == kBaseChunk) {
      res = MtlBase::Load(iload);
      if (res != IO_OK) return res;
    }
    iload->CloseChunk();
  }
  return res == IO_ERROR ? IO_ERROR : IO_OK;
}

RefTargetHandle TestTexture::Clone(RemapDir& remap) {
  TestTexture* copy = new TestTexture;
  if (!copy) return nullptr;
  copy->MtlBase::operator=(*this);
  // The constructor gave the copy a block of its own with default values; the clone of this
  // texture's block takes its place.
  copy->ReplaceReference(0, remap.CloneRef(pblock), TRUE);
  BaseClone(this, copy, remap);
  // Lets the copy evaluate like its source before its first Update.
  copy->settings = settings;
  return copy;
}

void TestTexture::Update(TimeValue t, Interval& valid) { UpdateSettings(settings, *pblock, t, valid); }
void TestTexture::Reset() { gClassDesc.Reset(this, TRUE, TRUE); }
Interval TestTexture::Validity(TimeValue t) { return SettingsValidity(*pblock, t); }
ParamDlg* TestTexture::CreateParamDlg(HWND, IMtlParams*) { return nullptr; }
AColor TestTexture::EvalColor(ShadeContext& sc) { return velquin::EvalColor(settings, sc); }
float TestTexture::EvalMono(ShadeContext& sc) { return velquin::EvalMono(settings, sc); }
Point3 TestTexture::EvalNormalPerturb(ShadeContext& sc) { return velquin::EvalNormalPerturb(sc); }
ULONG TestTexture::LocalRequirements(int) { return velquin::LocalRequirements(settings); }
void TestTexture::LocalMappingsRequired(int, BitArray& mapreq, BitArray& bumpreq) {
  velquin::LocalMappingsRequired(settings, mapreq, bumpreq);
}
void TestTexture::GetUVTransform(Matrix3& uvtrans) { velquin::GetUVTransform(uvtrans); }
int TestTexture::GetTextureTiling() { return velquin::GetTextureTiling(); }

void RegisterTestTexture() {
  // The initialiser of a local static runs once even when several threads call, so this function
  // adds the descriptor a single time.
  static const bool registered = [] {
    ClassDirectory::Instance().Add(&gClassDesc);
    return true;
  }();
  (void)registered;
}

TestTexture* NewTestTexture() {
  RegisterTestTexture();
  return static_cast<TestTexture*>(static_cast<Animatable*>(gClassDesc.Create(FALSE)));
}

}  // namespace reltest

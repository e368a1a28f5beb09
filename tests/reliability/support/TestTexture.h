// A texture shaped like the shipped one, for native reliability checks and
// fuzzing: the same six parameters in the same declaration order with the
// same ranges, defaults, accessor clamps and internal names, kept in a real
// host block as reference 0, saved and loaded in the same single chunk, and
// evaluated by the core. Registered in the host's class directory so that
// LoadScene can make it.
#pragma once

#include "core/EvalSettings.h"
#include "hostsdk/classdesc.h"
#include "hostsdk/fpublish.h"
#include "hostsdk/mtlbase.h"
#include "hostsdk/paramblock.h"
#include "support/Subject.h"

namespace reltest {

constexpr Class_ID kTestTextureClassID(0x7e1a0001, 0x5d2c0b17);
constexpr BlockID kTestBlockID = 0;
constexpr Interface_ID kTestInterfaceID(0x7e1a0002, 0x5d2c0b17);
// The scripting interface's name: properties infoType, wrapMode, coordSys.
constexpr const MCHAR* kTestInterfaceName = L"IReliability";

// The block descriptor the test texture's class builds its blocks from.
ParamBlockDesc2* TestBlockDesc();
ClassDesc2* TestTextureDesc();

// The scripting view: the three enumeration-typed properties read and
// written through the block at time 0.
class ITestTexture : public FPMixinInterface {
 public:
  enum : FunctionID { kGetInfoType, kSetInfoType, kGetWrapMode, kSetWrapMode, kGetCoordSys, kSetCoordSys };
  BaseInterface* GetInterface(Interface_ID id) override;
  FPInterfaceDesc* GetDesc() override;
  virtual IParamBlock2* Block() = 0;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;
};

class TestTexture : public Texmap, public ITestTexture {
 public:
  TestTexture();
  ~TestTexture() override;

  BaseInterface* GetInterface(Interface_ID id) override { return ITestTexture::GetInterface(id); }
  using Texmap::GetInterface;
  IParamBlock2* Block() override { return pblock; }

  IParamBlock2* pblock = nullptr;
  velquin::EvalSettings settings;

  Class_ID ClassID() override { return kTestTextureClassID; }
  using Texmap::GetClassName;
  void GetClassName(MSTR& s, bool localized) override;
  void DeleteThis() override { delete this; }

  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return id == kTestBlockID ? pblock : nullptr; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle target) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;

  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  RefTargetHandle Clone(RemapDir& remap) override;

  void Update(TimeValue t, Interval& valid) override;
  void Reset() override;
  Interval Validity(TimeValue t) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;
  ULONG LocalRequirements(int subMtlNum) override;
  void LocalMappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq) override;
  void GetUVTransform(Matrix3& uvtrans) override;
  int GetTextureTiling() override;
};

// Adds the test class to the class directory (once per process).
void RegisterTestTexture();
// A new texture with its block at the defaults, as the class makes it.
TestTexture* NewTestTexture();

}  // namespace reltest

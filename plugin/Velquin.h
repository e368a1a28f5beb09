// The texture map object: one parameter block as its only reference, the
// settings cached from it for evaluation, and the scripting interface.
#pragma once

#include "core/EvalSettings.h"
#include "hostsdk/mtlbase.h"
#include "hostsdk/paramblock.h"
#include "params/IVelquin.h"

class Velquin : public Texmap, public IVelquin {
 public:
  // Builds the default block through the class descriptor; a throw there
  // leaves nothing behind but the exception.
  Velquin();
  ~Velquin() override;

  // The same lookup answers through the texture and through IVelquin.
  BaseInterface* GetInterface(Interface_ID id) override;
  using Texmap::GetInterface;
  void DeleteThis() override;

  using Texmap::GetClassName;
  void GetClassName(MSTR& s, bool localized) override;
  SClass_ID SuperClassID() override;
  Class_ID ClassID() override;

  int NumSubs() override;
  Animatable* SubAnim(int i) override;
  using Texmap::SubAnimName;
  MSTR SubAnimName(int i, bool localized) override;
  int NumParamBlocks() override;
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override;

  int NumRefs() override;
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle rtarg) override;

  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  int RemapRefOnLoad(int iref) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  // Null when the host heap has no room for the copy or its block, and when
  // this texture has lost its block.
  RefTargetHandle Clone(RemapDir& remap) override;

  ULONG LocalRequirements(int subMtlNum) override;
  void LocalMappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq) override;
  void Update(TimeValue t, Interval& valid) override;
  void Reset() override;
  Interval Validity(TimeValue t) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;

  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;
  void GetUVTransform(Matrix3& uvtrans) override;
  int GetTextureTiling() override;

  // IVelquin: the block's values at time 0.
  int GetInfoType() override;
  BOOL SetInfoType(int infoType) override;
  int GetWrapMode() override;
  BOOL SetWrapMode(int wrapMode) override;
  int GetCoordSys() override;
  BOOL SetCoordSys(int coordSys) override;

 private:
  int getParam(ParamID id);
  BOOL setParam(ParamID id, int value);

  // Reference 0, owned by the host's reference system; null until the
  // automatic block creation installs it during construction, and again
  // when the host deletes the block while the texture still refers to it.
  IParamBlock2* pblock = nullptr;
  velquin::EvalSettings settings;
};

#include "plugin/Velquin.h"

#include "core/Evaluate.h"
#include "core/ParamIds.h"
#include "core/Requirements.h"
#include "hostsdk/ioapi.h"
#include "plugin/DllEntry.h"
#include "plugin/VelquinClassDesc.h"
#include "plugin/VelquinStatics.h"
#include "ui/AboutDlgProc.h"
#include "ui/resource.h"

namespace {
// The texture's one chunk: the host's data of the texture base.
constexpr USHORT kTextureBaseChunk = 0x4000;
}

Velquin::Velquin() { GetVelquinDesc()->MakeAutoParamBlocks(this); }

Velquin::~Velquin() = default;

BaseInterface* Velquin::GetInterface(Interface_ID id) { return IVelquin::GetInterface(id); }

void Velquin::DeleteThis() { delete this; }

// Names and identity

void Velquin::GetClassName(MSTR& s, bool localized) {
  s = localized ? GetResourceString(IDS_CLASS_NAME) : L"Velquin";
}

SClass_ID Velquin::SuperClassID() { return TEXMAP_CLASS_ID; }

Class_ID Velquin::ClassID() { return VELQUIN_CLASS_ID; }

// Sub-animatables, blocks and references: the block and nothing else

int Velquin::NumSubs() { return 1; }

Animatable* Velquin::SubAnim(int i) { return i == 0 ? pblock : nullptr; }

MSTR Velquin::SubAnimName(int i, bool localized) {
  if (i != 0) return MSTR();
  return localized ? MSTR(GetResourceString(IDS_PARAMETERS)) : MSTR(L"Parameters");
}

int Velquin::NumParamBlocks() { return 1; }

IParamBlock2* Velquin::GetParamBlock(int i) { return i == 0 ? pblock : nullptr; }

IParamBlock2* Velquin::GetParamBlockByID(BlockID id) { return id == velquin_params ? pblock : nullptr; }

int Velquin::NumRefs() { return 1; }

RefTargetHandle Velquin::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void Velquin::SetReference(int i, RefTargetHandle rtarg) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(rtarg);
}

// Saving and loading: the block is saved by the host as reference 0

IOResult Velquin::Save(ISave* isave) {
  isave->BeginChunk(kTextureBaseChunk);
  IOResult res = MtlBase::Save(isave);
  if (res != IO_OK) return res;
  isave->EndChunk();
  return IO_OK;
}

IOResult Velquin::Load(ILoad* iload) {
  IOResult res;
  while ((res = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == kTextureBaseChunk) {
      res = MtlBase::Load(iload);
      if (res != IO_OK) return res;
    }
    iload->CloseChunk();
  }
  // The end of the data is success; a damaged chunk header is not.
  return res == IO_ERROR ? IO_ERROR : IO_OK;
}

int Velquin::RemapRefOnLoad(int iref) { return iref; }

RefResult Velquin::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage message,
                                    BOOL) {
  if (message == REFMSG_CHANGE && hTarget == pblock) {
    GetVelquinParamBlockDesc()->InvalidateUI(pblock->LastNotifyParamID(), -1);
  }
  return REF_SUCCEED;
}

RefTargetHandle Velquin::Clone(RemapDir& remap) {
  Velquin* copy = new Velquin;
  if (copy == nullptr) return nullptr;
  copy->MtlBase::operator=(*this);
  copy->ReplaceReference(0, pblock->Clone(remap), TRUE);
  BaseClone(this, copy, remap);
  // The cache too, so the copy evaluates like this texture before its
  // first Update.
  copy->settings = settings;
  return copy;
}

// Requirements, update and reset

ULONG Velquin::LocalRequirements(int) { return velquin::LocalRequirements(settings); }

void Velquin::LocalMappingsRequired(int, BitArray& mapreq, BitArray& bumpreq) {
  velquin::LocalMappingsRequired(settings, mapreq, bumpreq);
}

void Velquin::Update(TimeValue t, Interval& valid) { velquin::UpdateSettings(settings, *pblock, t, valid); }

void Velquin::Reset() { GetVelquinDesc()->Reset(this, TRUE, TRUE); }

Interval Velquin::Validity(TimeValue t) { return velquin::SettingsValidity(*pblock, t); }

ParamDlg* Velquin::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  ParamDlg* dlg = GetVelquinDesc()->CreateParamDlgs(hwMtlEdit, imp, this);
  // The About rollup follows the parameter rollup; its window is the host's.
  if (imp) {
    imp->AddRollupPage(hInstance, MAKEINTRESOURCE(IDD_ABOUT), AboutDlgProc, L"About", 0, 0, ROLLUP_CAT_STANDARD);
  }
  return dlg;
}

// Evaluation reads the cached settings only

AColor Velquin::EvalColor(ShadeContext& sc) { return velquin::EvalColor(settings, sc); }

float Velquin::EvalMono(ShadeContext& sc) { return velquin::EvalMono(settings, sc); }

Point3 Velquin::EvalNormalPerturb(ShadeContext& sc) { return velquin::EvalNormalPerturb(sc); }

void Velquin::GetUVTransform(Matrix3& uvtrans) { velquin::GetUVTransform(uvtrans); }

int Velquin::GetTextureTiling() { return velquin::GetTextureTiling(); }

// IVelquin

int Velquin::GetInfoType() { return pblock->GetInt(velquin::kInfoType, 0, 0); }

BOOL Velquin::SetInfoType(int infoType) { return pblock->SetValue(velquin::kInfoType, 0, infoType, 0); }

int Velquin::GetWrapMode() { return pblock->GetInt(velquin::kWrapMode, 0, 0); }

BOOL Velquin::SetWrapMode(int wrapMode) { return pblock->SetValue(velquin::kWrapMode, 0, wrapMode, 0); }

int Velquin::GetCoordSys() { return pblock->GetInt(velquin::kCoordSys, 0, 0); }

BOOL Velquin::SetCoordSys(int coordSys) { return pblock->SetValue(velquin::kCoordSys, 0, coordSys, 0); }

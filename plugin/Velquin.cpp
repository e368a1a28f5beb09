#include "plugin/Velquin.h"

#include "core/Evaluate.h"
#include "core/Requirements.h"
#include "hostsdk/ioapi.h"
#include "params/ParamIds.h"
#include "params/SettingsReader.h"
#include "params/VelquinParamBlockDesc.h"
#include "params/VelquinStrings.h"
#include "plugin/ModuleShell.h"
#include "plugin/UiHooks.h"
#include "plugin/VelquinClassDesc.h"

namespace {

// The texture's one chunk: the host's data of the texture base.
constexpr USHORT kTextureBaseChunk = 0x4000;

// The declared default of a parameter, for a texture whose block is gone.
int defaultOf(ParamID id) {
  const ParamBlockDesc2* desc = GetVelquinParamBlockDesc();
  const ParamDef* def = desc ? desc->GetParamDefByID(id) : nullptr;
  return def ? def->def : 0;
}

}  // namespace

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

IParamBlock2* Velquin::GetParamBlockByID(BlockID id) { return id == kVelquinBlockId ? pblock : nullptr; }

int Velquin::NumRefs() { return 1; }

RefTargetHandle Velquin::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void Velquin::SetReference(int i, RefTargetHandle rtarg) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(rtarg);
}

// Saving and loading: the block is saved by the host as reference 0

IOResult Velquin::Save(ISave* isave) {
  // Without its block the texture has no settings to save with it.
  if (pblock == nullptr) return IO_ERROR;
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
  if (message == REFMSG_CHANGE && pblock != nullptr && hTarget == pblock) {
    GetVelquinParamBlockDesc()->InvalidateUI(pblock->LastNotifyParamID(), -1);
  }
  return REF_SUCCEED;
}

RefTargetHandle Velquin::Clone(RemapDir& remap) {
  if (pblock == nullptr) return nullptr;
  Velquin* copy = new Velquin;
  if (copy == nullptr) return nullptr;
  copy->MtlBase::operator=(*this);
  RefTargetHandle blockCopy = pblock->Clone(remap);
  if (blockCopy == nullptr) {
    // A copy without its own block would share nothing and crash at its
    // first Update: no copy at all.
    copy->DeleteThis();
    return nullptr;
  }
  copy->ReplaceReference(0, blockCopy, TRUE);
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

// Without its block the texture keeps evaluating the settings it last read,
// which then hold at all times.
void Velquin::Update(TimeValue t, Interval& valid) {
  if (pblock != nullptr) velquin::UpdateSettings(settings, *pblock, t, valid);
}

void Velquin::Reset() { GetVelquinDesc()->Reset(this, TRUE, TRUE); }

Interval Velquin::Validity(TimeValue t) {
  return pblock != nullptr ? velquin::SettingsValidity(*pblock, t) : FOREVER;
}

ParamDlg* Velquin::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  ParamDlg* dlg = GetVelquinDesc()->CreateParamDlgs(hwMtlEdit, imp, this);
  // The About rollup follows the parameter rollup; its window is the host's.
  if (imp) AddAboutRollup(*imp);
  return dlg;
}

// Evaluation reads the cached settings only

AColor Velquin::EvalColor(ShadeContext& sc) { return velquin::EvalColor(settings, sc); }

float Velquin::EvalMono(ShadeContext& sc) { return velquin::EvalMono(settings, sc); }

Point3 Velquin::EvalNormalPerturb(ShadeContext& sc) { return velquin::EvalNormalPerturb(sc); }

void Velquin::GetUVTransform(Matrix3& uvtrans) { velquin::GetUVTransform(uvtrans); }

int Velquin::GetTextureTiling() { return velquin::GetTextureTiling(); }

// IVelquin: the block's values at time 0; without a block the defaults, and
// nothing is stored.

int Velquin::GetInfoType() { return getParam(velquin::kInfoType); }

BOOL Velquin::SetInfoType(int infoType) { return setParam(velquin::kInfoType, infoType); }

int Velquin::GetWrapMode() { return getParam(velquin::kWrapMode); }

BOOL Velquin::SetWrapMode(int wrapMode) { return setParam(velquin::kWrapMode, wrapMode); }

int Velquin::GetCoordSys() { return getParam(velquin::kCoordSys); }

BOOL Velquin::SetCoordSys(int coordSys) { return setParam(velquin::kCoordSys, coordSys); }

int Velquin::getParam(ParamID id) { return pblock != nullptr ? pblock->GetInt(id, 0, 0) : defaultOf(id); }

BOOL Velquin::setParam(ParamID id, int value) {
  return pblock != nullptr ? pblock->SetValue(id, 0, value, 0) : FALSE;
}

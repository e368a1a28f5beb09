// Materials and maps: MtlBase with its ISubMap view, and Texmap.
#pragma once

#include "hostsdk/references.h"
#include "hostsdk/shading.h"

class Texmap;
class ParamDlg;
class IMtlParams;

// The view of an object that holds sub-maps.
class HOSTSDK_API ISubMap {
 public:
  virtual ~ISubMap();
  virtual int NumSubTexmaps() { return 0; }
  virtual Texmap* GetSubTexmap(int i) { (void)i; return nullptr; }
  virtual void SetSubTexmap(int i, Texmap* m) { (void)i; (void)m; }
  virtual int SubTexmapOn(int i) { (void)i; return 1; }
  virtual int MapSlotType(int i) = 0;
  virtual MSTR GetSubTexmapSlotName(int i, bool localized = true) { (void)i; (void)localized; return MSTR(); }
  virtual BOOL SetDlgThing(ParamDlg* dlg) { (void)dlg; return FALSE; }
  virtual ReferenceTarget* GetRefTarget() = 0;
};

// Map slot types.
constexpr int MAPSLOT_TEXTURE = 0;
constexpr int MAPSLOT_ENVIRON = 1;

// Numeric interface id of the sub-map view (the older lookup by number).
constexpr ULONG I_SUBMAP = 0x0000F100;

// What materials and maps share: a name, the render-time operations and the
// requirement queries.
class HOSTSDK_API MtlBase : public ReferenceTarget, public ISubMap {
 public:
  MtlBase();
  ~MtlBase() override;
  // Copies the host's own data of the map (its name and slot type).
  MtlBase& operator=(const MtlBase& m);

  virtual MSTR& GetName() { return name_; }
  virtual void SetName(const MSTR& name) { name_ = name; }

  virtual void Update(TimeValue t, Interval& valid) = 0;
  virtual void Reset() = 0;
  virtual Interval Validity(TimeValue t) = 0;
  virtual ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) = 0;

  virtual ULONG LocalRequirements(int subMtlNum) { (void)subMtlNum; return 0; }
  // This map's requirements together with those of its sub-maps.
  virtual ULONG Requirements(int subMtlNum);
  virtual void LocalMappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq) {
    (void)subMtlNum; (void)mapreq; (void)bumpreq;
  }
  virtual void MappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq);

  // The older lookup by number: I_SUBMAP gives the ISubMap view.
  using ReferenceTarget::GetInterface;
  void* GetInterface(ULONG id) override;

  int MapSlotType(int i) override { (void)i; return slotType_; }
  ReferenceTarget* GetRefTarget() override { return this; }
  void InitSlotType(int sType) { slotType_ = sType; }

  // The host's data of the map base, written into / read from the open chunk.
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

 private:
  MSTR name_;
  int slotType_ = MAPSLOT_TEXTURE;
};

class HOSTSDK_API Texmap : public MtlBase {
 public:
  Texmap();
  ~Texmap() override;
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }

  virtual AColor EvalColor(ShadeContext& sc) = 0;
  // Mean of the three channels by default.
  virtual float EvalMono(ShadeContext& sc);
  virtual Point3 EvalNormalPerturb(ShadeContext& sc) = 0;
  virtual void GetUVTransform(Matrix3& uvtrans) { uvtrans.IdentityMatrix(); }
  virtual int GetTextureTiling() { return U_WRAP | V_WRAP; }
};

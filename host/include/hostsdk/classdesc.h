// Class descriptors: how the host learns a plug-in class's identity, creates
// its objects, builds their parameter blocks and rollups, and finds the
// interfaces published on the class. Also the process-wide class directory.
#pragma once

#include <vector>

#include "hostsdk/paramblock.h"
#include "hostsdk/references.h"
#include "hostsdk/strings.h"

class FPInterface;
class ParamDlg;
class IMtlParams;
class IParamMap2;

// Category text of three-dimensional texture maps.
#define TEXMAP_CAT_3D L"3D Maps"

class HOSTSDK_API ClassDesc {
 public:
  ClassDesc();
  virtual ~ClassDesc();

  virtual int IsPublic() = 0;
  virtual void* Create(BOOL loading = FALSE) = 0;
  virtual const MCHAR* ClassName() = 0;
  virtual const MCHAR* NonLocalizedClassName() = 0;
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual const MCHAR* Category() = 0;
  virtual const MCHAR* InternalName() { return nullptr; }
  virtual HINSTANCE HInstance() { return nullptr; }

  // Interfaces published on the class. AddInterface keeps each interface
  // once, however often it is handed over.
  virtual void AddInterface(FPInterface* fpi);
  virtual int NumInterfaces();
  virtual FPInterface* GetInterfaceAt(int i);
  virtual FPInterface* GetInterface(Interface_ID id);
  // By the interface descriptor's internal name.
  virtual FPInterface* GetInterface(const MCHAR* name);
  // Forgets an interface (its descriptor calls this when it is destroyed).
  void RemoveInterface(FPInterface* fpi);

  // A string of the class's module, loaded with LoadStringW from HInstance()
  // into a buffer of the descriptor (valid until the next call); null when
  // there is no module or no such string (always null in native builds).
  virtual const MCHAR* GetRsrcString(StringResID id);

 private:
  std::vector<FPInterface*> interfaces_;
  MCHAR rsrcBuffer_[256];
};

// A class descriptor with automatic parameter blocks and rollups.
class HOSTSDK_API ClassDesc2 : public ClassDesc {
 public:
  ClassDesc2();
  ~ClassDesc2() override;

  // Block descriptors register themselves here when they are built.
  void AddParamBlockDesc(ParamBlockDesc2* pbd);
  // Forgets a block descriptor (it calls this when it is destroyed).
  void RemoveParamBlockDesc(ParamBlockDesc2* pbd);
  int NumParamBlockDescs();
  ParamBlockDesc2* GetParamBlockDesc(int i);
  ParamBlockDesc2* GetParamBlockDescByID(BlockID id);
  ParamBlockDesc2* GetParamBlockDescByName(const MCHAR* name);

  // Builds a block with default values for every descriptor flagged
  // P_AUTO_CONSTRUCT and installs it with ReplaceReference(ref_no, block).
  virtual void MakeAutoParamBlocks(ReferenceMaker* owner);
  // Returns every parameter of owner's automatic blocks to its default,
  // through the set hooks when callSetHandlers is set, and redraws open
  // rollups when updateUI is set.
  virtual void Reset(ReferenceMaker* owner, BOOL updateUI = TRUE, BOOL callSetHandlers = TRUE);
  // Builds the automatic rollup of every descriptor flagged P_AUTO_UI and
  // returns the dialog object that manages them (null where there is no UI).
  virtual ParamDlg* CreateParamDlgs(HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* obj);
  // Tells every open parameter map of pbd to redraw parameter id.
  virtual void InvalidateUI(ParamBlockDesc2* pbd, ParamID id = -1, int tabIndex = -1);

  // Open parameter maps of this class's blocks (the rollup code registers
  // them while they are shown).
  void RegisterParamMap(ParamBlockDesc2* pbd, IParamMap2* map);
  void UnregisterParamMap(IParamMap2* map);

 private:
  std::vector<ParamBlockDesc2*> pbDescs_;
  struct OpenMap { ParamBlockDesc2* desc; IParamMap2* map; };
  std::vector<OpenMap> openMaps_;
};

// Every class the host knows in this process: the plug-in loader adds the
// classes of each module it loads; the scene reader creates objects here.
class HOSTSDK_API ClassDirectory {
 public:
  static ClassDirectory& Instance();
  void Add(ClassDesc* cd);
  void Remove(ClassDesc* cd);
  int Count() const { return static_cast<int>(classes_.size()); }
  ClassDesc* Get(int i) const { return classes_[static_cast<size_t>(i)]; }
  ClassDesc* Find(SClass_ID sid, const Class_ID& cid) const;
  ClassDesc* FindByInternalName(const MCHAR* name) const;

 private:
  std::vector<ClassDesc*> classes_;
};

// The host application's core interface.
class HOSTSDK_API Interface {
 public:
  virtual ~Interface();
  virtual HWND GetMainHWnd() = 0;
};

// The core interface, or null when the host offers none (a program that
// embeds the host sets it with SetCOREInterface).
HOSTSDK_API Interface* GetCOREInterface();
HOSTSDK_API void SetCOREInterface(Interface* core);

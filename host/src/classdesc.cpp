// Class descriptors, the class directory and the core interface.
#include "hostsdk/classdesc.h"

#include <algorithm>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <string>

#include "hostsdk/fpublish.h"

#ifdef _WIN32
#include "rollups_internal.h"
#endif

namespace {

// Descriptors and the directory keep lists of pointers that are searched in insertion order;
// adding skips null and duplicate pointers, and removing drops an entry without deleting its
// object. Parameter block descriptors are also turned into live blocks: automatic ones are
// installed at their reference numbers on an owner, and a later reset finds those blocks again or
// builds replacements. Open parameter maps are recorded beside the descriptor they show, so an
// invalidation reaches only the maps of that descriptor.
bool sameText(const MCHAR* a, const MCHAR* b) { return a && b && std::wcscmp(a, b) == 0; }

Interface* gCoreInterface = nullptr;

}  // namespace

// ClassDesc

ClassDesc::ClassDesc() { rsrcBuffer_[0] = L'\0'; }

ClassDesc::~ClassDesc() = default;

void ClassDesc::AddInterface(FPInterface* fpi) {
  if (!fpi) return;
  if (std::find(interfaces_.begin(), interfaces_.end(), fpi) == interfaces_.end()) interfaces_.push_back(fpi);
}

void ClassDesc::RemoveInterface(FPInterface* fpi) {
  interfaces_.erase(std::remove(interfaces_.begin(), interfaces_.end(), fpi), interfaces_.end());
}

int ClassDesc::NumInterfaces() { return static_cast<int>(interfaces_.size()); }

// An index below zero or past the end gives null, so a caller's index needs no check beforehand.
FPInterface* ClassDesc::GetInterfaceAt(int i) {
  if (i < 0 || i >= NumInterfaces()) return nullptr;
  return interfaces_[static_cast<size_t>(i)];
}

FPInterface* ClassDesc::GetInterface(Interface_ID id) {
  for (FPInterface* fpi : interfaces_) {
    if (fpi->GetID() == id) return fpi;
  }
  return nullptr;
}

FPInterface* ClassDesc::GetInterface(const MCHAR* name) {
  for (FPInterface* fpi : interfaces_) {
    FPInterfaceDesc* desc = fpi->GetDesc();
    // An interface without a descriptor is skipped, and a null name matches nothing because
    // sameText is false for null.
    if (desc && sameText(desc->internal_name.data(), name)) return fpi;
  }
  return nullptr;
}

// The text lives in this descriptor's own buffer, so the next successful call overwrites it; a
// caller that keeps it must copy it.
const MCHAR* ClassDesc::GetRsrcString(StringResID id) {
#ifdef _WIN32
  HINSTANCE module = HInstance();
  if (!module) return nullptr;
  // LoadStringW takes the capacity in characters, not bytes, hence the division. It cuts longer
  // text to fit and returns 0 for a missing string, which becomes null below.
  const int n = LoadStringW(module, static_cast<UINT>(id), rsrcBuffer_,
                            static_cast<int>(sizeof(rsrcBuffer_) / sizeof(rsrcBuffer_[0])));
  return n > 0 ? rsrcBuffer_ : nullptr;
#else
  (void)id;
  return nullptr;
#endif
}

// ClassDesc2

ClassDesc2::ClassDesc2() = default;

ClassDesc2::~ClassDesc2() = default;

void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* pbd) {
  if (!pbd) return;
  if (std::find(pbDescs_.begin(), pbDescs_.end(), pbd) == pbDescs_.end()) pbDescs_.push_back(pbd);
}

void ClassDesc2::RemoveParamBlockDesc(ParamBlockDesc2* pbd) {
  pbDescs_.erase(std::remove(pbDescs_.begin(), pbDescs_.end(), pbd), pbDescs_.end());
  // Maps registered for this descriptor go too, so openMaps_ keeps no pointer to a descriptor that
  // its holder may now destroy.
  openMaps_.erase(std::remove_if(openMaps_.begin(), openMaps_.end(),
                                 [pbd](const OpenMap& m) { return m.desc == pbd; }),
                  openMaps_.end());
}

int ClassDesc2::NumParamBlockDescs() { return static_cast<int>(pbDescs_.size()); }

ParamBlockDesc2* ClassDesc2::GetParamBlockDesc(int i) {
  if (i < 0 || i >= NumParamBlockDescs()) return nullptr;
  return pbDescs_[static_cast<size_t>(i)];
}

// AddParamBlockDesc compares pointers, not ids, so two descriptors may share an id; the one added
// first is returned.
ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) {
  for (ParamBlockDesc2* pbd : pbDescs_) {
    if (pbd->ID == id) return pbd;
  }
  return nullptr;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByName(const MCHAR* name) {
  for (ParamBlockDesc2* pbd : pbDescs_) {
    if (sameText(pbd->int_name.data(), name)) return pbd;
  }
  return nullptr;
}

namespace {

// Builds a block with defaults and makes it reference ref_no of owner.
void installBlock(ReferenceMaker* owner, ParamBlockDesc2* pbd) {
  IParamBlock2* block = CreateParameterBlock2(pbd, owner);
  // The host heap yields null rather than throwing; the owner's
  // construction must not go on without its block.
  if (!block) throw std::bad_alloc();
  // Until the owner accepts the reference, the block belongs to this function, so a refusal must
  // delete it before throwing.
  if (owner->ReplaceReference(pbd->ref_no, block) != REF_SUCCEED) {
    block->DeleteThis();
    throw std::invalid_argument("parameter block \"" + PBArgReader::Narrow(pbd->int_name.data()) +
                                "\": reference number " + std::to_string(pbd->ref_no) +
                                " is not a reference of its owner");
  }
}

// The owner's block built from pbd: by block id, else at its reference number.
IParamBlock2* findBlock(ReferenceMaker* owner, ParamBlockDesc2* pbd) {
  IParamBlock2* block = owner->GetParamBlockByID(pbd->ID);
  // The id alone is not enough: a block with the same id may have been built from another
  // descriptor, so the descriptor pointer is compared as well.
  if (block && block->GetDesc() == pbd) return block;
  if (pbd->ref_no >= 0 && pbd->ref_no < owner->NumRefs()) {
    // The slot may hold another kind of target or nothing; the cast turns both into null.
    block = dynamic_cast<IParamBlock2*>(owner->GetReference(pbd->ref_no));
    if (block && block->GetDesc() == pbd) return block;
  }
  return nullptr;
}

}  // namespace

// Blocks are installed in the order their descriptors were added. If one throws, those before it
// stay installed on the owner and those after it are not built.
void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner) {
  if (!owner) return;
  for (ParamBlockDesc2* pbd : pbDescs_) {
    if (pbd->flags & P_AUTO_CONSTRUCT) installBlock(owner, pbd);
  }
}

void ClassDesc2::Reset(ReferenceMaker* owner, BOOL updateUI, BOOL callSetHandlers) {
  if (!owner) return;
  for (ParamBlockDesc2* pbd : pbDescs_) {
    if (!(pbd->flags & P_AUTO_CONSTRUCT)) continue;
    // An existing block is reset in place, so the owner's reference to it stays as it is.
    if (IParamBlock2* block = findBlock(owner, pbd)) {
      block->ResetAll(updateUI, callSetHandlers);
      continue;
    }
    // An owner that lost its block gets a new one, which holds the defaults.
    installBlock(owner, pbd);
    // ResetAll is given updateUI itself; a replacement block does not pass through it, so its open
    // maps are told here.
    if (updateUI) InvalidateUI(pbd, -1, -1);
  }
}

ParamDlg* ClassDesc2::CreateParamDlgs(HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* obj) {
#ifdef _WIN32
  return CreateAutoParamDlgs(this, hwMtlEdit, imp, obj);
#else
  (void)hwMtlEdit;
  (void)imp;
  (void)obj;
  return nullptr;
#endif
}

void ClassDesc2::InvalidateUI(ParamBlockDesc2* pbd, ParamID id, int tabIndex) {
  // A map may unregister itself while it redraws: work on a copy.
  const std::vector<OpenMap> maps = openMaps_;
  for (const OpenMap& m : maps) {
    if (m.desc != pbd) continue;
    // The copy can name a map that is already gone. With maps A and B open, if redrawing A
    // unregisters B, B is still in the copy but no longer in openMaps_, so it is not called.
    const bool stillOpen = std::any_of(openMaps_.begin(), openMaps_.end(),
                                       [&m](const OpenMap& o) { return o.map == m.map; });
    if (stillOpen) m.map->Invalidate(id, tabIndex);
  }
}

// Each map has at most one entry: registering it again moves it to the new descriptor, so it is
// not redrawn for the old one.
void ClassDesc2::RegisterParamMap(ParamBlockDesc2* pbd, IParamMap2* map) {
  if (!map) return;
  for (OpenMap& m : openMaps_) {
    if (m.map == map) {
      m.desc = pbd;
      return;
    }
  }
  openMaps_.push_back({pbd, map});
}

void ClassDesc2::UnregisterParamMap(IParamMap2* map) {
  openMaps_.erase(std::remove_if(openMaps_.begin(), openMaps_.end(),
                                 [map](const OpenMap& m) { return m.map == map; }),
                  openMaps_.end());
}

// ClassDirectory

ClassDirectory& ClassDirectory::Instance() {
  // Built on the first call, so static initialisers in other source files can add descriptors
  // whatever order they run in.
  static ClassDirectory directory;
  return directory;
}

void ClassDirectory::Add(ClassDesc* cd) {
  if (!cd) return;
  if (std::find(classes_.begin(), classes_.end(), cd) == classes_.end()) classes_.push_back(cd);
}

void ClassDirectory::Remove(ClassDesc* cd) {
  classes_.erase(std::remove(classes_.begin(), classes_.end(), cd), classes_.end());
}

ClassDesc* ClassDirectory::Find(SClass_ID sid, const Class_ID& cid) const {
  for (ClassDesc* cd : classes_) {
    // Both ids must match, since the same class id may occur under different superclasses.
    if (cd->SuperClassID() == sid && cd->ClassID() == cid) return cd;
  }
  return nullptr;
}

ClassDesc* ClassDirectory::FindByInternalName(const MCHAR* name) const {
  for (ClassDesc* cd : classes_) {
    if (sameText(cd->InternalName(), name)) return cd;
  }
  return nullptr;
}

// Core interface

Interface::~Interface() = default;

// Null until SetCOREInterface has been called.
Interface* GetCOREInterface() { return gCoreInterface; }

// Only the pointer is stored; a previous interface is not deleted.
void SetCOREInterface(Interface* core) { gCoreInterface = core; }

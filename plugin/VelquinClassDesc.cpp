#include "plugin/VelquinClassDesc.h"

#include "params/VelquinInterfaceDesc.h"
#include "params/VelquinStrings.h"
#include "plugin/ModuleShell.h"
#include "plugin/Velquin.h"

VelquinClassDesc::~VelquinClassDesc() = default;

int VelquinClassDesc::IsPublic() { return 1; }

void* VelquinClassDesc::Create(BOOL) {
  // On every call: the host keeps an interface it already holds once.
  AddInterface(GetVelquinInterfaceDesc());
  // The host heap's operator new yields null instead of throwing; if the
  // construction throws, the new-expression frees the memory on the way out.
  Velquin* texture = new Velquin;
  // Texmap is the first base, so the host's texture pointer has this address.
  return texture;
}

const MCHAR* VelquinClassDesc::ClassName() { return GetResourceString(IDS_CLASS_NAME); }

const MCHAR* VelquinClassDesc::NonLocalizedClassName() { return L"Velquin"; }

const MCHAR* VelquinClassDesc::InternalName() { return L"Velquin"; }

SClass_ID VelquinClassDesc::SuperClassID() { return TEXMAP_CLASS_ID; }

Class_ID VelquinClassDesc::ClassID() { return VELQUIN_CLASS_ID; }

const MCHAR* VelquinClassDesc::Category() { return TEXMAP_CAT_3D; }

HINSTANCE VelquinClassDesc::HInstance() { return hInstance; }

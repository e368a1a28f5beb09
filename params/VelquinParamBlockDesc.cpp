/*
 * Declares the texture's parameter block as one flat list passed to ParamBlockDesc2: the block's
 * header, its rollup, then each parameter's id, name, type and tagged options. A p_end closes each
 * parameter and a last one closes the list, so a misplaced entry shifts the meaning of what
 * follows. The ranges also drive VelquinAccessor, which looks them up here through
 * GetVelquinParamBlockDesc. In the combo boxes an item's position is the stored value: infoType 7
 * shows IDS_VERTEX_DATA, and the wrapMode default of 2 shows IDS_WRAP_REPEAT. dataChannel counts
 * from 1, and ReadSettings turns its 1..100 into 0..99.
 */
#include "params/VelquinParamBlockDesc.h"

#include "params/ParamIds.h"
#include "params/RollupIds.h"
#include "params/VelquinStrings.h"

using namespace velquin;

namespace {
// A pointer without ownership; while it is null, VelquinAccessor finds no ranges and leaves values
// as they are.
VelquinParamBlockDesc* moduleBlockDesc = nullptr;
}

VelquinParamBlockDesc* GetVelquinParamBlockDesc() { return moduleBlockDesc; }

// One parameter per block of lines, in declaration order, which is also the
// order in which the texture's Update reads them. infoType, wrapMode and
// coordSys have no internal name: scripts reach them through IVelquin.
VelquinParamBlockDesc::VelquinParamBlockDesc(ClassDesc2* classDesc, PBAccessor* accessor,
                                             ParamMap2UserDlgProc* userDlgProc)
    : ParamBlockDesc2(
          kVelquinBlockId, L"parameters", 0, classDesc, P_AUTO_CONSTRUCT + P_AUTO_UI,
          // reference number in the owner
          0,
          // rollup: template, title, test flags, rollup flags, user dialog procedure
          IDD_PANEL, IDS_PARAMS, 0, 0, userDlgProc,

          kInfoType, L"", TYPE_INT, 0, 0,
              p_accessor, accessor,
              p_range,    0, 7,
              p_default,  0,
              p_ui,       TYPE_INT_COMBOBOX, IDC_INFO_TYPE, 8,
                          IDS_FACE_INDEX, IDS_BARY_COORDS, IDS_UVW_COORDS, IDS_NORMAL,
                          IDS_REFLECT_VECTOR, IDS_REFRACT_VECTOR, IDS_OBJECT_BOUNDING_BOX, IDS_VERTEX_DATA,
              p_end,

          kWrapMode, L"", TYPE_INT, 0, 0,
              p_accessor, accessor,
              p_range,    0, 2,
              p_default,  2,
              p_ui,       TYPE_INT_COMBOBOX, IDC_WRAP_MODE, 3,
                          IDS_WRAP_NONE, IDS_WRAP_CLAMP, IDS_WRAP_REPEAT,
              p_end,

          kCoordSys, L"", TYPE_INT, 0, 0,
              p_accessor, accessor,
              p_range,    0, 2,
              p_default,  0,
              p_ui,       TYPE_INT_COMBOBOX, IDC_COORD_SYS, 3,
                          IDS_COORD_CAMERA, IDS_COORD_WORLD, IDS_COORD_OBJECT,
              p_end,

          kUvwChannel, L"uvwChannel", TYPE_INT, 0, IDS_UVW_CHANNEL,
              p_accessor, accessor,
              p_range,    0, 99,
              p_default,  1,
              p_ui,       TYPE_SPINNER, EDITTYPE_INT, IDC_UVW_CHANNEL_EDIT, IDC_UVW_CHANNEL_SPIN, 1.0f,
              p_end,

          kUseFullCameraNormalRange, L"useFullCameraNormalRange", TYPE_BOOL, 0, IDS_USE_FULL_CAMERA_NORMAL_RANGE,
              p_default,  0,
              p_ui,       TYPE_SINGLECHEKBOX, IDC_USE_FULL_CAMERA_NORMAL_RANGE,
              p_end,

          kDataChannel, L"dataChannel", TYPE_INT, 0, IDS_DATA_CHANNEL,
              p_accessor, accessor,
              p_range,    1, 100,
              p_default,  1,
              p_ui,       TYPE_SPINNER, EDITTYPE_INT, IDC_DATA_CHANNEL_EDIT, IDC_DATA_CHANNEL_SPIN, 1.0f,
              p_end,

          p_end) {
  // Set only once the base class has taken in the whole list, so clamping does not see a
  // half-built descriptor.
  if (moduleBlockDesc == nullptr) moduleBlockDesc = this;
}

VelquinParamBlockDesc::~VelquinParamBlockDesc() {
  // Destroying a later descriptor leaves the first one registered.
  if (moduleBlockDesc == this) moduleBlockDesc = nullptr;
}

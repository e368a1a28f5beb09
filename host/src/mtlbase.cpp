// Materials' and maps' shared base: name, slot type, requirements gathered
// over sub-maps, and the base's own saved data.
#include "hostsdk/mtlbase.h"

#include <cstdint>

#include "hostsdk/ioapi.h"

namespace {

// Chunks of the map base's data, inside the chunk its owner opened.
constexpr USHORT MTLBASE_NAME_CHUNK = 0x5300;
constexpr USHORT MTLBASE_SLOT_CHUNK = 0x5301;

}  // namespace

ISubMap::~ISubMap() = default;

MtlBase::MtlBase() = default;
MtlBase::~MtlBase() = default;

// Copies the name and slot type only; the ReferenceTarget part is not assigned.
MtlBase& MtlBase::operator=(const MtlBase& m) {
  name_ = m.name_;
  slotType_ = m.slotType_;
  return *this;
}

void* MtlBase::GetInterface(ULONG id) {
  // The cast matters because the result is a void pointer: the ISubMap part may lie at another
  // address than this.
  if (id == I_SUBMAP) return static_cast<ISubMap*>(this);
  return ReferenceTarget::GetInterface(id);
}

ULONG MtlBase::Requirements(int subMtlNum) {
  ULONG req = LocalRequirements(subMtlNum);
  const int n = NumSubTexmaps();
  for (int i = 0; i < n; ++i) {
    Texmap* sub = GetSubTexmap(i);
    // Empty slots and switched-off maps add nothing. The others add their own sub-maps in turn, so
    // the result covers the whole tree.
    if (sub && SubTexmapOn(i)) req |= sub->Requirements(subMtlNum);
  }
  return req;
}

// Walks the tree as Requirements does, passing the same two arrays down so that all maps record
// their needs in one place.
void MtlBase::MappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq) {
  LocalMappingsRequired(subMtlNum, mapreq, bumpreq);
  const int n = NumSubTexmaps();
  for (int i = 0; i < n; ++i) {
    Texmap* sub = GetSubTexmap(i);
    if (sub && SubTexmapOn(i)) sub->MappingsRequired(subMtlNum, mapreq, bumpreq);
  }
}

IOResult MtlBase::Save(ISave* isave) {
  if (!isave) return IO_ERROR;
  isave->BeginChunk(MTLBASE_NAME_CHUNK);
  IOResult r = isave->WriteWString(name_.data());
  // The chunk is closed before the result is tested, so a failed write does not leave it open for
  // the caller.
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(MTLBASE_SLOT_CHUNK);
  // Copied to a fixed-width type so that the chunk holds four bytes on every platform.
  const int32_t slot = slotType_;
  ULONG written = 0;
  r = isave->Write(&slot, sizeof slot, &written);
  isave->EndChunk();
  return r;
}

// Accepts the chunks in any order. One that is absent leaves its field as it was, and values are
// stored only after a complete read.
IOResult MtlBase::Load(ILoad* iload) {
  if (!iload) return IO_ERROR;
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult item = IO_OK;
    switch (iload->CurChunkID()) {
      case MTLBASE_NAME_CHUNK: {
        MSTR name;
        item = iload->ReadWStringChunk(name);
        if (item == IO_OK) name_ = name;
        break;
      }
      case MTLBASE_SLOT_CHUNK: {
        int32_t slot = 0;
        ULONG got = 0;
        item = iload->Read(&slot, sizeof slot, &got);
        if (item == IO_OK) slotType_ = slot;
        break;
      }
      default:  // data of a later version: skipped
        break;
    }
    // Closed before item is examined, so the stream moves past the chunk even when its content
    // could not be read.
    const IOResult closed = iload->CloseChunk();
    if (item != IO_OK) return IO_ERROR;
    if (closed != IO_OK) return closed;
  }
  // IO_END ends the loop normally and becomes success; a damaged header is passed on as the error.
  return r == IO_END ? IO_OK : r;
}

Texmap::Texmap() = default;
Texmap::~Texmap() = default;

float Texmap::EvalMono(ShadeContext& sc) {
  // The plain average of the channels, without weights: 0.3, 0.6 and 0.9 give 0.6.
  const AColor c = EvalColor(sc);
  return (c.r + c.g + c.b) / 3.0f;
}

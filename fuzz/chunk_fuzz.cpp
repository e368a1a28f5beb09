// The host's chunk reader and the Velquin texture's load on arbitrary bytes.
// The bytes are walked as a chunk tree with MemoryLoad (reads may never run
// past a chunk or the data), loaded as a scene with LoadScene (a clean
// error, or a texture whose every parameter lies in its declared range),
// and handed to a texture's own Load as its chunk data.
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTargets.h"
#include "hostsdk/ioapi.h"
#include "hostsdk/mtlbase.h"
#include "params/VelquinParamBlockDesc.h"
#include "plugin/VelquinClassDesc.h"

namespace {

using velquin_fuzz::require;

// Visits every chunk, reading each one's data in two uneven pieces, as deep
// as the bytes nest (bounded, as a real reader's structure is).
void walk(MemoryLoad& in, int depth) {
  IOResult r;
  while ((r = in.OpenChunk()) == IO_OK) {
    const ULONG length = in.CurChunkLength();
    if (depth < 8 && (in.CurChunkID() & 1)) {
      walk(in, depth + 1);
    } else {
      std::vector<unsigned char> buf(length + 3u);
      ULONG got = 0;
      const ULONG first = length / 3;
      require(in.Read(buf.data(), first, &got) == IO_OK && got == first,
              "a read inside a chunk gives every byte");
      // Asking for more than is left reads what is left and says IO_ERROR.
      require(in.Read(buf.data() + first, length - first + 3u, &got) == IO_ERROR,
              "a read past the chunk's end says IO_ERROR");
      require(got <= length - first, "a read past the chunk's end reads no further than the end");
      require(in.Read(buf.data(), 1, &got) == IO_ERROR && got == 0,
              "nothing is left to read at the chunk's end");
    }
    require(in.CloseChunk() == IO_OK, "an open chunk closes");
  }
  require(r == IO_END || r == IO_ERROR, "the chunk walk ends with IO_END or IO_ERROR");
}

// The texture class, in the host's class directory so that LoadScene can
// make textures of it.
ClassDesc2& velquinClass() {
  static ClassDesc2* const desc = [] {
    ClassDesc2* cd = GetVelquinDesc();
    ClassDirectory::Instance().Add(cd);
    return cd;
  }();
  return *desc;
}

bool isVelquin(Animatable* obj) {
  return obj->SuperClassID() == TEXMAP_CLASS_ID && obj->ClassID() == velquinClass().ClassID() &&
         dynamic_cast<Texmap*>(obj) != nullptr;
}

// Every parameter of the texture's block within the range its descriptor declares.
bool paramsInRange(Texmap& tex) {
  IParamBlock2* block = tex.GetParamBlock(0);
  if (!block || tex.GetReference(0) != block) return false;
  const ParamBlockDesc2& desc = *GetVelquinParamBlockDesc();
  for (int i = 0; i < desc.Count(); ++i) {
    const ParamDef& def = desc.GetParamDef(i);
    const int v = block->GetInt(def.ID, 0, 0);
    if (def.has_range && (v < def.range_low || v > def.range_high)) return false;
  }
  return true;
}

}  // namespace

extern "C" int VelquinChunkFuzzOne(const std::uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so ASan sees any read past its end.
  const std::vector<unsigned char> bytes(data, data + size);
  {
    MemoryLoad in(bytes.data(), bytes.size());
    walk(in, 0);
  }
  {
    MemoryLoad in(bytes.data(), bytes.size());
    MSTR text;
    while (in.OpenChunk() == IO_OK) {
      (void)in.ReadWStringChunk(text);
      in.CloseChunk();
    }
  }

  ClassDesc2& velquin = velquinClass();
  IOResult result = IO_OK;
  MSTR error;
  ReferenceTarget* root = LoadScene(bytes.data(), bytes.size(), result, &error);
  if (root) {
    require(result == IO_OK, "a loaded scene says IO_OK");
    if (isVelquin(root)) {
      require(paramsInRange(*dynamic_cast<Texmap*>(root)),
              "a loaded texture's parameters lie in their ranges");
    }
    root->DeleteThis();
  } else {
    require(result != IO_OK && error.Length() > 0, "a refused scene says an error and why");
  }

  Texmap* tex = static_cast<Texmap*>(static_cast<Animatable*>(velquin.Create(FALSE)));
  MemoryLoad in(bytes.data(), bytes.size());
  (void)tex->Load(&in);
  tex->DeleteThis();
  return 0;
}

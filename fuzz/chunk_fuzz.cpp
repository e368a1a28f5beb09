// The host's chunk reader and a texture's load on arbitrary bytes. The bytes
// are walked as a chunk tree with MemoryLoad (reads may never run past a
// chunk or the data), loaded as a scene with LoadScene (a clean error, or a
// texture whose every parameter lies in its range), and handed to a
// texture's own Load as its chunk data.
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "hostsdk/ioapi.h"
#include "support/Subject.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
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

  reltest::PrepareSubject();
  IOResult result = IO_OK;
  MSTR error;
  ReferenceTarget* root = LoadScene(bytes.data(), bytes.size(), result, &error);
  if (root) {
    require(result == IO_OK, "a loaded scene says IO_OK");
    if (reltest::IsSubject(root)) {
      require(reltest::ParamsInRange(*dynamic_cast<Texmap*>(root)),
              "a loaded texture's parameters lie in their ranges");
    }
    root->DeleteThis();
  } else {
    require(result != IO_OK && error.Length() > 0, "a refused scene says an error and why");
  }

  Texmap* tex = reltest::NewSubject();
  MemoryLoad in(bytes.data(), bytes.size());
  (void)tex->Load(&in);
  tex->DeleteThis();
  return 0;
}

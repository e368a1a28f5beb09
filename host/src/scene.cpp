// Scene files: an object graph saved from its root with each object's class
// identity, its own data and its reference table, and read back into new
// objects made by their class descriptors.
//
// Layout (chunks as in ioapi.cpp):
//   SCENE_HEADER   magic, format version, number of objects
//   SCENE_OBJECTS
//     OBJECT ...   one per object, the root first
//       OBJECT_CLASS  super class id, class id (two words)
//       OBJECT_DATA   what the object's Save wrote
//       OBJECT_REFS   count, then per reference the object's index or -1
// Unknown chunks are skipped at every level.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "hostsdk/classdesc.h"
#include "hostsdk/ioapi.h"

namespace {

constexpr USHORT SCENE_HEADER = 0x0001;
constexpr USHORT SCENE_OBJECTS = 0x0002;
constexpr USHORT OBJECT = 0x0010;
constexpr USHORT OBJECT_CLASS = 0x0011;
constexpr USHORT OBJECT_DATA = 0x0012;
constexpr USHORT OBJECT_REFS = 0x0013;

constexpr uint32_t kMagic = 0x4E535156;  // "VQSN"
constexpr uint32_t kVersion = 1;

void setError(MSTR* error, const std::wstring& text) {
  if (error) *error = text;
}

std::wstring hex(uint32_t v) {
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring s = L"0x";
  for (int shift = 28; shift >= 0; shift -= 4) s.push_back(digits[(v >> shift) & 0xF]);
  return s;
}

std::wstring classText(SClass_ID sid, const Class_ID& cid) {
  return L"(" + hex(sid) + L", " + hex(cid.PartA()) + L", " + hex(cid.PartB()) + L")";
}

void putU32(ISave& s, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  ULONG n = 0;
  s.Write(b, 4, &n);
}

bool getU32(ILoad& l, uint32_t& v) {
  unsigned char b[4];
  ULONG n = 0;
  if (l.Read(b, 4, &n) != IO_OK) return false;
  v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
      (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

// True when the graph (refs[i]: indices referenced by object i, -1 for none)
// has a loop. Iterative, so a long chain in a damaged file cannot exhaust the stack.
bool hasLoop(const std::vector<std::vector<int>>& refs) {
  enum { Unseen, Open, Done };
  std::vector<int> state(refs.size(), Unseen);
  for (size_t start = 0; start < refs.size(); ++start) {
    if (state[start] != Unseen) continue;
    std::vector<std::pair<size_t, size_t>> stack{{start, 0}};
    state[start] = Open;
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next == refs[node].size()) {
        state[node] = Done;
        stack.pop_back();
        continue;
      }
      const int to = refs[node][next++];
      if (to < 0) continue;
      if (state[static_cast<size_t>(to)] == Open) return true;
      if (state[static_cast<size_t>(to)] == Unseen) {
        state[static_cast<size_t>(to)] = Open;
        stack.emplace_back(static_cast<size_t>(to), 0);
      }
    }
  }
  return false;
}

// Holds every object made while a scene loads, so none is deleted early by
// the reference system; letting go of them at the end deletes exactly those
// that nothing else references.
class LoadGuard : public ReferenceMaker {
 public:
  explicit LoadGuard(size_t n) : objects_(n, nullptr) {}
  ~LoadGuard() override { DeleteAllRefs(); }
  int NumRefs() override { return static_cast<int>(objects_.size()); }
  RefTargetHandle GetReference(int i) override { return inRange(i) ? objects_[static_cast<size_t>(i)] : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (inRange(i)) objects_[static_cast<size_t>(i)] = t;
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_DONTCARE;
  }

 private:
  bool inRange(int i) const { return i >= 0 && static_cast<size_t>(i) < objects_.size(); }
  std::vector<ReferenceTarget*> objects_;
};

struct ObjectRecord {
  bool hasClass = false;
  SClass_ID sid = 0;
  Class_ID cid;
  std::vector<unsigned char> data;
  std::vector<int> refs;
};

// Reads the open OBJECT chunk into rec; false with a message when it is damaged.
bool readObject(MemoryLoad& in, size_t count, ObjectRecord& rec, std::wstring& why) {
  IOResult r;
  while ((r = in.OpenChunk()) == IO_OK) {
    switch (in.CurChunkID()) {
      case OBJECT_CLASS: {
        uint32_t sid = 0, a = 0, b = 0;
        if (!getU32(in, sid) || !getU32(in, a) || !getU32(in, b)) {
          why = L"class identity is cut short";
          return false;
        }
        rec.hasClass = true;
        rec.sid = sid;
        rec.cid = Class_ID(a, b);
        break;
      }
      case OBJECT_DATA: {
        rec.data.resize(in.CurChunkLength());
        ULONG got = 0;
        if (!rec.data.empty() && in.Read(rec.data.data(), static_cast<ULONG>(rec.data.size()), &got) != IO_OK) {
          why = L"data is cut short";
          return false;
        }
        break;
      }
      case OBJECT_REFS: {
        uint32_t n = 0;
        if (!getU32(in, n) || n > (in.CurChunkLength() - 4) / 4) {
          why = L"reference table is damaged";
          return false;
        }
        rec.refs.clear();
        for (uint32_t i = 0; i < n; ++i) {
          uint32_t v = 0;
          getU32(in, v);
          const int32_t index = static_cast<int32_t>(v);
          if (index < -1 || (index >= 0 && static_cast<size_t>(index) >= count)) {
            why = L"reference " + std::to_wstring(i) + L" names object " + std::to_wstring(index) +
                  L", but there are " + std::to_wstring(count);
            return false;
          }
          rec.refs.push_back(index);
        }
        break;
      }
      default:
        break;
    }
    in.CloseChunk();
  }
  if (r == IO_ERROR) {
    why = L"a chunk header is damaged";
    return false;
  }
  if (!rec.hasClass) {
    why = L"it has no class identity";
    return false;
  }
  return true;
}

// The structure of a scene file, checked before any object is made.
bool readStructure(const unsigned char* data, size_t size, std::vector<ObjectRecord>& records, std::wstring& why) {
  MemoryLoad in(data, size);
  bool haveHeader = false, haveObjects = false;
  uint32_t count = 0;
  IOResult r;
  while ((r = in.OpenChunk()) == IO_OK) {
    const USHORT id = in.CurChunkID();
    if (id == SCENE_HEADER && !haveHeader) {
      uint32_t magic = 0, version = 0;
      if (!getU32(in, magic) || !getU32(in, version) || !getU32(in, count) || magic != kMagic) {
        why = L"not a scene file";
        return false;
      }
      if (version != kVersion) {
        why = L"scene format version " + std::to_wstring(version) + L" is not supported (this host reads version " +
              std::to_wstring(kVersion) + L")";
        return false;
      }
      // Every object takes at least one chunk header, so the count cannot exceed that.
      if (count == 0 || count > size / 6) {
        why = L"the object count " + std::to_wstring(count) + L" does not fit the file";
        return false;
      }
      haveHeader = true;
    } else if (id == SCENE_OBJECTS && haveHeader && !haveObjects) {
      haveObjects = true;
      IOResult o;
      while ((o = in.OpenChunk()) == IO_OK) {
        if (in.CurChunkID() == OBJECT) {
          if (records.size() == count) {
            why = L"more objects than the header announces";
            return false;
          }
          records.emplace_back();
          std::wstring detail;
          if (!readObject(in, count, records.back(), detail)) {
            why = L"object " + std::to_wstring(records.size() - 1) + L": " + detail;
            return false;
          }
        }
        in.CloseChunk();
      }
      if (o == IO_ERROR) {
        why = L"a chunk header in the object list is damaged";
        return false;
      }
    }
    in.CloseChunk();
  }
  if (r == IO_ERROR) {
    why = L"a chunk header is damaged";
    return false;
  }
  if (!haveHeader || !haveObjects) {
    why = L"not a scene file";
    return false;
  }
  if (records.size() != count) {
    why = L"the header announces " + std::to_wstring(count) + L" objects, the file holds " +
          std::to_wstring(records.size());
    return false;
  }
  std::vector<std::vector<int>> graph;
  graph.reserve(records.size());
  for (const ObjectRecord& rec : records) graph.push_back(rec.refs);
  if (hasLoop(graph)) {
    why = L"the references form a loop";
    return false;
  }
  // Every object must hang from the root.
  std::vector<bool> reached(records.size(), false);
  std::vector<size_t> todo{0};
  reached[0] = true;
  while (!todo.empty()) {
    const size_t i = todo.back();
    todo.pop_back();
    for (int to : records[i].refs) {
      if (to >= 0 && !reached[static_cast<size_t>(to)]) {
        reached[static_cast<size_t>(to)] = true;
        todo.push_back(static_cast<size_t>(to));
      }
    }
  }
  const auto lost = std::find(reached.begin(), reached.end(), false);
  if (lost != reached.end()) {
    why = L"object " + std::to_wstring(lost - reached.begin()) + L" is not reached from the root";
    return false;
  }
  return true;
}

ReferenceTarget* buildScene(std::vector<ObjectRecord>& records, std::wstring& why) {
  const size_t n = records.size();
  std::vector<ClassDesc*> classes(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    classes[i] = ClassDirectory::Instance().Find(records[i].sid, records[i].cid);
    if (!classes[i]) {
      why = L"object " + std::to_wstring(i) + L": unknown class " + classText(records[i].sid, records[i].cid);
      return nullptr;
    }
  }

  LoadGuard guard(n);
  std::vector<ReferenceTarget*> objects(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    // A descriptor's Create hands out its object as an untyped pointer to
    // the object's first base, which for every host object is Animatable.
    auto* made = static_cast<Animatable*>(classes[i]->Create(TRUE));
    if (!made) {
      why = L"object " + std::to_wstring(i) + L": class " + classText(records[i].sid, records[i].cid) +
            L" could not create an object";
      return nullptr;
    }
    objects[i] = dynamic_cast<ReferenceTarget*>(made);
    if (!objects[i]) {
      made->DeleteThis();
      why = L"object " + std::to_wstring(i) + L": class " + classText(records[i].sid, records[i].cid) +
            L" does not make reference targets";
      return nullptr;
    }
    guard.ReplaceReference(static_cast<int>(i), objects[i], FALSE);
  }

  for (size_t i = 0; i < n; ++i) {
    MemoryLoad in(records[i].data.data(), records[i].data.size());
    if (objects[i]->Load(&in) != IO_OK) {
      why = L"object " + std::to_wstring(i) + L": its data could not be read";
      return nullptr;
    }
  }

  for (size_t i = 0; i < n; ++i) {
    const std::vector<int>& refs = records[i].refs;
    for (size_t r = 0; r < refs.size(); ++r) {
      // A null reference keeps what the new object made for itself.
      if (refs[r] < 0) continue;
      const int slot = objects[i]->RemapRefOnLoad(static_cast<int>(r));
      if (slot < 0) continue;
      // A slot the new object has filled itself takes only a target of the
      // same super class: a damaged table could otherwise hand an object,
      // say, a texture where it keeps its parameter block, which it would
      // then use as one.
      ReferenceTarget* const target = objects[static_cast<size_t>(refs[r])];
      ReferenceTarget* const made = objects[i]->GetReference(slot);
      if (made && made->SuperClassID() != target->SuperClassID()) {
        why = L"object " + std::to_wstring(i) + L": reference " + std::to_wstring(r) + L" names object " +
              std::to_wstring(refs[r]) + L" of super class " + hex(target->SuperClassID()) +
              L" where the object keeps one of " + hex(made->SuperClassID());
        return nullptr;
      }
      if (objects[i]->ReplaceReference(slot, target, TRUE) != REF_SUCCEED) {
        why = L"object " + std::to_wstring(i) + L": reference " + std::to_wstring(r) +
              L" cannot be restored (the object has " + std::to_wstring(objects[i]->NumRefs()) + L")";
        return nullptr;
      }
    }
  }

  // Success: only the root is left without dependents once the guard lets go.
  ReferenceTarget* root = objects[0];
  for (size_t i = 0; i < n; ++i) guard.ReplaceReference(static_cast<int>(i), nullptr, FALSE);
  // An object whose owner declined its reference (RemapRefOnLoad) is owned
  // by nobody. Such objects are gathered first: deleting one may delete what
  // it references, but never another object that had no dependents.
  std::vector<ReferenceTarget*> unowned;
  for (size_t i = 1; i < n; ++i) {
    if (objects[i]->NumDependents() == 0) unowned.push_back(objects[i]);
  }
  for (ReferenceTarget* obj : unowned) obj->DeleteThis();
  return root;
}

}  // namespace

IOResult SaveScene(ReferenceTarget* root, std::vector<unsigned char>& bytes, MSTR* error) {
  bytes.clear();
  if (!root) {
    setError(error, L"There is no object to save");
    return IO_ERROR;
  }
  try {
    // Number the objects in the order they are found, the root first.
    std::vector<ReferenceTarget*> objects{root};
    std::map<ReferenceTarget*, int> index{{root, 0}};
    std::vector<std::vector<int>> refs;
    for (size_t i = 0; i < objects.size(); ++i) {
      ReferenceTarget* obj = objects[i];
      std::vector<int> table;
      const int nrefs = obj->NumRefs();
      for (int r = 0; r < nrefs; ++r) {
        ReferenceTarget* t = obj->GetReference(r);
        if (!t) {
          table.push_back(-1);
          continue;
        }
        auto found = index.find(t);
        if (found == index.end()) {
          found = index.emplace(t, static_cast<int>(objects.size())).first;
          objects.push_back(t);
        }
        table.push_back(found->second);
      }
      refs.push_back(std::move(table));
    }
    if (hasLoop(refs)) {
      setError(error, L"The objects reference each other in a loop and cannot be saved");
      return IO_ERROR;
    }

    MemorySave out;
    out.BeginChunk(SCENE_HEADER);
    putU32(out, kMagic);
    putU32(out, kVersion);
    putU32(out, static_cast<uint32_t>(objects.size()));
    out.EndChunk();
    out.BeginChunk(SCENE_OBJECTS);
    for (size_t i = 0; i < objects.size(); ++i) {
      ReferenceTarget* obj = objects[i];
      const Class_ID cid = obj->ClassID();
      const SClass_ID sid = obj->SuperClassID();
      MemorySave data;
      if (obj->Save(&data) != IO_OK) {
        setError(error, L"Object " + std::to_wstring(i) + L" of class " + classText(sid, cid) +
                            L" could not save its data");
        return IO_ERROR;
      }
      // Chunks the object left open end with its data.
      while (data.OpenChunks() > 0) data.EndChunk();

      out.BeginChunk(OBJECT);
      out.BeginChunk(OBJECT_CLASS);
      putU32(out, sid);
      putU32(out, cid.PartA());
      putU32(out, cid.PartB());
      out.EndChunk();
      out.BeginChunk(OBJECT_DATA);
      ULONG n = 0;
      out.Write(data.Bytes().data(), static_cast<ULONG>(data.Bytes().size()), &n);
      out.EndChunk();
      out.BeginChunk(OBJECT_REFS);
      putU32(out, static_cast<uint32_t>(refs[i].size()));
      for (int r : refs[i]) putU32(out, static_cast<uint32_t>(r));
      out.EndChunk();
      out.EndChunk();
    }
    out.EndChunk();
    bytes = out.Bytes();
    return IO_OK;
  } catch (const std::exception& e) {
    bytes.clear();
    std::wstring what;
    for (const char* p = e.what(); *p; ++p) what.push_back(static_cast<unsigned char>(*p));
    setError(error, L"Saving failed: " + what);
    return IO_ERROR;
  }
}

ReferenceTarget* LoadScene(const unsigned char* data, size_t size, IOResult& result, MSTR* error) {
  result = IO_ERROR;
  if (!data || size == 0) {
    setError(error, L"The scene data is empty");
    return nullptr;
  }
  std::wstring why;
  try {
    std::vector<ObjectRecord> records;
    if (!readStructure(data, size, records, why)) {
      setError(error, L"Damaged scene: " + why);
      return nullptr;
    }
    ReferenceTarget* root = buildScene(records, why);
    if (!root) {
      setError(error, L"The scene cannot be loaded: " + why);
      return nullptr;
    }
    result = IO_OK;
    return root;
  } catch (const std::exception& e) {
    std::wstring what;
    for (const char* p = e.what(); *p; ++p) what.push_back(static_cast<unsigned char>(*p));
    setError(error, L"The scene cannot be loaded: " + what);
    return nullptr;
  }
}

IOResult SaveSceneFile(const MCHAR* path, ReferenceTarget* root, MSTR* error) {
  std::vector<unsigned char> bytes;
  const IOResult r = SaveScene(root, bytes, error);
  return r == IO_OK ? WriteFileBytes(path, bytes, error) : r;
}

ReferenceTarget* LoadSceneFile(const MCHAR* path, IOResult& result, MSTR* error, uint64_t maxBytes) {
  std::vector<unsigned char> bytes;
  result = ReadFileBytes(path, bytes, error, maxBytes);
  return result == IO_OK ? LoadScene(bytes.data(), bytes.size(), result, error) : nullptr;
}

// Scene files: an object graph saved with its class identities, data and references.
#include "hostsdk/ioapi.h"

IOResult SaveScene(ReferenceTarget* root, std::vector<unsigned char>& bytes, MSTR* error) {
  (void)root;
  bytes.clear();
  if (error) *error = L"Scene saving is not available yet";
  return IO_ERROR;
}

ReferenceTarget* LoadScene(const unsigned char* data, size_t size, IOResult& result, MSTR* error) {
  (void)data;
  (void)size;
  result = IO_ERROR;
  if (error) *error = L"Scene loading is not available yet";
  return nullptr;
}

IOResult SaveSceneFile(const MCHAR* path, ReferenceTarget* root, MSTR* error) {
  std::vector<unsigned char> bytes;
  const IOResult r = SaveScene(root, bytes, error);
  return r == IO_OK ? WriteFileBytes(path, bytes, error) : r;
}

ReferenceTarget* LoadSceneFile(const MCHAR* path, IOResult& result, MSTR* error) {
  std::vector<unsigned char> bytes;
  result = ReadFileBytes(path, bytes, error);
  return result == IO_OK ? LoadScene(bytes.data(), bytes.size(), result, error) : nullptr;
}

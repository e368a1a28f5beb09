// Whole-file writing through an exclusive temporary and a rename, and
// bounded reading, on the platform calls of files_system.h.
#include "hostsdk/files.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "files_system.h"

using namespace hostfiles;

namespace {

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

void setError(MSTR* error, const std::wstring& text) {
  if (error) *error = text;
}

// A name of a few characters that no earlier call of this process gave and
// that other processes are unlikely to give; creation is exclusive anyway,
// so a clash only costs another try.
std::wstring uniqueName() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= hostfiles::processId() << 32;
  x += 0x9e3779b97f4a7c15ull * (counter.fetch_add(1) + 1);
  // splitmix64's finaliser spreads every input bit over the name.
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  x ^= x >> 31;
  wchar_t name[16];
  const wchar_t* digits = L"0123456789abcdef";
  name[0] = L'~';
  name[1] = L'v';
  name[2] = L'q';
  for (int i = 0; i < 8; ++i) name[3 + i] = digits[(x >> (4 * i)) & 0xF];
  std::wcscpy(name + 11, L".tmp");
  return name;
}

// The folder part of a path, with its separator ("" for a bare name).
std::wstring folderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(hostfiles::kSeparators);
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

constexpr int kNameTries = 64;

}  // namespace

std::wstring ErrnoText(int code) {
  const char* text = std::strerror(code);
  std::wstring out;
  for (const char* p = text; p && *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out.empty() ? L"error " + std::to_wstring(code) : out;
}

bool CanCreateFileBeside(const MCHAR* path, MSTR* error) {
  const std::wstring target(path ? path : L"");
  const std::wstring folder = folderOf(target);
  const std::wstring shown = folder.empty() ? std::wstring(L".") : folder;
  Reason why = kExists;
  for (int i = 0; i < kNameTries && why == kExists; ++i) {
    const std::wstring temp = folder + uniqueName();
    const File file = createNew(temp, std::wstring(), why);
    if (file == kNoFile) continue;
    Reason ignored = 0;
    closeFile(file, ignored);
    removeFile(temp);
    return true;
  }
  setError(error, L"no file can be created in the folder " + quoted(shown) + L": " + reasonText(why, quoted(shown)));
  return false;
}

bool WriteFileAtomically(const MCHAR* path, const void* data, size_t size, MSTR* error) {
  if (!path || !*path) {
    setError(error, L"No file name given");
    return false;
  }
  const std::wstring target(path);
  if (isFolder(target)) {
    setError(error, L"Cannot write " + quoted(target) + L": it is a folder");
    return false;
  }
  std::wstring temp;
  File file = kNoFile;
  Reason why = kExists;
  for (int i = 0; i < kNameTries && file == kNoFile && why == kExists; ++i) {
    temp = folderOf(target) + uniqueName();
    file = createNew(temp, target, why);
  }
  if (file == kNoFile) {
    setError(error, L"Cannot write " + quoted(target) + L": cannot create a temporary file beside it: " +
                        reasonText(why, quoted(temp)));
    return false;
  }
  const unsigned char* p = static_cast<const unsigned char*>(data);
  bool ok = true;
  for (size_t left = size; ok && left > 0;) {
    const size_t n = writeSome(file, p, left, why);
    ok = n > 0;
    p += n;
    left -= n;
  }
  ok = ok && flush(file, why);
  // The reason of the first failure is the one reported.
  Reason closeWhy = 0;
  if (!closeFile(file, closeWhy) && ok) {
    ok = false;
    why = closeWhy;
  }
  if (!ok) {
    removeFile(temp);
    setError(error, L"Cannot write " + quoted(target) + L": " + reasonText(why, quoted(target)));
    return false;
  }
  if (!replaceFile(temp, target, why)) {
    removeFile(temp);
    setError(error, L"Cannot replace " + quoted(target) + L": " + reasonText(why, quoted(target)));
    return false;
  }
  return true;
}

bool ReadFileBounded(const MCHAR* path, uint64_t maxBytes, std::vector<unsigned char>& bytes, MSTR* error) {
  bytes.clear();
  if (!path || !*path) {
    setError(error, L"No file name given");
    return false;
  }
  const std::wstring name(path);
  if (isFolder(name)) {
    setError(error, L"Cannot read " + quoted(name) + L": it is a folder");
    return false;
  }
  Reason why = 0;
  const File file = openRead(name, why);
  if (file == kNoFile) {
    setError(error, L"Cannot open " + quoted(name) + L": " + reasonText(why, quoted(name)));
    return false;
  }
  unsigned char buf[65536];
  bool ok = true, tooLarge = false;
  for (;;) {
    size_t got = 0;
    ok = readSome(file, buf, sizeof buf, got, why);
    if (!ok || got == 0) break;
    if (bytes.size() + got > maxBytes) {
      tooLarge = true;
      break;
    }
    bytes.insert(bytes.end(), buf, buf + got);
  }
  Reason ignored = 0;
  closeFile(file, ignored);
  if (tooLarge) {
    bytes.clear();
    setError(error, L"Cannot read " + quoted(name) + L": it is larger than the limit of " + std::to_wstring(maxBytes) +
                        L" bytes");
    return false;
  }
  if (!ok) {
    bytes.clear();
    setError(error, L"Cannot read " + quoted(name) + L": " + reasonText(why, quoted(name)));
    return false;
  }
  return true;
}

#include "app/Paths.h"

#include <windows.h>
#include <shellapi.h>

#include "app/AppError.h"
#include "hostsdk/files.h"

namespace velquin::preview {

std::vector<std::string> Utf8Arguments() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide && i < count; ++i) args.push_back(NativePath(wide[i]));
  if (wide) LocalFree(wide);
  return args;
}

namespace {

// What makes two names the same file: the volume and file index of an
// existing file, else the full path, case-folded as the file system
// compares names.
struct Identity {
  bool exists = false;
  DWORD volume = 0, indexHigh = 0, indexLow = 0;
  std::wstring fullPath;

  bool operator==(const Identity& o) const {
    if (exists && o.exists) return volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow;
    return fullPath == o.fullPath;
  }
};

Identity IdentityOf(const std::string& path) {
  Identity id;
  const std::wstring wide = WidePath(path);
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n > 0) {
    id.fullPath.assign(n, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), n, id.fullPath.data(), nullptr);
    id.fullPath.resize(got < n ? got : 0);
  }
  if (id.fullPath.empty()) id.fullPath = wide;
  CharLowerBuffW(id.fullPath.data(), static_cast<DWORD>(id.fullPath.size()));
  // No access asked: only the identity is read; folders need backup semantics.
  HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
      id.exists = true;
      id.volume = info.dwVolumeSerialNumber;
      id.indexHigh = info.nFileIndexHigh;
      id.indexLow = info.nFileIndexLow;
    }
    CloseHandle(file);
  }
  return id;
}

}  // namespace

void RefuseSameFiles(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs) {
  std::vector<std::pair<const NamedPath*, Identity>> seen;
  for (const NamedPath& in : inputs) {
    if (!in.path.empty()) seen.emplace_back(&in, IdentityOf(in.path));
  }
  for (const NamedPath& out : outputs) {
    if (out.path.empty()) continue;
    const Identity id = IdentityOf(out.path);
    for (const auto& [other, otherId] : seen) {
      if (id == otherId) {
        throw AppError(kExitUsage, out.option + " " + out.path + " is the same file as " + other->option + " " + other->path +
                                       "; choose another output file");
      }
    }
    seen.emplace_back(&out, id);
  }
}

void CheckOutputFolder(const NamedPath& output, const std::string& verb) {
  const std::wstring wide = WidePath(output.path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw AppError(kExitOutput, verb + " " + output.path + ": it is a folder");
  }
  MSTR error;
  if (!CanCreateFileBeside(wide.c_str(), &error)) {
    throw AppError(kExitOutput, verb + " " + output.path + ": " + NativePath(error.data()));
  }
}

}  // namespace velquin::preview

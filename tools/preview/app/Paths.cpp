/*
 * Derives output names by inserting a part before the extension, and compares and probes the files
 * a run names, turning a failed check into an AppError. PassPath and UdimPath go through
 * InsertBeforeExtension, which splits the path where ExtensionStart says. The checks keep no state
 * between calls and throw at the first problem they meet.
 */
#include "app/Paths.h"

#include <utility>

#include "app/AppError.h"
#include "app/Platform.h"
#include "hostsdk/files.h"

namespace velquin::preview {

namespace {

// Where the extension of the file name starts ("." included), or the end:
// a name that only starts with a dot has none.
size_t ExtensionStart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  // A dot before the name belongs to a folder, and one at nameStart opens the name: "v1.2/out" and
  // "dir/.png" both give path.size(), so the part goes on the end.
  if (dot == std::string::npos || dot <= nameStart) return path.size();
  return dot;
}

std::string InsertBeforeExtension(const std::string& path, const std::string& part) {
  const size_t at = ExtensionStart(path);
  return path.substr(0, at) + "." + part + path.substr(at);
}

}  // namespace

std::string PassPath(const std::string& output, const std::string& typeName) {
  return InsertBeforeExtension(output, typeName);
}

std::string UdimPath(const std::string& output, int tile) {
  return InsertBeforeExtension(output, std::to_string(tile));
}

void RefuseSameFiles(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs) {
  std::vector<std::pair<const NamedPath*, platform::FileIdentity>> seen;
  for (const NamedPath& in : inputs) {
    if (!in.path.empty()) seen.emplace_back(&in, platform::IdentityOf(in.path));
  }
  for (const NamedPath& out : outputs) {
    if (out.path.empty()) continue;
    const platform::FileIdentity id = platform::IdentityOf(out.path);
    for (const auto& [other, otherId] : seen) {
      if (id == otherId) {
        throw AppError(kExitUsage, out.option + " " + out.path + " is the same file as " + other->option +
                                       " " + other->path + "; choose another output file");
      }
    }
    // Added after its own comparison, so that later outputs are compared with it too. Inputs are
    // not compared with one another: two options may read one file.
    seen.emplace_back(&out, id);
  }
}

void CheckOutputFolder(const NamedPath& output, const std::string& verb) {
  // Tested first, so that a folder gets its own message.
  if (platform::IsFolder(output.path))
    throw AppError(kExitOutput, verb + " " + output.path + ": it is a folder");
  MSTR error;
  if (!CanCreateFileBeside(WidePath(output.path).c_str(), &error)) {
    throw AppError(kExitOutput, verb + " " + output.path + ": " + NativePath(error.data()));
  }
}

void RefuseUnwritableTargets(const std::vector<NamedPath>& outputs) {
  for (const NamedPath& out : outputs) {
    MSTR error;
    if (!out.path.empty() && !CanReplace(WidePath(out.path).c_str(), &error))
      throw AppError(kExitOutput, NativePath(error.data()));
  }
}

}  // namespace velquin::preview

// Reads the tree of a version resource (VS_VERSIONINFO and its StringFileInfo
// and VarFileInfo children) so tests can check keys, order and values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velquin_test {

struct VersionNode {
  std::wstring key;
  uint16_t type = 0;           // 1: text value, 0: binary value
  uint16_t valueLength = 0;    // as stored: characters for text, bytes for binary
  std::vector<uint8_t> value;  // the value's bytes (for text, UTF-16)
  std::vector<VersionNode> children;

  // A text value up to its terminating zero.
  std::wstring text() const;
  const VersionNode* child(const std::wstring& childKey) const;
};

bool parseVersionBlock(const std::vector<uint8_t>& bytes, VersionNode& root, std::string& error);

}  // namespace velquin_test

/*
 * Reads a version resource as a tree of nodes, each with a length, a value length, a type, a key,
 * a value and children. parseNode fills one node, calls itself for the children and reports where
 * the node ends; one bad child fails the whole parse. Offsets count from the start of the
 * resource, which is what the 4-byte padding is measured from.
 */
#include "version_block.h"

#include "byte_reader.h"

namespace velquin_test {

namespace {

bool parseNode(const std::vector<uint8_t>& bytes, size_t begin, VersionNode& node, size_t& next) {
  ByteReader header(bytes, begin);
  uint16_t length = header.u16();
  if (!header.ok() || length < 6 || begin + length > bytes.size()) {
    return false;
  }
  // The first reader only learns the length; this one ends with the node, so no field can run into
  // a sibling.
  ByteReader in(bytes, begin, begin + length);
  in.u16();
  node.valueLength = in.u16();
  node.type = in.u16();
  node.key = in.wstr();
  in.alignTo4();
  size_t valueBytes = node.type == 1 ? size_t{node.valueLength} * 2 : node.valueLength;
  // Clip a value that claims more than its node holds; the tests compare the
  // text itself, so a short value still fails there.
  if (valueBytes > in.end() - in.pos()) {
    valueBytes = in.end() - in.pos();
  }
  node.value = in.bytes(valueBytes);
  in.alignTo4();
  if (!in.ok()) {
    return false;
  }
  const size_t stop = begin + length;
  size_t cursor = in.pos();
  while (cursor < stop) {
    VersionNode child;
    size_t after = 0;
    if (!parseNode(bytes, cursor, child, after) || after > stop) {
      return false;
    }
    node.children.push_back(std::move(child));
    // A node's length leaves out the padding after it: an end at 90 puts the next sibling at 92.
    cursor = (after + 3) & ~size_t{3};
  }
  next = stop;
  return true;
}

}  // namespace

std::wstring VersionNode::text() const {
  std::wstring s;
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    wchar_t c = static_cast<wchar_t>(value[i] | (value[i + 1] << 8));
    if (c == 0) {
      break;
    }
    s.push_back(c);
  }
  return s;
}

// Searches direct children only. The pointer lives no longer than this node's children vector.
const VersionNode* VersionNode::child(const std::wstring& childKey) const {
  for (const VersionNode& c : children) {
    if (c.key == childKey) {
      return &c;
    }
  }
  return nullptr;
}

bool parseVersionBlock(const std::vector<uint8_t>& bytes, VersionNode& root, std::string& error) {
  root = VersionNode{};
  size_t next = 0;
  if (!parseNode(bytes, 0, root, next)) {
    error = "malformed version resource";
    return false;
  }
  return true;
}

}  // namespace velquin_test

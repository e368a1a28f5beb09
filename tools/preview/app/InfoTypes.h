// The information types (and other enumerations) the texture publishes, by
// name and code, and the pass lists chosen from them.
#pragma once

#include <string>
#include <vector>

namespace velquin::preview {

// An item of an enumeration the texture publishes.
struct EnumItem {
  std::string name;
  int code = 0;
};

// The code of the enumeration item called `name`, or -1.
int CodeOf(const std::vector<EnumItem>& items, const std::string& name);
// The name of the enumeration item with `code`, or the number as text.
std::string NameOf(const std::vector<EnumItem>& items, int code);
// The names of `codes`, joined by the separator.
std::string JoinNames(const std::vector<EnumItem>& items, const std::vector<int>& codes,
                      const char* separator);

// The codes of a comma list of the information types the texture publishes
// (`infoTypes`, "all" for every one), names compared without case, each
// once in the order first given; throws AppError (usage) for an unknown
// name or an empty list.
std::vector<int> ParsePassList(const std::string& text, const std::vector<EnumItem>& infoTypes);

// Every code, in the published order.
std::vector<int> AllCodes(const std::vector<EnumItem>& items);

}  // namespace velquin::preview

/*
 * Looks up enumeration items by name or code and turns a comma list into the codes of the passes
 * to run. The items are passed in by the caller, so no list of types is fixed here.
 */
#include "app/InfoTypes.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "app/AppError.h"

namespace velquin::preview {

namespace {

// tolower is undefined for negative values, hence the unsigned char for bytes above 127.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

int CodeOf(const std::vector<EnumItem>& items, const std::string& name) {
  for (const EnumItem& item : items) {
    if (item.name == name) return item.code;
  }
  // Callers can tell -1 from a real item only while published codes are not negative.
  return -1;
}

std::string NameOf(const std::vector<EnumItem>& items, int code) {
  for (const EnumItem& item : items) {
    if (item.code == code) return item.name;
  }
  return std::to_string(code);
}

std::string JoinNames(const std::vector<EnumItem>& items, const std::vector<int>& codes,
                      const char* separator) {
  std::string out;
  for (int c : codes) out += (out.empty() ? "" : separator) + NameOf(items, c);
  return out;
}

std::vector<int> AllCodes(const std::vector<EnumItem>& items) {
  std::vector<int> codes;
  for (const EnumItem& item : items) codes.push_back(item.code);
  return codes;
}

std::vector<int> ParsePassList(const std::string& text, const std::vector<EnumItem>& infoTypes) {
  const std::vector<int> every = AllCodes(infoTypes);
  std::vector<int> types;
  std::stringstream list(text);
  std::string item;
  bool any = false;
  while (std::getline(list, item, ',')) {
    // An empty text yields no item at all and is reported below; an empty item between two commas
    // fails as an unknown name.
    any = true;
    if (Lower(item) == "all") {
      types.insert(types.end(), every.begin(), every.end());
      continue;
    }
    int found = -1;
    for (const EnumItem& known : infoTypes) {
      if (Lower(item) == Lower(known.name)) found = known.code;
    }
    if (found < 0) {
      throw AppError(kExitUsage, "--passes: unknown information type '" + item +
                                     "' (use all or a comma list of " + JoinNames(infoTypes, every, ", ") +
                                     ")");
    }
    types.push_back(found);
  }
  if (!any) throw AppError(kExitUsage, "--passes: name at least one information type, or all");
  // Keeps the first occurrence of each code. If the published codes are 0, 1, 2, a list naming 2
  // and then all expands to 2, 0, 1, 2 and ends as 2, 0, 1.
  std::vector<int> unique;
  for (int t : types) {
    if (std::find(unique.begin(), unique.end(), t) == unique.end()) unique.push_back(t);
  }
  return unique;
}

}  // namespace velquin::preview

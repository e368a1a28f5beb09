// What a run did, as --json prints it: one JSON document on stdout with the
// mode's own fields, the files written, the time of each stage, the
// warnings given and the settings the run used. The text is written here,
// not by a library, so that numbers keep the digits the summary prints.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velquin::preview {

// A JSON member: its name and its value as JSON text.
using JsonField = std::pair<std::string, std::string>;

std::string JsonString(const std::string& text);
// A float with the digits that give it back exactly; null when not finite.
std::string JsonNumber(double value, int digits = 9);
std::string JsonArray(const std::vector<std::string>& values);  // values as JSON text
std::string JsonStrings(const std::vector<std::string>& texts);
std::string JsonObject(const std::vector<JsonField>& fields);

struct RunReport {
  std::string mode;                 // "render", "passes", "pick", "bake", "list-channels", "layer-sheet"
  std::vector<JsonField> fields;    // the mode's own, first in the document
  std::vector<std::string> outputs; // the files written, in the order written
  std::vector<std::pair<std::string, double>> timings;  // stage and seconds: "load", "render", "write" ...
  std::vector<JsonField> settings;  // the texture's settings by script name, and the image's

  void Time(const std::string& stage, double seconds) { timings.emplace_back(stage, seconds); }
};

// The document, with the warnings given during the run; ends in a newline.
std::string JsonDocument(const RunReport& report, const std::vector<std::string>& warnings);

}  // namespace velquin::preview

/*
 * Builds JSON by joining strings, with no tree in between. JsonArray and JsonObject insert values
 * as they stand and only JsonString escapes, so a nested value must already be JSON text.
 * JsonDocument puts the mode's own fields first and appends the common ones; repeated names are
 * not merged.
 */
#include "app/Report.h"

#include <cmath>
#include <cstdio>

namespace velquin::preview {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and be escaped
  // as control characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value, int digits) {
  // JSON has no text for infinity or NaN.
  if (!std::isfinite(value)) return "null";
  char buffer[40];
  // Counts significant digits, not decimals: with 9, the float 0.1 prints as 0.100000001.
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  return buffer;
}

std::string JsonArray(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
  return out + "]";
}

std::string JsonStrings(const std::vector<std::string>& texts) {
  std::vector<std::string> values;
  for (const std::string& t : texts) values.push_back(JsonString(t));
  return JsonArray(values);
}

std::string JsonObject(const std::vector<JsonField>& fields) {
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i)
    out += (i ? ", " : "") + JsonString(fields[i].first) + ": " + fields[i].second;
  return out + "}";
}

std::string JsonDocument(const RunReport& report, const std::vector<std::string>& warnings) {
  std::vector<JsonField> fields = report.fields;
  fields.emplace_back("mode", JsonString(report.mode));
  fields.emplace_back("outputs", JsonStrings(report.outputs));
  // Seconds are rounded to the millisecond before printing: 1.23456 becomes 1.235.
  std::vector<JsonField> timings;
  // Milliseconds are what the summary shows.
  for (const auto& [stage, seconds] : report.timings) timings.emplace_back(stage, JsonNumber(std::round(seconds * 1e3) / 1e3, 6));
  fields.emplace_back("timings", JsonObject(timings));
  fields.emplace_back("warnings", JsonStrings(warnings));
  fields.emplace_back("settings", JsonObject(report.settings));
  return JsonObject(fields) + "\n";
}

}  // namespace velquin::preview

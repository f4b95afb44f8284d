#include "bench/trace.h"

#include <cmath>
#include <cstdio>

#include "bench/report.h"

namespace bench {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  if (std::isnan(value)) return "\"nan\"";
  if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
  if (value == 0) return "0";  // no negative zero
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string TraceLine(const TraceUpdate& update, const std::vector<const GaugeInstance*>& gauges) {
  // Empty lists are left out to keep the trace short; a missing list means "none".
  const auto list = [](const char* name, const std::vector<std::string>& items) {
    if (items.empty()) return std::string();
    std::string text = std::string(",\"") + name + "\":[";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
    return text + "]";
  };
  std::vector<std::string> clicks, keys, started, stopped;
  for (const TraceClick& click : update.clicks) {
    clicks.push_back("{\"x\":" + std::to_string(click.x) + ",\"y\":" + std::to_string(click.y) +
                     ",\"gauge\":" + JsonString(click.gauge) +
                     ",\"area\":" + std::to_string(click.area) + "}");
  }
  for (const KeyEvent& key : update.keys) keys.push_back(JsonString(Hex(key.event)));
  for (const TraceClip& clip : update.clips) {
    if (clip.started) {
      started.push_back(JsonString(clip.clip));
    } else {
      stopped.push_back(JsonString(clip.cut_off ? clip.clip + " (cut off)" : clip.clip));
    }
  }
  std::string line = "{\"update\":" + std::to_string(update.update) +
                     ",\"t\":" + JsonNumber(update.time) + ",\"phase\":" + JsonString(update.phase) +
                     list("clicks", clicks) + list("keys", keys) +
                     list("clips_started", started) + list("clips_stopped", stopped);
  line += ",\"gauges\":{";
  for (size_t g = 0; g < gauges.size(); ++g) {
    const GaugeInstance& gauge = *gauges[g];
    std::vector<std::string> needles, icons, strings;
    for (const ElementState& element : gauge.elements()) {
      switch (element.kind()) {
        case kNeedle:
          needles.push_back(JsonNumber(element.value));
          break;
        case kIcon:
          icons.push_back("{\"state\":" + std::to_string(element.state) +
                          ",\"hidden\":" + (element.hidden() ? "true" : "false") + "}");
          break;
        case kString:
          strings.push_back(JsonString(element.text()));
          break;
        default:
          break;
      }
    }
    std::string body = list("needles", needles) + list("icons", icons) + list("strings", strings);
    if (!body.empty()) body.erase(0, 1);  // the leading comma
    line += (g ? "," : "") + JsonString(gauge.name()) + ":{" + body + "}";
  }
  return line + "}}";
}

std::string JsonPathAt(std::string_view line, size_t position) {
  // Each open container: its path so far, whether it is an array, and its element index.
  struct Level {
    std::string path;
    bool array;
    int index;
  };
  std::vector<Level> stack;
  std::string key;
  std::string current;
  for (size_t i = 0; i < line.size() && i <= position; ++i) {
    const char c = line[i];
    if (c == '"') {
      const size_t start = i + 1;
      size_t end = start;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      if (end >= line.size()) break;
      const bool is_key = end + 1 < line.size() && line[end + 1] == ':' && !stack.empty() &&
                          !stack.back().array;
      if (is_key) {
        key = std::string(line.substr(start, end - start));
        current = stack.back().path + (stack.back().path.empty() ? "" : ".") + key;
      }
      if (position <= end) return current;
      i = end;
    } else if (c == '{' || c == '[') {
      stack.push_back({current, c == '[', 0});
      if (c == '[') current = stack.back().path + "[0]";
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) stack.pop_back();
      current = stack.empty() ? "" : stack.back().path;
    } else if (c == ',' && !stack.empty()) {
      if (stack.back().array) {
        current = stack.back().path + "[" + std::to_string(++stack.back().index) + "]";
      } else {
        current = stack.back().path;
      }
    }
  }
  return current;
}

namespace {

// The JSON value around byte `position`: a string, number or literal, or the rest of a
// container up to a small length.
std::string ValueAt(std::string_view line, size_t position) {
  if (position >= line.size()) return "(end of line)";
  size_t start = position;
  // Step back to the value's start: after ':', ',' or '['.
  while (start > 0 && line[start - 1] != ':' && line[start - 1] != ',' && line[start - 1] != '[') {
    --start;
  }
  size_t end = start;
  if (line[start] == '"') {
    ++end;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    ++end;
  } else {
    while (end < line.size() && line[end] != ',' && line[end] != '}' && line[end] != ']') ++end;
  }
  constexpr size_t kLongest = 60;
  std::string value(line.substr(start, std::min(end, line.size()) - start));
  if (value.size() > kLongest) value = value.substr(0, kLongest) + "...";
  return value.empty() ? "(nothing)" : value;
}

std::string UpdateOf(std::string_view line) {
  const size_t at = line.find("\"t\":");
  if (at == std::string_view::npos) return "";
  const size_t end = line.find(',', at);
  return " (t = " + std::string(line.substr(at + 4, end - at - 4)) + " s)";
}

}  // namespace

std::string FirstTraceDifference(const std::vector<std::string>& reference,
                                 const std::vector<std::string>& actual) {
  const size_t common = std::min(reference.size(), actual.size());
  for (size_t i = 0; i < common; ++i) {
    const std::string& expected = reference[i];
    const std::string& got = actual[i];
    if (expected == got) continue;
    size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
    const std::string path = JsonPathAt(expected, at);
    return "trace line " + std::to_string(i + 1) + UpdateOf(expected) + ", field " +
           (path.empty() ? std::string("(top)") : path) + ": reference " + ValueAt(expected, at) +
           ", this run " + ValueAt(got, at);
  }
  if (reference.size() != actual.size()) {
    return "the reference has " + std::to_string(reference.size()) + " trace lines, this run " +
           std::to_string(actual.size());
  }
  return {};
}

}  // namespace bench

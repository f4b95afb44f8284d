#include "bench/variables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "bench/source_text.h"

namespace bench {
namespace {

constexpr double kFeetPerMetre = 1 / 0.3048;
constexpr uint32_t kGroundToken = 2;

std::string Number(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string KnownNames() {
  std::string names;
  for (const KnownVariable& known : KnownVariables()) {
    names += (names.empty() ? "" : ", ") + std::string(known.name) + " (" + Hex(known.token) + ")";
  }
  return names;
}

}  // namespace

const std::vector<KnownVariable>& KnownVariables() {
  // The simulator's own units, scaled to what a pilot reads.
  static const std::vector<KnownVariable> table = {
      {1, "blink", "blink count", "", 1, 0, 2000, 1},
      {kGroundToken, "ground", "ground elevation", "ft", kFeetPerMetre / 256, 0, 10000, 10},
      {0x2D, "nav_left", "left navigation value", "", 1, -99, 999, 1},
      {0x3D, "start_valve", "start valve", "", 1, 0, 500, 10},
      {0x49, "altitude", "altitude", "ft", kFeetPerMetre, 0, 10000, 10, kGroundToken},
      {0x6B, "nav_right", "right navigation value", "", 1, -99, 999, 1},
      {0x6C, "trim_inhibit", "trim lamp inhibit", "", 1, 0, 1, 1},
      {0x72, "valve_inhibit", "start valve lamp inhibit", "", 1, 0, 1, 1},
      {0x87, "brake_pump_a", "brake pump A", "", 1, 0, 2000, 50},
      {0x9B, "turbine", "turbine outlet temperature", "°C", 1 / 16384.0, 0, 1100, 10},
      {0xAA, "brake_pump_b", "brake pump B", "", 1, 0, 2000, 50},
      {0xF0, "nozzle", "nozzle position", "% open", 100 / 16384.0, 0, 100, 1},
      {0x13F, "trim_check", "trim setting", "", 1, 0, 6000, 100},
      {0x145, "spoilers", "spoiler position", "", 1, 0, 16383, 100},
      {0x14A, "trim_select", "trim band select", "", 1, 0, 10000, 100},
  };
  return table;
}

const KnownVariable* FindVariable(uint32_t token) {
  for (const KnownVariable& known : KnownVariables()) {
    if (known.token == token) return &known;
  }
  return nullptr;
}

std::optional<uint32_t> VariableToken(std::string_view text) {
  for (const KnownVariable& known : KnownVariables()) {
    if (text == known.name) return known.token;
  }
  const auto number = ParseInteger(text, 1, 0xFFFFFFFFll);
  if (!number) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

double ToUnits(uint32_t token, double raw) {
  const KnownVariable* known = FindVariable(token);
  return known != nullptr ? raw * known->scale : raw;
}

double FromUnits(uint32_t token, double value) {
  const KnownVariable* known = FindVariable(token);
  return known != nullptr ? value / known->scale : value;
}

std::optional<double> ParseValue(uint32_t token, std::string_view text, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<double> {
    if (error) *error = why;
    return std::nullopt;
  };
  constexpr std::string_view kRaw = "raw:";
  const bool raw = text.starts_with(kRaw);
  const auto value = ParseNumber(raw ? text.substr(kRaw.size()) : text);
  if (!value) {
    return fail("'" + Shown(text) + "' is not a number for " + DescribeVariable(token) +
                "; give it in the unit shown, or raw as raw:NUMBER");
  }
  if (raw) return value;
  // A value fine in its unit can still pass what a raw value can hold once divided by the
  // scale (1e305 °C is 1.6e309 raw): the gauge would read an infinity.
  const double converted = FromUnits(token, *value);
  if (!std::isfinite(converted)) {
    return fail("'" + Shown(text) + "' is too large for " + DescribeVariable(token) +
                ": its raw value would be infinite");
  }
  return converted;
}

std::string RangeWarning(uint32_t token, double raw) {
  const KnownVariable* known = FindVariable(token);
  if (known == nullptr) return {};
  const double value = raw * known->scale;
  if (value >= known->low && value <= known->high) return {};
  std::string unit = known->unit[0] != '\0' ? " " + std::string(known->unit) : std::string();
  return FormatValue(token, raw) + " is outside the range of " + DescribeVariable(token) + ", " +
         Number(known->low) + " to " + Number(known->high) + unit;
}

std::string UnreadWarning(uint32_t token, const std::vector<uint32_t>& inputs) {
  if (std::find(inputs.begin(), inputs.end(), token) != inputs.end()) return {};
  std::string read;
  for (uint32_t input : inputs) read += (read.empty() ? "" : ", ") + DescribeVariable(input);
  return "no gauge loaded reads " + DescribeVariable(token) + "; they read " +
         (read.empty() ? std::string("nothing") : read);
}

std::optional<VariableSetting> ParseVariableSetting(std::string_view text, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<VariableSetting> {
    if (error) *error = why;
    return std::nullopt;
  };
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    return fail("'" + std::string(text) + "' is not NAME=VALUE or TOKEN=VALUE");
  }
  const std::string_view name = text.substr(0, equals);
  const auto token = VariableToken(name);
  if (!token) {
    return fail("no variable is called '" + std::string(name) + "'; known are " + KnownNames() +
                ", or give a token (0x49)");
  }
  const auto value = ParseValue(*token, text.substr(equals + 1), error);
  if (!value) return std::nullopt;
  return VariableSetting{*token, *value};
}

std::string DescribeVariable(uint32_t token) {
  const KnownVariable* known = FindVariable(token);
  if (known == nullptr) return Hex(token) + " (raw)";
  std::string text = std::string(known->name) + " (" + Hex(token);
  if (known->unit[0] != '\0') text += ", " + std::string(known->unit);
  return text + ")";
}

std::string FormatValue(uint32_t token, double raw) {
  const KnownVariable* known = FindVariable(token);
  if (known == nullptr) return Number(raw) + " (raw)";
  std::string text = Number(raw * known->scale);
  if (known->unit[0] != '\0') text += " " + std::string(known->unit);
  return text;
}

std::string FormatRaw(double raw) { return "raw " + Number(raw); }

std::vector<uint32_t> GaugeInputs(const GaugeInstance& gauge) {
  return gauge.description().InputTokens();
}

std::vector<uint32_t> PanelInputs(const PanelHost& host) {
  std::set<uint32_t> tokens;
  for (const auto& gauge : host.gauges()) {
    for (const core::GaugeInput& input : gauge->description().inputs) tokens.insert(input.token);
  }
  return {tokens.begin(), tokens.end()};
}

std::vector<std::pair<uint32_t, double>> InputsAsRead(const core::GaugeDescription& description,
                                                      const std::map<uint32_t, double>& now,
                                                      const std::map<uint32_t, double>& before) {
  std::vector<std::pair<uint32_t, double>> values;
  for (const core::GaugeInput& input : description.inputs) {
    const auto& from = input.read_after_elements && !input.element_source ? before : now;
    const auto found = from.find(input.token);
    values.emplace_back(input.token, found == from.end() ? 0.0 : found->second);
  }
  return values;
}

std::string DescribeInputUse(const core::GaugeInput& input) {
  std::vector<std::string> ways;
  if (input.element_source) ways.push_back("element variable");
  if (input.bound) ways.push_back("bound");
  if (input.looked_up) {
    ways.push_back(input.read_after_elements ? "looked up after the elements update"
                                             : "looked up");
  }
  std::string text;
  for (const std::string& way : ways) text += (text.empty() ? "" : ", ") + way;
  return text + ", first in " + input.first_read;
}

}  // namespace bench

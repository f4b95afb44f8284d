#include "bench/variables.h"

#include <algorithm>
#include <set>

#include "bench/report.h"
#include "bench/source_text.h"

namespace bench {

const std::vector<KnownVariable>& KnownVariables() {
  // Read from the gauges' sources; ranges cover what each gauge shows or reacts to.
  static const std::vector<KnownVariable> table = {
      {1, "blink", "blink count", "count", 1, 0, 2000},
      {2, "ground", "ground elevation", "1/256 m", 256, 0, 256000},
      {0x2D, "nav_left", "left readout", "", 1, -99, 999},
      {0x3D, "start_valve", "start valve", "", 10, 0, 500},
      {0x49, "altitude", "altitude", "m", 1, 0, 3000},
      {0x6B, "nav_right", "right readout", "", 1, -99, 999},
      {0x6C, "trim_inhibit", "trim lamp inhibit", "0 = off", 1, 0, 1},
      {0x72, "valve_inhibit", "start valve lamp inhibit", "0 = off", 1, 0, 1},
      {0x87, "brake_pump_a", "brake pump A", "charges above 1000", 50, 0, 2000},
      {0x9B, "turbine", "turbine temperature", "deg C x 16384", 16384, 0, 1100 * 16384.0},
      {0xAA, "brake_pump_b", "brake pump B", "charges above 1000", 50, 0, 2000},
      {0xF0, "nozzle", "nozzle position", "16384 = open", 128, 0, 16384},
      {0x13F, "trim_check", "trim setting", "", 100, 0, 6000},
      {0x145, "spoilers", "spoilers", "lamp at 100", 100, 0, 16383},
      {0x14A, "trim_select", "trim band select", "band 500..3500 below 6000", 100, 0, 10000},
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

std::optional<std::pair<uint32_t, double>> ParseVariableSetting(std::string_view text) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const auto token = VariableToken(text.substr(0, equals));
  const auto value = ParseNumber(text.substr(equals + 1));
  if (!token || !value) return std::nullopt;
  return std::make_pair(*token, *value);
}

std::string DescribeVariable(uint32_t token) {
  const KnownVariable* known = FindVariable(token);
  if (known == nullptr) return Hex(token);
  std::string text = std::string(known->name) + " (" + Hex(token);
  if (known->unit[0] != '\0') text += ", " + std::string(known->unit);
  return text + ")";
}

std::vector<uint32_t> GaugeInputs(const PanelHost& host, const GaugeInstance& gauge) {
  std::set<uint32_t> tokens;
  for (const CallRecord& call : host.calls()) {
    if (call.gauge != gauge.name()) continue;
    if (call.operation == "InitializeVariable" || call.operation == "LookupVariable") {
      if (call.argument != 0) tokens.insert(static_cast<uint32_t>(call.argument));
    }
  }
  // Element sources are refreshed by the host without a call.
  for (const ElementState& element : gauge.elements()) {
    for (int s = 0; s < element.source_count(); ++s) tokens.insert(element.source(s).token);
  }
  tokens.erase(0);  // binds nothing
  return {tokens.begin(), tokens.end()};
}

std::vector<uint32_t> PanelInputs(const PanelHost& host) {
  std::set<uint32_t> tokens;
  for (const auto& gauge : host.gauges()) {
    for (uint32_t token : GaugeInputs(host, *gauge)) tokens.insert(token);
  }
  return {tokens.begin(), tokens.end()};
}

}  // namespace bench

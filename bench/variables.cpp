#include "bench/variables.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "bench/gauge_list.h"
#include "bench/source_text.h"

namespace bench {
namespace {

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
  // The rows come from the gauges: each variable a listed gauge reads is declared once, in the
  // variables.txt of a gauge folder that reads it, in the simulator's units scaled to what a
  // pilot reads.
  static const std::vector<KnownVariable> table = [] {
    std::string error;
    const auto gauges = ReadGaugeList(GaugeListFile(), GaugeSourceDir(), &error);
    if (!gauges) {
      std::fprintf(stderr, "note: %s; every variable is taken raw\n", error.c_str());
      return std::vector<KnownVariable>{};
    }
    std::vector<std::string> problems;
    std::vector<KnownVariable> rows = ListedVariables(*gauges, GaugeSourceDir(), &problems);
    for (const std::string& problem : problems) std::fprintf(stderr, "note: %s\n", problem.c_str());
    return rows;
  }();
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

std::optional<double> ParseValue(uint32_t token, std::string_view text) {
  constexpr std::string_view kRaw = "raw:";
  if (text.starts_with(kRaw)) return ParseNumber(text.substr(kRaw.size()));
  const auto value = ParseNumber(text);
  if (!value) return std::nullopt;
  return FromUnits(token, *value);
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
  const std::string_view value_text = text.substr(equals + 1);
  const auto value = ParseValue(*token, value_text);
  if (!value) {
    return fail("'" + std::string(value_text) + "' is not a number for " + DescribeVariable(*token) +
                "; give it in the unit shown, or raw as raw:NUMBER");
  }
  return VariableSetting{*token, *value};
}

std::optional<VariableSetting> ParseInputSetting(std::string_view text,
                                                 const std::vector<uint32_t>& inputs,
                                                 std::string* error) {
  auto setting = ParseVariableSetting(text, error);
  if (!setting) return setting;
  if (std::find(inputs.begin(), inputs.end(), setting->token) != inputs.end()) return setting;
  if (error) {
    std::string read;
    for (uint32_t token : inputs) read += (read.empty() ? "" : ", ") + DescribeVariable(token);
    *error = "no gauge loaded reads " + DescribeVariable(setting->token) + "; they read " +
             (read.empty() ? std::string("nothing") : read);
  }
  return std::nullopt;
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

/*
 * Converts simulator variables between the raw doubles gauges read and the names and units people
 * type and see, and lists which variables gauges read. Names, units and scales come from one
 * table, built the first time KnownVariables runs and then shared by the lookups. A typed setting
 * goes from ParseVariableSetting through VariableToken and ParseValue to a raw value; parsing
 * divides by the scale that display multiplies by. A token absent from the table passes through
 * unscaled, so numeric tokens still work when the table is empty.
 */
#include "bench/variables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "bench/gauge_list.h"
#include "bench/source_text.h"

namespace bench {
namespace {

// Keeps six significant digits, so 0.1234567 becomes 0.123457: text for people to read, which need
// not parse back to the same double.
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

// The static table is filled once and never changed, so pointers from FindVariable stay valid
// while the program runs, and an edited gauge list takes effect only at the next start.
const std::vector<KnownVariable>& KnownVariables() {
  // The rows come from the gauges: each variable a listed gauge reads is declared once, in the
  // variables.txt of a gauge folder that reads it, in the simulator's units scaled to what a
  // pilot reads.
  static const std::vector<KnownVariable> table = [] {
    std::string error;
    const auto gauges = ReadGaugeList(GaugeListFile(), GaugeSourceDir(), &error);
    if (!gauges) {
      // The empty table returned here is kept like a full one: reading is not tried again and this
      // note appears once.
      std::fprintf(stderr, "note: %s; every variable is taken raw\n", error.c_str());
      return std::vector<KnownVariable>{};
    }
    std::vector<std::string> problems;
    std::vector<KnownVariable> rows = ListedVariables(*gauges, GaugeSourceDir(), &problems);
    // Problems are only reported; the rows that were returned are still used.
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

// Names are tried first and must match exactly, case included. Numbers are limited to 1 through
// 0xFFFFFFFF, so the cast to 32 bits loses nothing.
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

// Needs a scale other than zero. With a scale of 1/16384, 650 in units becomes 10649600 raw.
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
  // The prefix is cut off before parsing, so raw:650*16384 is read as a plain product, and the
  // scale is never applied to it.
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
  // Both ends count as inside: with a range of 0 to 100, 100 gives no warning and 250 does. A NaN
  // fails both comparisons and so is warned about.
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
  // Splits at the first equals sign; anything after it, further equals signs included, goes to
  // ParseValue.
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
  // The token has to be known first because its scale decides the raw value. ParseValue has
  // already filled in the error, so a failure returns without replacing it.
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
  // The set merges tokens that several gauges read and yields them in ascending order.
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
    // An element variable takes the new value even if it is also looked up afterwards. With 3
    // before and 5 now, an input read only after the elements gives 3, and one that is also an
    // element source gives 5.
    const auto& from = input.read_after_elements && !input.element_source ? before : now;
    const auto found = from.find(input.token);
    // A token the chosen map lacks counts as 0, so the result keeps one entry per input, in the
    // description's order.
    values.emplace_back(input.token, found == from.end() ? 0.0 : found->second);
  }
  return values;
}

std::string DescribeInputUse(const core::GaugeInput& input) {
  std::vector<std::string> ways;
  if (input.element_source) ways.push_back("element variable");
  if (input.bound) ways.push_back("bound");
  // The read_after_elements flag affects the text only for inputs that are looked up; one both
  // bound and looked up before the elements gives "bound, looked up, first in" and the place.
  if (input.looked_up) {
    ways.push_back(input.read_after_elements ? "looked up after the elements update"
                                             : "looked up");
  }
  std::string text;
  for (const std::string& way : ways) text += (text.empty() ? "" : ", ") + way;
  return text + ", first in " + input.first_read;
}

}  // namespace bench

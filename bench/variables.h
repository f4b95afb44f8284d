// The simulator variables the bench knows: one table of tokens with a name, what a pilot
// calls it, the unit a pilot reads it in, the scale from the simulator's raw value to that
// unit, and a typical range. It says nothing of what any gauge does with them; which
// variables a gauge reads comes from the gauge itself (core/gauge_description.h).
//
// Values typed by a person are in units ("turbine=650" is 650 °C); a raw value is written
// with "raw:" in front ("turbine=raw:650*16384"). A token the table does not know is shown
// and taken raw.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/host_types.h"

namespace bench {

struct KnownVariable {
  uint32_t token = 0;
  const char* name = "";   // one word, usable in --set and scenarios
  const char* label = "";  // what a pilot calls it
  const char* unit = "";   // what a pilot reads it in; empty for a plain number
  double scale = 1;        // unit = raw * scale
  double low = 0, high = 1;  // a typical range, in units
  double step = 1;           // a small step, in units
  // A variable of the same quantity this one is measured over, or 0: the altitude over the
  // ground's elevation gives the height above the ground.
  uint32_t over = 0;
};

const std::vector<KnownVariable>& KnownVariables();
// The entry for a token, or null when the bench knows no name for it.
const KnownVariable* FindVariable(uint32_t token);
// A token written as a number (0x49, 73) or as a known name (altitude).
std::optional<uint32_t> VariableToken(std::string_view text);

// A raw value in the variable's unit, and back; unknown tokens are taken as they are.
double ToUnits(uint32_t token, double raw);
double FromUnits(uint32_t token, double value);

// A value typed by a person for `token`: a number in the variable's unit, or "raw:NUMBER".
// Either may be a product (650*16384). Returns the raw value, always finite; on failure
// `error` says why.
std::optional<double> ParseValue(uint32_t token, std::string_view text, std::string* error = nullptr);

// Warnings for a value or a variable the gauges will make nothing of, empty when there is
// none: a raw value outside the table's typical range for its token ("250 % open is
// outside ..."), and a token none of `inputs` (the tokens the loaded gauges read) is.
std::string RangeWarning(uint32_t token, double raw);
std::string UnreadWarning(uint32_t token, const std::vector<uint32_t>& inputs);

struct VariableSetting {
  uint32_t token = 0;
  double raw = 0;
};
// "NAME=VALUE" or "TOKEN=VALUE", the value as ParseValue reads it. On failure `error`
// says why, listing the known names for a name the table does not have.
std::optional<VariableSetting> ParseVariableSetting(std::string_view text,
                                                    std::string* error = nullptr);

// "turbine (0x9B, °C)"; "0x1234 (raw)" for a token the bench does not know.
std::string DescribeVariable(uint32_t token);
// "650 °C"; a plain number for a variable without unit; "12 (raw)" for an unknown token.
std::string FormatValue(uint32_t token, double raw);
// "raw 10649600", the value as the simulator holds it.
std::string FormatRaw(double raw);

// The tokens a gauge reads, ascending, as its description lists them.
std::vector<uint32_t> GaugeInputs(const GaugeInstance& gauge);
// Every gauge's inputs together.
std::vector<uint32_t> PanelInputs(const PanelHost& host);
// A gauge's inputs with the values its elements' callbacks see in an update: `now` for
// those read before or while the elements update, `before` (the values the update before
// left) for those it looks up only after them.
std::vector<std::pair<uint32_t, double>> InputsAsRead(const core::GaugeDescription& description,
                                                      const std::map<uint32_t, double>& now,
                                                      const std::map<uint32_t, double>& before);
// How a gauge reads an input: "element variable", "bound at install, looked up in update".
std::string DescribeInputUse(const core::GaugeInput& input);

}  // namespace bench

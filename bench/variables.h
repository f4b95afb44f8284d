// The host variables the shipped gauges read: one table of names, labels and units, and
// which variables a loaded gauge reads.
#pragma once

#include <cstdint>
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
  const char* label = "";  // what a person calls it
  const char* unit = "";
  double step = 1;         // a small step for keys
  double low = 0, high = 1;  // a slider's range
};

const std::vector<KnownVariable>& KnownVariables();
// The entry for a token, or null when the bench knows no name for it.
const KnownVariable* FindVariable(uint32_t token);
// A token written as a number (0x49, 73) or as a known name (altitude).
std::optional<uint32_t> VariableToken(std::string_view text);
// "NAME=VALUE" or "TOKEN=VALUE"; the value may be a product such as 650*16384.
std::optional<std::pair<uint32_t, double>> ParseVariableSetting(std::string_view text);
// "altitude (0x49, m)", or "0x1234" for a token the bench does not know.
std::string DescribeVariable(uint32_t token);

// The tokens a gauge reads, ascending: those it bound or looked up through the services
// (the host's call record) and those its elements name as their sources.
std::vector<uint32_t> GaugeInputs(const PanelHost& host, const GaugeInstance& gauge);
// Every gauge's inputs together.
std::vector<uint32_t> PanelInputs(const PanelHost& host);

}  // namespace bench

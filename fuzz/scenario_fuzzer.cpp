// Fuzz target for the scenario and series readers: any text gives either a scenario or an
// error with a message, never a crash. Both are pure parsers: a replay line only names its
// series, so nothing here reaches the file system.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both readers see every input, so one corpus grows inputs for both.
  const std::string text(reinterpret_cast<const char*>(data), size);
  bench::SourceError scenario_error;
  const auto scenario = bench::ParseScenario(text, "fuzz.scn", &scenario_error);
  if (!scenario && scenario_error.message.empty()) abort();
  // Messages are cut, never the input echoed at length.
  if (scenario_error.message.size() > 1024) abort();
  if (scenario && scenario->replay) abort();
  bench::SourceError series_error;
  if (!bench::ParseSeries(text, "fuzz.csv", {}, &series_error) && series_error.message.empty()) {
    abort();
  }
  return 0;
}

// Fuzz target for the scenario and series readers: any text gives either a scenario or an
// error with a message, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both readers see every input, so one corpus grows inputs for both.
  const std::string text(reinterpret_cast<const char*>(data), size);
  bench::SourceError scenario_error;
  if (!bench::ParseScenario(text, "fuzz.scn", &scenario_error) &&
      scenario_error.message.empty()) {
    abort();
  }
  bench::SourceError series_error;
  if (!bench::ParseSeries(text, "fuzz.csv", {}, &series_error) && series_error.message.empty()) {
    abort();
  }
  return 0;
}

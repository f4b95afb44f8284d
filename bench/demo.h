// The demo flight: the bundled scenario on the default panel, and a summary a newcomer can
// read: which height callouts were heard at which heights, which checklist items spoken.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "bench/run.h"

namespace bench {

struct DemoOptions {
  std::filesystem::path source_dir;  // holds panels/default.panel and scenarios/demo.scn
  std::filesystem::path modules;     // folder of native modules, or of 32-bit ones
  std::filesystem::path out = "out/demo";
  int frame_every = 0;  // a frame every N updates besides the scenario's; 0 for none
};

// Height above the ground in feet as the callout unit reckons it, from altitude 0x49 in
// metres and ground elevation 2 in 1/256 m, less its fixed 5 ft.
double CalloutHeightFeet(const std::map<uint32_t, double>& variables);

// What was heard, line by line, gathered clip by clip as the run goes.
class DemoSummary {
 public:
  void Heard(const HeardClip& heard);
  std::string Text() const;

 private:
  std::string callouts_, items_;
  uint64_t callout_count_ = 0, item_count_ = 0;
  int clicks_ = 0;
};

// Runs the demo, writes the output folder and prints the summary. Returns the exit code.
int RunDemo(const DemoOptions& options, std::ostream& out, std::ostream& err);

}  // namespace bench

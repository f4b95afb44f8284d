// panelbench demo: the demo flight on the default panel.
#include <iostream>

#include "bench/demo.h"
#include "tools/panelbench/command.h"

namespace panelbench {
namespace {

// `out` and `every` are held as text for their validators and moved into `options` just before the
// flight.
struct DemoFlags {
  bench::DemoOptions options;
  std::string out;
  std::string every;
};

}  // namespace

Command AddDemo(CLI::App& app) {
  auto flags = std::make_shared<DemoFlags>();
  // Set before the options are added, because capture_default_str records the value a field holds
  // at that moment for the help.
  flags->options.source_dir = GAUGE_SOURCE_DIR;
  flags->options.modules = GAUGE_DIST_DIR;
  flags->out = flags->options.out.string();
  CLI::App* demo = app.add_subcommand("demo", "fly the demo flight on the default panel");
  demo->add_option("--out", flags->out, "output folder")->capture_default_str()->check(NotEmpty());
  demo->add_option("--modules", flags->options.modules, "folder of native modules")->capture_default_str();
  demo->add_flag("--show-missing", flags->options.show_missing,
                 "draw a gauge no module provides as an empty box instead of stopping");
  demo->add_option("--every", flags->every, "a frame every N updates as well")
      ->check(NumberFrom(1, 1000000, true));
  return {demo, [flags] {
            flags->options.out = flags->out;
            // Empty text means --every was not given, and frame_every then keeps its own default.
            // The validator's upper limit of 1000000 keeps the cast to int in range.
            if (!flags->every.empty()) flags->options.frame_every = static_cast<int>(Number(flags->every));
            return bench::RunDemo(flags->options, std::cout, std::cerr);
          }};
}

}  // namespace panelbench

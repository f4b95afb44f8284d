// make_readme: writes the panel builders' readme from the modules of a folder.
//
//   make_readme SOURCE_DIR MODULE_DIR [PICTURE_DIR] > README.txt
//   make_readme --names SOURCE_DIR                    the gauges' names, one a line
//   make_readme --markdown SOURCE_DIR                 README.md's tables of the gauges
//
// With PICTURE_DIR it also draws each gauge there as NAME.png. The gauges and their order
// are the build's gauge list (GAUGE_LIST names another).
#include <iostream>

#include "bench/release_readme.h"

int main(int argc, char** argv) {
  if (argc == 3 && (std::string(argv[1]) == "--names" || std::string(argv[1]) == "--markdown")) {
    std::string error;
    const auto gauges = bench::ListGauges(argv[2], &error);
    if (!gauges) {
      std::cerr << "make_readme: " << error << "\n";
      return 1;
    }
    if (std::string(argv[1]) == "--markdown") {
      std::cout << bench::MarkdownGaugeTable(*gauges) << "\n"
                << bench::MarkdownPictureTable(*gauges, "docs/pictures");
      return 0;
    }
    for (const bench::ListedGauge& gauge : *gauges) std::cout << gauge.name << "\n";
    return 0;
  }
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: make_readme SOURCE_DIR MODULE_DIR [PICTURE_DIR] > README.txt\n";
    return 2;
  }
  bench::ReadmeOptions options{.source_dir = argv[1], .modules = argv[2],
                               .pictures = argc == 4 ? argv[3] : ""};
  std::string error;
  const auto text = bench::ReleaseReadme(options, &error);
  if (!text) {
    std::cerr << "make_readme: " << error << "\n";
    return 1;
  }
  std::cout << *text;
  return 0;
}

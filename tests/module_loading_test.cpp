// The host refuses malformed modules with a message naming the module and the fault, and
// carries on.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

struct BadModuleCase {
  const char* fixture;
  const char* message;
};

TEST(ModuleLoading, RejectsMalformedModulesWithAClearReason) {
  const BadModuleCase cases[] = {
      {"probe_no_linkage", "probe_no_linkage.so: exports no Linkage record"},
      {"probe_no_import_table", "probe_no_import_table.so: exports no ImportTable record"},
      {"probe_bad_linkage_id", "probe_bad_linkage_id.so: Linkage identifier is 0x12, expected 0x13"},
      {"probe_bad_version",
       "probe_bad_version.so: gauge header version is 0x261, expected 0x262"},
      {"probe_no_gauge", "probe_no_gauge.so: Linkage lists no gauge"},
      {"probe_null_elements", "probe_null_elements.so: gauge header has no element list"},
      {"probe_empty_elements", "probe_empty_elements.so: gauge element list is empty"},
  };
  PanelHost host;
  for (const BadModuleCase& bad : cases) {
    std::string error;
    EXPECT_EQ(host.Load(FixturePath(bad.fixture), &error), nullptr) << bad.fixture;
    EXPECT_EQ(error, bad.message);
  }
  EXPECT_TRUE(host.gauges().empty());
  // The host still loads and runs a good module afterwards.
  std::string error;
  GaugeInstance* good = host.Load(FixturePath("probe"), &error);
  ASSERT_NE(good, nullptr) << error;
  host.StartAll();
  host.Step();
  EXPECT_TRUE(host.violations().empty());
}

TEST(ModuleLoading, RejectsFilesThatAreNoModules) {
  const auto not_a_module = std::filesystem::temp_directory_path() / "not_a_module.so";
  std::ofstream(not_a_module) << "just text\n";
  PanelHost host;
  std::string error;
  EXPECT_EQ(host.Load(not_a_module, &error), nullptr);
  EXPECT_TRUE(error.starts_with("not_a_module.so: cannot load: ")) << error;
  EXPECT_EQ(host.Load("/nonexistent/GONE.so", &error), nullptr);
  EXPECT_TRUE(error.starts_with("GONE.so: cannot load: ")) << error;
  std::filesystem::remove(not_a_module);
}

}  // namespace
}  // namespace bench::testing

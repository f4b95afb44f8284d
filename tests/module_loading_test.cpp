// The host refuses malformed modules with a message naming the module and the fault, and
// carries on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "bench/report.h"
#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

struct BadModuleCase {
  const char* fixture;
  const char* message;   // the whole message, or its start where an address follows
  const char* check;
};

TEST(ModuleLoading, RejectsMalformedModulesWithAClearReason) {
  const BadModuleCase cases[] = {
      {"probe_no_linkage", "probe_no_linkage.so: exports no Linkage record", "record-missing"},
      {"probe_no_import_table", "probe_no_import_table.so: exports no ImportTable record",
       "record-missing"},
      {"probe_bad_linkage_id", "probe_bad_linkage_id.so: Linkage identifier is 0x12, expected 0x13",
       "record-field"},
      {"probe_bad_version",
       "probe_bad_version.so: gauge header version is 0x261, expected 0x262", "record-field"},
      {"probe_no_gauge", "probe_no_gauge.so: Linkage lists no gauge", "record-field"},
      {"probe_null_elements", "probe_null_elements.so: gauge header has no element list",
       "record-field"},
      {"probe_empty_elements", "probe_empty_elements.so: gauge element list is empty",
       "record-field"},
      // Pointers the host would have followed out of the module.
      {"probe_low_gauge", "probe_low_gauge.so: Linkage gauges[0] at 0x10 lies outside the module",
       "record-outside"},
      {"probe_null_resource",
       "probe_null_resource.so: ModuleResources entries[0] data is null with size 64",
       "record-outside"},
      {"probe_readonly_imports", "probe_readonly_imports.so: ImportTable at 0x", "record-readonly"},
      // Counts the host would have trusted.
      {"probe_resource_count",
       "probe_resource_count.so: ModuleResources count is 1000000; the host takes at most 4096",
       "record-field"},
      {"probe_huge_calibration",
       "probe_huge_calibration.so: element 1 (needle) calibration_count is 4294967295; the host "
       "takes 0..1024",
       "record-field"},
      {"probe_huge_icon_states",
       "probe_huge_icon_states.so: element 1 (icon) state_count is 2147483648; the host takes 1..16",
       "record-field"},
      {"probe_huge_max_chars",
       "probe_huge_max_chars.so: element 1 (string) max_chars is 2147483646; the host takes 0..4096",
       "record-field"},
      {"probe_unended_elements",
       "probe_unended_elements.so: root element next list has no end within 256 entries",
       "record-unended"},
      {"probe_element_kind", "probe_element_kind.so: element 1 kind is 3; the host knows 0, 1, 2 and 4",
       "record-field"},
  };
  PanelHost host;
  for (const BadModuleCase& bad : cases) {
    SCOPED_TRACE(bad.fixture);
    const Module::LoadResult loaded = Module::Load(FixturePath(bad.fixture));
    EXPECT_EQ(loaded.module, nullptr);
    EXPECT_TRUE(loaded.error.starts_with(bad.message)) << loaded.error;
    EXPECT_EQ(core::CheckId(loaded.check), bad.check);
    std::string error;
    EXPECT_EQ(host.Load(FixturePath(bad.fixture), &error), nullptr);
    EXPECT_EQ(error, loaded.error);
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

// A mouse list comes to the host only at InstallMouseRects: a malformed one stops that gauge
// there, with the record and field named, and the gauge beside it keeps running.
TEST(ModuleLoading, StopsAGaugeWhoseMouseListIsMalformed) {
  const BadModuleCase cases[] = {
      {"probe_unended_mouse",
       "InstallMouseRects: mouse list has no end entry within 256 entries; the gauge is stopped",
       "record-unended"},
      {"probe_handler_in_data", "InstallMouseRects: mouse list entry 1 handler is 0x",
       "record-outside"},
  };
  for (const BadModuleCase& bad : cases) {
    SCOPED_TRACE(bad.fixture);
    PanelHost host;
    std::string error;
    GaugeInstance* bad_gauge = host.Load(FixturePath(bad.fixture), &error);
    GaugeInstance* spoiler = host.Load(ModulePath("QZN_spoiler"), &error, 100, 0);
    ASSERT_NE(bad_gauge, nullptr) << error;
    ASSERT_NE(spoiler, nullptr) << error;
    host.StartAll();
    host.Step();
    EXPECT_TRUE(bad_gauge->failed());
    EXPECT_FALSE(bad_gauge->mouse_registered());
    EXPECT_FALSE(host.Click(*bad_gauge, 2, 2).hit);
    ASSERT_EQ(host.violations().size(), 1u);
    EXPECT_EQ(host.violations()[0].gauge, "probe");
    EXPECT_TRUE(host.violations()[0].what.starts_with(bad.message)) << host.violations()[0].what;
    EXPECT_EQ(host.violations()[0].id(), bad.check);
    EXPECT_FALSE(spoiler->failed());
    EXPECT_TRUE(host.Click(*spoiler, 10, 10).hit);
    host.KillAll();
  }
}

// Every record read goes through the module's own segments: what lies outside them, past
// their end or across the address space's end is refused; what the host writes must be
// writable; calls go only into code.
TEST(ModuleLoading, NativeRecordsAreReadOnlyInsideTheModule) {
  PanelHost host;
  std::string error;
  GaugeInstance* gauge = host.Load(FixturePath("probe"), &error);
  ASSERT_NE(gauge, nullptr) << error;
  Module& module = gauge->module();
  const uint64_t linkage = module.linkage_address();
  const int on_the_stack = 0;
  const auto stack = reinterpret_cast<uintptr_t>(&on_the_stack);
  EXPECT_NE(module.Bytes(linkage, sizeof(ModuleLinkage)), nullptr);
  EXPECT_NE(module.WritableBytes(module.import_table_address(), sizeof(HostImportTable)), nullptr);
  EXPECT_EQ(module.Bytes(0, 1), nullptr);
  EXPECT_EQ(module.Bytes(0x10, 4), nullptr);
  EXPECT_EQ(module.Bytes(stack, sizeof on_the_stack), nullptr);
  EXPECT_EQ(module.Bytes(linkage, size_t{1} << 40), nullptr);
  EXPECT_EQ(module.Bytes(UINT64_MAX - 2, 8), nullptr);
  // The gauge's name is a literal: readable, never writable.
  const uint64_t name = core::AddressOf(gauge->header().name);
  EXPECT_NE(module.Bytes(name, 6), nullptr);
  EXPECT_EQ(module.WritableBytes(name, 6), nullptr);
  EXPECT_TRUE(module.IsCode(core::AddressOf(gauge->header().install)));
  EXPECT_FALSE(module.IsCode(linkage));
  EXPECT_FALSE(module.IsCode(0x10));
  // Blocks the host hands out are the module's too, but not a byte past them.
  const core::HostBlock block = module.Allocate(32);
  EXPECT_NE(module.WritableBytes(block.address, 32), nullptr);
  EXPECT_EQ(module.Bytes(block.address, 33), nullptr);
  module.Free(block);
  EXPECT_EQ(module.Bytes(block.address, 1), nullptr);
}

TEST(ModuleLoading, RejectsFilesThatAreNoModules) {
  const auto not_a_module = std::filesystem::temp_directory_path() /
                            ("not_a_module_" + std::to_string(::getpid()) + ".so");
  std::ofstream(not_a_module) << "just text\n";
  PanelHost host;
  std::string error;
  EXPECT_EQ(host.Load(not_a_module, &error), nullptr);
  EXPECT_TRUE(error.starts_with(not_a_module.filename().string() + ": cannot load: ")) << error;
  EXPECT_EQ(host.Load("/nonexistent/GONE.so", &error), nullptr);
  EXPECT_TRUE(error.starts_with("GONE.so: cannot load: ")) << error;
  std::filesystem::remove(not_a_module);
}

// A FIFO or a folder named like a module is refused before the loader opens it: dlopen would
// wait on the FIFO for ever.
TEST(ModuleLoading, RefusesWhatIsNoRegularFileWithoutOpeningIt) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("module_loading_special_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "FOLDER.so");
  ASSERT_EQ(mkfifo((folder / "PIPE.so").c_str(), 0600), 0);
  for (const char* name : {"PIPE.so", "FOLDER.so"}) {
    auto load = std::async(std::launch::async, [&] {
      return Module::Load(folder / name);
    });
    ASSERT_EQ(load.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << name << " blocked the loader";
    const Module::LoadResult loaded = load.get();
    EXPECT_EQ(loaded.module, nullptr) << name;
    EXPECT_EQ(loaded.error, std::string(name) + ": cannot load: not a regular file");
    EXPECT_EQ(core::CheckId(loaded.check), "module-file");
  }
  std::filesystem::remove_all(folder);
}

// A folder report lists what it cannot read as entries that failed, and carries on: a
// symlink loop, a FIFO and a dangling link beside a good module.
TEST(ModuleLoading, FolderReportNamesEntriesItCannotRead) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("module_loading_report_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(FixturePath("probe"), folder / "probe.so");
  std::filesystem::create_symlink("loop.so", folder / "loop.so");
  std::filesystem::create_symlink("gone", folder / "dangling.so");
  ASSERT_EQ(mkfifo((folder / "pipe.so").c_str(), 0600), 0);
  std::ostringstream out;
  int failures = -1;
  EXPECT_NO_THROW(failures = ReportFolder(folder, 1, out));
  const std::string report = out.str();
  EXPECT_EQ(failures, 3) << report;
  EXPECT_NE(report.find("loop.so: not loaded: [module-file] Too many levels of symbolic links"), std::string::npos)
      << report;
  EXPECT_NE(report.find("pipe.so: not loaded: [module-file] not a regular file"), std::string::npos) << report;
  EXPECT_NE(report.find("dangling.so: not loaded: [module-file] No such file or directory"), std::string::npos)
      << report;
  EXPECT_NE(report.find("1 gauge loaded, 3 failed to load, 0 broke the contract"), std::string::npos)
      << report;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace bench::testing

// Loads gauges into a test host and drives them as the simulator does.
//
// Gauge behaviour runs against every back end the host serves: the native module and the
// shipped 32-bit module of the same gauge must behave alike. A test takes the back end as
// its parameter (BackendTest, INSTANTIATE_FOR_EACH_BACKEND) and checks ASSERT_GAUGE_LOADED
// first, which skips the 32-bit instance on a machine without the 32-bit build.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "bench/host_types.h"
#include "core/native_module.h"

namespace bench::testing {

enum class Backend { kNative, kWin32 };

// "native" or "win32": the last part of a parameterised test's name.
const char* BackendName(Backend backend);
void PrintTo(Backend backend, std::ostream* out);
struct BackendTestName {
  std::string operator()(const ::testing::TestParamInfo<Backend>& info) const {
    return BackendName(info.param);
  }
};

// Where the builds staged the gauge modules: NAME.so, or NAME.gau of the win32 build.
std::filesystem::path ModuleFolder(Backend backend);
std::filesystem::path ModulePath(const std::string& gauge_name, Backend backend = Backend::kNative);
// The test fixture modules, native only.
std::filesystem::path FixturePath(const std::string& fixture_name);
// Why this machine cannot run a module at all, or "": a 32-bit module that was not built.
std::string NotBuiltReason(const std::filesystem::path& module_path);

// A packed record field by value. The records keep pointers and doubles at 4-byte offsets,
// so a test must not bind a reference to such a field (as EXPECT_EQ does).
template <class T>
T Field(T value) {
  return value;
}

// A native module's own records, for the tests that check them field by field.
inline const MouseRect* NativeMouseList(const GaugeInstance& gauge) {
  return reinterpret_cast<const MouseRect*>(gauge.mouse_list_address());
}
inline ModuleLinkage& NativeLinkage(Module& module) {
  return *module.Record<ModuleLinkage>(module.linkage_address());
}
inline HostImportTable& NativeImportTable(Module& module) {
  return *module.Record<HostImportTable>(module.import_table_address());
}
inline const ModuleResourceDirectory& NativeResources(const Module& module) {
  return static_cast<const core::NativeModule&>(module).directory();
}

// One host with one gauge in it. The host checks the gauge against the contract as it
// runs; Violations() lists what it found.
class GaugeHarness {
 public:
  explicit GaugeHarness(const std::filesystem::path& module_path);
  static GaugeHarness ForGauge(const std::string& gauge_name, Backend backend = Backend::kNative) {
    return GaugeHarness(ModulePath(gauge_name, backend));
  }

  PanelHost& host() { return *host_; }
  GaugeInstance& gauge() { return *gauge_; }
  bool loaded() const { return gauge_ != nullptr; }
  const std::string& load_error() const { return load_error_; }
  // Why this machine cannot run the module at all, or "" when it can (NotBuiltReason). A
  // module that is there but does not load is no reason; it fails.
  std::string SkipReason() const;

  // Install (argument 0) and initialize.
  void Start();
  // `count` rounds of update, generate and draw.
  void Step(int count = 1);
  void Kill() { host_->Kill(*gauge_); }
  void Set(uint32_t token, double value) { host_->SetVariable(token, value); }
  ClickResult Click(int x, int y) { return host_->Click(*gauge_, x, y); }

  // The elements below the root, in tree order (element 0 is the root).
  ElementState& Element(size_t index) { return gauge_->elements().at(index); }
  // One line per violation, "[check-id] gauge: what"; empty when the gauge kept the contract.
  std::string Violations() const;

 private:
  std::unique_ptr<PanelHost> host_;
  std::filesystem::path module_path_;
  GaugeInstance* gauge_ = nullptr;
  std::string load_error_;
};

// A test run once per back end.
class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  static Backend backend() { return GetParam(); }
};

}  // namespace bench::testing

// Names the instances Backend/Suite.Test/native and Backend/Suite.Test/win32.
#define INSTANTIATE_FOR_EACH_BACKEND(suite)                                              \
  INSTANTIATE_TEST_SUITE_P(Backend, suite,                                               \
                           ::testing::Values(::bench::testing::Backend::kNative,          \
                                             ::bench::testing::Backend::kWin32),          \
                           ::bench::testing::BackendTestName())

// Skips the test when the harness's module cannot run on this machine, and fails it when
// the module is there but did not load.
#define ASSERT_GAUGE_LOADED(harness)                                                     \
  do {                                                                                   \
    if (const std::string skip_reason = (harness).SkipReason(); !skip_reason.empty()) {   \
      GTEST_SKIP() << skip_reason;                                                       \
    }                                                                                    \
    ASSERT_TRUE((harness).loaded()) << (harness).load_error();                           \
  } while (false)

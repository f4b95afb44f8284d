// Loads gauges into a test host and drives them as the simulator does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bench/host_types.h"
#include "core/native_module.h"

namespace bench::testing {

// Where this build staged the gauge modules, and the test fixture modules.
std::filesystem::path ModulePath(const std::string& gauge_name);
std::filesystem::path FixturePath(const std::string& fixture_name);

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
  static GaugeHarness ForGauge(const std::string& gauge_name) {
    return GaugeHarness(ModulePath(gauge_name));
  }

  PanelHost& host() { return *host_; }
  GaugeInstance& gauge() { return *gauge_; }
  bool loaded() const { return gauge_ != nullptr; }
  const std::string& load_error() const { return load_error_; }

  // Install (argument 0) and initialize.
  void Start();
  // `count` rounds of update, generate and draw.
  void Step(int count = 1);
  void Kill() { host_->Kill(*gauge_); }
  void Set(uint32_t token, double value) { host_->SetVariable(token, value); }
  ClickResult Click(int x, int y) { return host_->Click(*gauge_, x, y); }

  // The elements below the root, in tree order (element 0 is the root).
  ElementState& Element(size_t index) { return gauge_->elements().at(index); }
  std::string Violations() const;

 private:
  std::unique_ptr<PanelHost> host_;
  GaugeInstance* gauge_ = nullptr;
  std::string load_error_;
};

}  // namespace bench::testing

/*
 * Turns a gauge name and back end into a module path, loads that module into a host of its own and
 * hands the test's calls on to it. A failed load only leaves a null gauge and an error text
 * behind, so loaded() or SkipReason() must be asked before Start() or anything else that uses the
 * gauge. Start() comes before Step(), and Violations() turns what the host has gathered so far
 * into text.
 */
#include "tests/support/gauge_harness.h"

namespace bench::testing {

const char* BackendName(Backend backend) {
  return backend == Backend::kWin32 ? "win32" : "native";
}

void PrintTo(Backend backend, std::ostream* out) { *out << BackendName(backend); }

std::filesystem::path ModuleFolder(Backend backend) {
  return backend == Backend::kWin32 ? GAUGE_WIN32_DIR : GAUGE_MODULE_DIR;
}

std::filesystem::path ModulePath(const std::string& gauge_name, Backend backend) {
  return ModuleFolder(backend) / (gauge_name + (backend == Backend::kWin32 ? ".gau" : ".so"));
}

std::filesystem::path FixturePath(const std::string& fixture_name) {
  return std::filesystem::path(GAUGE_FIXTURE_DIR) / (fixture_name + ".so");
}

GaugeHarness::GaugeHarness(const std::filesystem::path& module_path)
    : host_(std::make_unique<PanelHost>()), module_path_(module_path) {
  // The tests read what the gauge asked of the host.
  host_->LogCalls(true);
  gauge_ = host_->Load(module_path, &load_error_);
}

std::string NotBuiltReason(const std::filesystem::path& module_path) {
  std::error_code ignored;
  // Only a .gau path can give a reason, so a missing .so goes on to fail with its load error. The
  // error_code form keeps exists() from throwing.
  if (module_path.extension() != ".gau" || std::filesystem::exists(module_path, ignored)) return {};
  return "no 32-bit module " + module_path.string() +
         "; build it with cmake --preset win32 && cmake --build --preset win32";
}

std::string GaugeHarness::SkipReason() const {
  if (loaded()) return {};
  if (std::string reason = NotBuiltReason(module_path_); !reason.empty()) return reason;
  return {};
}

void GaugeHarness::Start() {
  host_->Install(*gauge_, 0);
  host_->Initialize(*gauge_);
}

void GaugeHarness::Step(int count) {
  for (int i = 0; i < count; ++i) host_->Step();
}

std::string GaugeHarness::Violations() const {
  std::string text;
  for (const auto& violation : host_->violations()) {
    text += "[" + std::string(violation.id()) + "] " + violation.gauge + ": " + violation.what + "\n";
  }
  return text;
}

}  // namespace bench::testing

#include "tests/support/gauge_harness.h"

namespace bench::testing {

std::filesystem::path ModulePath(const std::string& gauge_name) {
  return std::filesystem::path(GAUGE_MODULE_DIR) / (gauge_name + ".so");
}

std::filesystem::path FixturePath(const std::string& fixture_name) {
  return std::filesystem::path(GAUGE_FIXTURE_DIR) / (fixture_name + ".so");
}

GaugeHarness::GaugeHarness(const std::filesystem::path& module_path)
    : host_(std::make_unique<PanelHost>()) {
  gauge_ = host_->Load(module_path, &load_error_);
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
    text += violation.gauge + ": " + violation.what + "\n";
  }
  return text;
}

}  // namespace bench::testing

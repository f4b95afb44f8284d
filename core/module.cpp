#include "core/module.h"

#include <cstdio>
#include <cstring>

#include "core/native_module.h"
#include "core/win32_module.h"

namespace core {

Module::LoadResult Module::Load(const std::filesystem::path& path) {
  if (path.extension() == ".gau") return Win32Module::Load(path);
  return NativeModule::Load(path);
}

std::optional<std::string> Module::String(uint64_t address, size_t limit) {
  if (address == 0) return std::nullopt;
  for (size_t length = 0; length < limit; ++length) {
    const uint8_t* byte = Bytes(address + length, 1);
    if (byte == nullptr) return std::nullopt;
    if (*byte == 0) return std::string(reinterpret_cast<const char*>(Bytes(address, length + 1)), length);
  }
  return std::nullopt;
}

}  // namespace core

namespace core {

std::string CheckRecords(Module& module) {
  if (module.linkage_address() == 0) return "exports no Linkage record";
  if (module.import_table_address() == 0) return "exports no ImportTable record";
  return WithLayout(module.layout(), [&]<class P>(P) -> std::string {
    auto* linkage = module.Record<ModuleLinkageOf<P>>(module.linkage_address());
    if (linkage == nullptr) return "Linkage lies outside the module";
    auto* imports = module.Record<HostImportTableOf<P>>(module.import_table_address());
    if (imports == nullptr) return "ImportTable lies outside the module";
    if (linkage->identifier != kLinkageIdentifier) {
      return "Linkage identifier is " + Hex(linkage->identifier) + ", expected " +
             Hex(kLinkageIdentifier);
    }
    if (imports->identifier != kPanelServicesRequest) {
      return "ImportTable does not ask for the panel services (identifier " +
             Hex(imports->identifier) + ", expected " + Hex(kPanelServicesRequest) + ")";
    }
    const uint64_t gauge_address = AddressOf(linkage->gauges[0]);
    if (gauge_address == 0) return "Linkage lists no gauge";
    auto* gauge = module.Record<GaugeHeaderOf<P>>(gauge_address);
    if (gauge == nullptr) return "Linkage's gauge header lies outside the module";
    if (gauge->version != kGaugeVersion) {
      return "gauge header version is " + Hex(gauge->version) + ", expected " +
             Hex(kGaugeVersion);
    }
    if (AddressOf(gauge->elements) == 0) return "gauge header has no element list";
    auto* list = module.Record<PtrOf<P, ElementHeaderOf<P>>>(AddressOf(gauge->elements));
    if (list == nullptr) return "gauge element list lies outside the module";
    if (AddressOf(*list) == 0) return "gauge element list is empty";
    auto* root = module.Record<StaticImageElementOf<P>>(AddressOf(*list));
    if (root == nullptr) return "root element lies outside the module";
    if (root->header.kind != kStaticImage) return "root element is not a static image";
    const struct {
      uint64_t code;
      const char* name;
    } routines[] = {
        {AddressOf(gauge->query), "query"},           {AddressOf(gauge->install), "install"},
        {AddressOf(gauge->initialize), "initialize"}, {AddressOf(gauge->update), "update"},
        {AddressOf(gauge->generate), "generate"},     {AddressOf(gauge->draw), "draw"},
        {AddressOf(gauge->kill), "kill"},
    };
    for (const auto& routine : routines) {
      if (routine.code == 0) return std::string("gauge has no ") + routine.name + " routine";
    }
    return {};
  });
}

}  // namespace core

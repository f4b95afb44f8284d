// Fuzz target for a module's records: any memory image gives a module the host rejects with a
// message, or one it installs, runs, clicks and kills, with every read inside the image and
// the host's blocks. The module holds no code: its routines make the standard service calls
// and its callbacks scribble into the text buffers, so the host's own checks see it all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/panel_host.h"
#include "fuzz/record_image.h"

namespace {

using core::CallOutcome;
using core::HostBlock;
using core::Module;
using core::PanelHost;

class BytesModule final : public Module {
 public:
  BytesModule(core::RecordLayout layout, std::vector<uint8_t> image)
      : Module(layout, "fuzz.so"), image_(std::move(image)) {
    linkage_ = fuzz::kImageBase;
    import_table_ = fuzz::kImageBase + fuzz::kImportsAt;
  }

  uint8_t* Bytes(uint64_t address, size_t size) override {
    if (address >= fuzz::kImageBase && address - fuzz::kImageBase <= image_.size() &&
        size <= image_.size() - (address - fuzz::kImageBase)) {
      return image_.data() + (address - fuzz::kImageBase);
    }
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const uint64_t begin = BlockAddress(i);
      if (blocks_[i] && address >= begin && address - begin <= sizes_[i] &&
          size <= sizes_[i] - (address - begin)) {
        return blocks_[i].get() + (address - begin);
      }
    }
    return nullptr;
  }
  uint8_t* WritableBytes(uint64_t address, size_t size) override {
    uint8_t* bytes = Bytes(address, size);
    if (bytes == nullptr) return nullptr;
    const bool in_image = bytes >= image_.data() && bytes <= image_.data() + image_.size();
    if (in_image && address + size > fuzz::kImageBase + fuzz::kReadOnlyFrom) return nullptr;
    return bytes;
  }
  bool IsCode(uint64_t address) const override {
    return address >= fuzz::kCodeBase && address - fuzz::kCodeBase < fuzz::kCodeSize;
  }
  HostBlock Allocate(size_t size) override {
    if (size > 0x10000) return {};
    blocks_.push_back(std::make_unique<uint8_t[]>(size));
    sizes_.push_back(size);
    return {.data = blocks_.back().get(), .address = BlockAddress(blocks_.size() - 1), .size = size};
  }
  void Free(const HostBlock& block) override {
    for (size_t i = 0; i < blocks_.size(); ++i) {
      if (blocks_[i].get() == block.data) blocks_[i].reset();
    }
  }

  // The standard routines, as service calls on the host.
  CallOutcome CallRoutine(uint64_t, std::string_view label, core::RoutineForm,
                          uint32_t argument) override {
    PanelHost& host = *PanelHost::Active();
    using core::ElementOperation;
    using core::MouseOperation;
    if (label == "install") {
      host.ServiceElements(this, ElementOperation::kInstall, root_, argument);
      const uint64_t list = MouseList();
      if (list != 0) {
        host.ServiceMouse(this, MouseOperation::kInstall, list, header_, RootImage() + 4);
        host.ServiceMouse(this, MouseOperation::kRegister, list, header_, 0);
      }
    } else if (label == "initialize") {
      host.ServiceElements(this, ElementOperation::kInitialize, root_, 0);
    } else if (label == "update") {
      host.ServiceElements(this, ElementOperation::kUpdate, root_, 0);
    } else if (label == "draw") {
      host.ServiceElements(this, ElementOperation::kDraw, root_, 0);
    } else if (label == "kill") {
      if (const uint64_t list = MouseList(); list != 0) {
        host.ServiceMouse(this, MouseOperation::kUnregister, list, header_, 0);
      }
      host.ServiceElements(this, ElementOperation::kKill, root_, 0);
    }
    return {};
  }
  CallOutcome CallVariableCallback(uint64_t, std::string_view, uint64_t) override {
    CallBack();
    return {};
  }
  // Writes the image's count of characters, no NUL, into every text buffer the host made.
  CallOutcome CallValueCallback(uint64_t, std::string_view, double value) override {
    CallBack();
    const size_t length = image_.size() > fuzz::kTextLengthAt ? image_[fuzz::kTextLengthAt] : 0;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      if (!blocks_[i] || sizes_[i] <= sizeof(core::ImageRecord)) continue;
      std::memset(blocks_[i].get(), 'x', std::min(length, sizes_[i]));
    }
    return {.real = value};
  }
  CallOutcome CallHandler(uint64_t, std::string_view, int32_t, int32_t) override {
    return {.integer = image_.size() > fuzz::kHandlerResultAt ? image_[fuzz::kHandlerResultAt] : 0u};
  }
  void GiveServices() override {}

  // The re-entrant mode: every callback calls an element service back on the host, as a
  // hostile gauge's would; which one, and on which root, the input chooses.
  void set_reentrant(uint8_t choice) { reentrant_ = choice; }
  void CallBack() {
    if (reentrant_ == 0) return;
    static constexpr core::ElementOperation kOperations[] = {
        core::ElementOperation::kInstall, core::ElementOperation::kInitialize,
        core::ElementOperation::kUpdate,  core::ElementOperation::kGenerate,
        core::ElementOperation::kDraw,    core::ElementOperation::kKill};
    PanelHost::Active()->ServiceElements(this, kOperations[reentrant_ % 6],
                                         reentrant_ & 0x80 ? header_ : root_, 0);
  }

  std::span<const uint8_t> Resource(uint32_t, uint32_t) const override { return {}; }
  std::span<const uint8_t> NamedResource(const char*, const char*) const override { return {}; }
  std::vector<ResourceEntry> Resources() const override { return {}; }
  std::optional<core::ResourceSpot> ResourceAt(const void*) const override { return {}; }

  // The gauge's header and root, read as the host reads them once the records passed.
  void FindGauge() {
    core::WithLayout(layout(), [&]<class P>(P) {
      auto& linkage = *Record<ModuleLinkageOf<P>>(linkage_address());
      header_ = core::AddressOf(linkage.gauges[0]);
      auto& header = *Record<GaugeHeaderOf<P>>(header_);
      root_ = core::AddressOf(*Record<PtrOf<P, ElementHeaderOf<P>>>(core::AddressOf(header.elements)));
    });
  }

 private:
  static uint64_t BlockAddress(size_t index) { return fuzz::kBlockBase + index * 0x10000; }
  uint64_t MouseList() {
    return core::WithLayout(layout(), [&]<class P>(P) -> uint64_t {
      auto* field = Record<PtrOf<P, MouseRectOf<P>>>(fuzz::kImageBase + fuzz::kMouseListAt);
      return field ? core::AddressOf(*field) : 0;
    });
  }
  uint64_t RootImage() {
    return core::WithLayout(layout(), [&]<class P>(P) -> uint64_t {
      auto* root = Record<StaticImageElementOf<P>>(root_);
      return root ? core::AddressOf(root->image) : 0;
    });
  }

  std::vector<uint8_t> image_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::vector<size_t> sizes_;
  uint64_t header_ = 0, root_ = 0;
  uint8_t reentrant_ = 0;
};

}  // namespace

// The first byte: bit 0 the layout; the rest, when not 0, the re-entrant mode's choice.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto layout = data[0] % 2 == 0 ? core::RecordLayout::kNative : core::RecordLayout::k32;
  const auto reentrant = static_cast<uint8_t>(data[0] >> 1);
  auto module = std::make_unique<BytesModule>(layout, std::vector<uint8_t>(data + 1, data + size));
  const core::RecordProblem problem = core::CheckModuleRecords(*module);
  if (problem) {
    if (problem.message.empty()) abort();
    return 0;
  }
  module->FindGauge();
  module->set_reentrant(reentrant);
  PanelHost host;
  core::GaugeInstance* gauge = host.Add(std::move(module));
  host.StartAll();
  // No service a callback calls may move or free the elements under the host's feet.
  const size_t elements = gauge->elements().size();
  const bool running = gauge->stage() == core::Stage::kInitialized;
  host.Step();
  host.Step();
  if (running && !gauge->failed() && gauge->elements().size() != elements) abort();
  for (const core::MouseArea& area : gauge->mouse_areas()) host.Click(*gauge, area.x, area.y);
  size_t text = 0;
  for (const core::ElementState& element : gauge->elements()) {
    text += std::strlen(element.text());
    if (element.kind() == kString &&
        std::strlen(element.text()) > static_cast<size_t>(element.style.max_chars)) {
      abort();
    }
  }
  host.KillAll();
  return static_cast<int>(text & 0);
}

#include "core/win32/machine.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

#include "core/win32/heap.h"
#include "core/win32/instruction_counter.h"
#include "core/win32/machine_internal.h"
#include "core/win32/le_bytes.h"

namespace core::win32 {
struct Machine::Hooks {
  static Machine& Of(void* data) { return *static_cast<Machine*>(data); }
  static bool Record(Machine& m, Stop stop) {
    if (m.stop_->kind != Stop::kNone) return false;
    *m.stop_ = stop;
    return true;
  }
  // Ends the emulation; should the emulator refuse, the call ends as its failure (the first
  // event still wins).
  static void End(uc_engine* uc, Machine& m) {
    if (const uc_err error = uc_emu_stop(uc); error != UC_ERR_OK) {
      Record(m, {.kind = Stop::kEmulator, .error = error});
    }
  }
  // EIP only names the place in a message; an unreadable one is shown as 0.
  static uint32_t Eip(Machine& m) { return m.Reg(UC_X86_REG_EIP).value_or(0); }
  // Reaching the thunk region hands control to the host. A handler that never calls back
  // runs here and the guest goes on to the slot's `ret N`; otherwise emulation stops before
  // the slot's instruction runs and the host loop takes over.
  static void Thunk(uc_engine* uc, uint64_t address, uint32_t, void* data) {
    Machine& m = Of(data);
    if (const Machine::Thunk* thunk = m.InEmulatorThunkAt(address)) {
      if (m.RunInEmulator(*thunk, address)) return;
    } else {
      Record(m, {Stop::kThunk, address});
    }
    End(uc, m);
  }
  static void Block(uc_engine* uc, uint64_t address, uint32_t size, void* data) {
    Machine& m = Of(data);
    m.instructions_ += m.counter_->Count(static_cast<uint32_t>(address), size, [&m](uint32_t at, uint32_t bytes) {
      const uint8_t* code = m.Bytes(at, bytes);
      return code == nullptr ? std::span<const uint8_t>() : std::span<const uint8_t>(code, bytes);
    });
    if (++m.blocks_ > m.block_budget_) {
      Record(m, {Stop::kBudget, address});
    } else if (m.blocks_ % kTimeCheckBlocks == 0 && ThreadTime() > m.time_deadline_) {
      Record(m, {Stop::kTimeBudget, address});
    } else {
      return;
    }
    End(uc, m);
  }
  // Loads and stores of memory mapped through callbacks; the emulator keeps each access
  // inside its region.
  static uint64_t CallbackLoad(uc_engine*, uint64_t offset, unsigned size, void* data) {
    const auto& memory = *static_cast<const CallbackMemory*>(data);
    uint64_t value = 0;
    if (size <= sizeof value && offset <= memory.size - size) {
      std::memcpy(&value, memory.host + offset, size);
    }
    return value;
  }
  static void CallbackStore(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* data) {
    const auto& memory = *static_cast<const CallbackMemory*>(data);
    if (size <= sizeof value && offset <= memory.size - size) {
      std::memcpy(memory.host + offset, &value, size);
    }
  }
  static bool Memory(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* data) {
    Machine& m = Of(data);
    // EIP is only exact to the start of the block here.
    Record(m, {Stop::kMemory, address, Eip(m), type});
    return false;
  }
  static void Interrupt(uc_engine* uc, uint32_t number, void* data) {
    Machine& m = Of(data);
    Record(m, {Stop::kInterrupt, 0, Eip(m), 0, number});
    End(uc, m);
  }
  // sysenter and syscall: the system's own entry, which a module never uses; on Windows the
  // call faults.
  static void SystemCall(uc_engine* uc, void* data) {
    Machine& m = Of(data);
    Record(m, {Stop::kSystemCall, 0, Eip(m)});
    End(uc, m);
  }
  static bool InvalidInstruction(uc_engine*, void* data) {
    Machine& m = Of(data);
    Record(m, {Stop::kInvalidInstruction, 0, Eip(m)});
    return false;
  }
};

// ---------------------------------------------------------------------------------------
// ImportCall

uint32_t ImportCall::Arg(int index) {
  const uint32_t at = esp_ + 4 + 4 * static_cast<uint32_t>(index);
  auto value = machine_.Read32(at);
  if (!value) {
    Fault("argument " + std::to_string(index) + " at " + Hex(at) + " is unreadable");
    return 0;
  }
  return *value;
}

double ImportCall::DoubleArg(int word_index) {
  const uint32_t at = esp_ + 4 + 4 * static_cast<uint32_t>(word_index);
  const uint8_t* bytes = machine_.Bytes(at, 8);
  if (bytes == nullptr) {
    Fault("double argument at " + Hex(at) + " is unreadable");
    return 0;
  }
  double value;
  std::memcpy(&value, bytes, 8);
  return value;
}

std::optional<std::string> ImportCall::StringArg(int index, size_t limit) {
  const uint32_t address = Arg(index);
  if (address == 0) return std::nullopt;
  auto text = machine_.ReadString(address, limit);
  if (!text) {
    Fault("string argument " + std::to_string(index) + " at " + Hex(address) +
          " is unreadable or longer than " + std::to_string(limit) + " bytes");
  }
  return text;
}

void ImportCall::Fault(std::string message, Check check) {
  if (!fault_.empty()) return;
  fault_ = std::move(message);
  fault_check_ = check;
}

std::string CallResult::Describe() const {
  std::string text = fault ? fault->Message() : std::string();
  for (const Breach& breach : breaches) text += (text.empty() ? "" : "\n") + breach.Message();
  return text;
}

// ---------------------------------------------------------------------------------------
// Set-up

Machine::Machine()
    : stop_(std::make_unique<Stop>()), counter_(std::make_unique<InstructionCounter>()) {}

Machine::~Machine() {
  // The machine is going: a failure to free the emulator's state leaves nothing to undo.
  if (uc_ != nullptr) static_cast<void>(uc_close(uc_));
  for (const Region& region : regions_) munmap(region.host, region.size);
}

std::optional<SetupFailure> Machine::Map(uint32_t address, uint32_t size, uint8_t* host,
                                         uint32_t protection) {
  const uc_err error = uc_mem_map_ptr(uc_, address, size, protection, host);
  if (error != UC_ERR_OK) {
    return SetupFailure{.what = EmulatorError("cannot map " + Hex(address) + "+" + Hex(size), error)};
  }
  mappings_.push_back({address, size, protection});
  return std::nullopt;
}

std::optional<SetupFailure> Machine::MapThroughCallbacks(uint32_t address, CallbackMemory& memory) {
  const uc_err error = uc_mmio_map(uc_, address, memory.size, Hooks::CallbackLoad, &memory,
                                   Hooks::CallbackStore, &memory);
  if (error != UC_ERR_OK) {
    return SetupFailure{
        .what = EmulatorError("cannot map " + Hex(address) + "+" + Hex(memory.size), error)};
  }
  mappings_.push_back({address, memory.size, UC_PROT_READ | UC_PROT_WRITE});
  return std::nullopt;
}

Machine::LoadResult Machine::Load(const std::filesystem::path& path, const ImportResolver& resolve,
                                  LoadOptions options) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {nullptr, "cannot open " + path.string()};
  // One read of the whole file: a module with its clips is megabytes.
  const std::streamoff size = in.tellg();
  if (size < 0) return {nullptr, "cannot read " + path.string()};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    return {nullptr, "cannot read " + path.string()};
  }
  if (options.file_name.empty()) options.file_name = path.string();
  return Load(bytes, resolve, std::move(options));
}

Machine::LoadResult Machine::Load(std::span<const uint8_t> file, const ImportResolver& resolve,
                                  LoadOptions options) {
  PeParse parsed = ParsePe32(file);
  if (!parsed.ok()) return {nullptr, parsed.error, Check::kPeShape};
  const PeImage& image = *parsed.image;
  if (image.has_tls) {
    return {nullptr, "the module has a TLS directory, which this loader does not run", Check::kPeTls};
  }
  if (options.stack_bytes < kPage || options.stack_bytes > (64u << 20)) {
    return {nullptr, "LoadOptions stack_bytes " + std::to_string(options.stack_bytes) +
                         " is outside 4 KiB..64 MiB"};
  }
  if (options.heap_bytes == 0 || options.heap_bytes > (256u << 20)) {
    return {nullptr, "LoadOptions heap_bytes " + std::to_string(options.heap_bytes) +
                         " is outside 1 byte..256 MiB"};
  }

  // The image goes between the stack and the heap, at its preferred base when it fits there.
  const uint32_t size = RoundUp(image.size_of_image, kPage);
  auto fits = [&](uint32_t base) {
    return base >= kStackTop && base % 0x10000 == 0 && base < kHeapBase && size <= kHeapBase - base;
  };
  uint32_t base = options.base;
  if (base != 0 && !fits(base)) {
    return {nullptr, "LoadOptions base " + Hex(base) + " cannot hold the " + Hex(size) + "-byte image"};
  }
  if (base == 0) base = fits(image.image_base) ? image.image_base : kStackTop;
  if (!fits(base)) return {nullptr, "SizeOfImage " + Hex(size) + " does not fit the address space"};
  if (base != image.image_base && image.relocations_stripped) {
    return {nullptr, "the image cannot be moved from its preferred base " + Hex(image.image_base) +
                         " (relocations stripped) to " + Hex(base), Check::kPeRelocations};
  }

  std::unique_ptr<Machine> machine(new Machine());
  machine->image_ = std::move(*parsed.image);
  machine->file_name_ = options.file_name.empty() ? "module.dll" : options.file_name;
  machine->block_budget_ = options.block_budget;
  machine->time_budget_ = options.time_budget;
  if (const uc_err error = uc_open(UC_ARCH_X86, UC_MODE_32, &machine->uc_); error != UC_ERR_OK) {
    machine->uc_ = nullptr;
    return {nullptr, EmulatorError("cannot start the CPU emulator", error), Check::kFaultEmulator};
  }
  if (auto failure = machine->LoadImage(file, resolve, base, options)) {
    return {nullptr, std::move(failure->what), failure->check};
  }
  if (options.run_entry && machine->image_.entry_rva != 0) {
    const CallResult attach = machine->Call(base + machine->image_.entry_rva, {base, 1, 0},
                                            ReturnKind::kInt32, "entry point (process attach)");
    if (!attach.ok()) {
      const Breach& first = attach.fault ? *attach.fault : attach.breaches.front();
      return {nullptr, attach.Describe(), first.check, true};
    }
    if (attach.value == 0) {
      return {nullptr, "entry point returned FALSE for process attach", Check::kEntryRefused, true};
    }
    machine->attached_ = true;
  }
  return {std::move(machine), {}};
}

std::optional<SetupFailure> Machine::LoadImage(std::span<const uint8_t> file,
                                               const ImportResolver& resolve, uint32_t base,
                                               const LoadOptions& options) {
  auto fail = [](std::string what, Check check = Check::kFaultEmulator) {
    return SetupFailure{check, std::move(what)};
  };
  // Host memory for every region; mmap gives page-aligned, zero-filled memory.
  auto allocate = [&](uint32_t address, uint32_t size, int flags = 0) -> uint8_t* {
    void* host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags,
                      -1, 0);
    if (host == MAP_FAILED) return nullptr;
    regions_.push_back({address, size, static_cast<uint8_t*>(host)});
    return static_cast<uint8_t*>(host);
  };
  const uint32_t image_size = RoundUp(image_.size_of_image, kPage);
  // The whole image is written next; one populating mmap is far cheaper than a page fault
  // for each of its pages (megabytes for a module with clips).
  uint8_t* memory = allocate(base, image_size, MAP_POPULATE);
  if (memory == nullptr) return fail("out of memory for the image");
  LayOut(image_, file, {memory, image_size});
  base_ = base;

  // Move every absolute address by the distance from the preferred base.
  const uint32_t delta = base - image_.image_base;
  if (delta != 0) {
    std::span<uint8_t> bytes(memory, image_size);
    for (uint32_t rva : image_.relocations) PutLe32(bytes, rva, Le32(bytes, rva) + delta);
  }

  // The page below the stack stays unmapped, so an overflow faults.
  const uint32_t stack_size = RoundUp(options.stack_bytes, kPage);
  stack_ = {allocate(kStackTop - stack_size, stack_size), stack_size};
  const uint32_t heap_size = RoundUp(options.heap_bytes, kPage);
  uint8_t* heap = allocate(kHeapBase, heap_size);
  const uint32_t fill_size = std::min(heap_size, kFillMaxSize);
  fill_ = {allocate(kFillBase, fill_size), fill_size};
  uint8_t* thunks = allocate(kThunkBase, kThunkRegionSize);
  if (stack_.host == nullptr || heap == nullptr || fill_.host == nullptr || thunks == nullptr) {
    return fail("out of memory for the machine");
  }
  // Never executed (the hook stops first); if it were, a breakpoint trap ends the call.
  // Handlers that run inside the emulator put a return in their slot.
  std::memset(thunks, 0xCC, kThunkRegionSize);
  heap_ = std::make_unique<HeapAllocator>(heap_size);
  fill_heap_ = std::make_unique<HeapAllocator>(fill_.size);

  // Imports become thunks, written into their slots before any protection applies.
  for (const PeImport& import : image_.imports) {
    HostFunction function = resolve ? resolve(import) : HostFunction{};
    if (!function.handler) {
      return fail("imports " + import.Describe() + ", which the host does not provide",
                  Check::kPeImports);
    }
    const uint32_t address = MakeThunk(import.Describe(), function.argument_bytes,
                                       std::move(function.handler), function.calls_back);
    if (address == 0) return fail("too many imports", Check::kPeImports);
    PutLe32({memory, image_size}, import.slot_rva, address);
  }

  // Page protections: headers and gaps read-only, each section as it asks.
  std::vector<uint32_t> protection(image_size / kPage, UC_PROT_READ);
  for (const PeSection& section : image_.sections) {
    uint32_t wanted = UC_PROT_READ;
    if (section.writable()) wanted |= UC_PROT_WRITE;
    if (section.executable()) wanted |= UC_PROT_EXEC;
    const uint32_t first = section.rva / kPage;
    const uint64_t end = (image_.MappedEnd(section) + kPage - 1) / kPage;
    for (uint32_t page = first; page < end && page < protection.size(); ++page) {
      protection[page] = page == first || page + 1 == end ? protection[page] | wanted : wanted;
    }
  }
  for (uint32_t page = 0; page < protection.size();) {
    uint32_t end = page;
    while (end < protection.size() && protection[end] == protection[page]) ++end;
    if (auto failure = Map(base + page * kPage, (end - page) * kPage, memory + page * kPage,
                           protection[page])) {
      return failure;
    }
    page = end;
  }
  // The emulator puts every store to its ordinary memory on a slow path (about twice the
  // cost of a store through callbacks), while its loads from there are ten times cheaper.
  // The stack, about as many stores as loads, and the fill region, nearly all stores, are
  // cheaper through callbacks; the image and the heap, mostly loaded and possibly code, are
  // not. The emulator refuses to run code from memory mapped through callbacks, as the
  // system refuses to run data.
  if (auto failure = MapThroughCallbacks(stack_bottom(), stack_)) return failure;
  if (auto failure = Map(kHeapBase, heap_size, heap, UC_PROT_ALL)) return failure;
  if (auto failure = MapThroughCallbacks(kFillBase, fill_)) return failure;
  if (auto failure = Map(kThunkBase, kThunkRegionSize, thunks, UC_PROT_READ | UC_PROT_EXEC)) {
    return failure;
  }

  uc_hook hook;
  const bool hooked =
      uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::Thunk), this,
                  kThunkBase, kThunkBase + kThunkRegionSize - 1) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(Hooks::Block), this, 1, 0) ==
          UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(Hooks::Memory), this,
                  1, 0) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::Interrupt), this, 1,
                  0) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID,
                  reinterpret_cast<void*>(Hooks::InvalidInstruction), this, 1, 0) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(Hooks::SystemCall), this, 1,
                  0, UC_X86_INS_SYSENTER) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(Hooks::SystemCall), this, 1,
                  0, UC_X86_INS_SYSCALL) == UC_ERR_OK;
  if (!hooked) return fail("cannot install the emulator hooks");
  // No exit addresses: the thunk hook ends every run. With one, each start of emulation
  // rebuilds the exit set from its `until` argument and each stop drops the translated code
  // at every exit, a page-table walk and a cache flush per call into or out of the host.
  uint64_t no_exit = 0;
  if (uc_ctl_exits_enable(uc_) != UC_ERR_OK || uc_ctl_set_exits(uc_, &no_exit, 0) != UC_ERR_OK) {
    return fail("cannot clear the emulator's exit addresses");
  }
  return std::nullopt;
}

CallResult Machine::Unload() {
  if (!attached_) return {};
  attached_ = false;
  return Call(base_ + image_.entry_rva, {base_, 0, 0}, ReturnKind::kInt32,
              "entry point (process detach)");
}

// ---------------------------------------------------------------------------------------
// Memory

const Machine::Region* Machine::RegionOf(uint32_t address, uint32_t size) const {
  for (const Region& region : regions_) {
    if (address >= region.base && address - region.base <= region.size &&
        size <= region.size - (address - region.base)) {
      return &region;
    }
  }
  return nullptr;
}

const uint8_t* Machine::Bytes(uint32_t address, uint32_t size) const {
  const Region* region = RegionOf(address, size);
  return region == nullptr ? nullptr : region->host + (address - region->base);
}

uint8_t* Machine::MutableBytes(uint32_t address, uint32_t size) {
  const Region* region = RegionOf(address, size);
  return region == nullptr ? nullptr : region->host + (address - region->base);
}

uint8_t* Machine::GuestWritableBytes(uint32_t address, uint32_t size) {
  uint8_t* bytes = MutableBytes(address, size);
  if (bytes == nullptr) return nullptr;
  // Every byte of the range lies in some writable mapping; mappings do not overlap.
  uint64_t at = address;
  const uint64_t end = uint64_t{address} + size;
  while (at < end) {
    const Mapping* covering = nullptr;
    for (const Mapping& mapping : mappings_) {
      if (at >= mapping.base && at - mapping.base < mapping.size) covering = &mapping;
    }
    if (covering == nullptr || (covering->protection & UC_PROT_WRITE) == 0) return nullptr;
    at = uint64_t{covering->base} + covering->size;
  }
  return bytes;
}

std::span<const uint8_t> Machine::ImageBytes() const {
  return {Bytes(base_, image_.size_of_image), image_.size_of_image};
}

uint32_t Machine::Address(const void* host_pointer) const {
  const auto* pointer = static_cast<const uint8_t*>(host_pointer);
  for (const Region& region : regions_) {
    if (pointer >= region.host && pointer < region.host + region.size) {
      return region.base + static_cast<uint32_t>(pointer - region.host);
    }
  }
  return 0;
}

std::optional<uint32_t> Machine::Read32(uint32_t address) const {
  const uint8_t* bytes = Bytes(address, 4);
  if (bytes == nullptr) return std::nullopt;
  return Le32({bytes, 4}, 0);
}

bool Machine::Write32(uint32_t address, uint32_t value) {
  uint8_t* bytes = MutableBytes(address, 4);
  if (bytes == nullptr) return false;
  PutLe32({bytes, 4}, 0, value);
  return true;
}

std::optional<std::string> Machine::ReadString(uint32_t address, size_t limit) const {
  std::string text;
  for (size_t i = 0; i <= limit; ++i) {
    if (address > UINT32_MAX - i) return std::nullopt;
    const uint8_t* byte = Bytes(address + static_cast<uint32_t>(i), 1);
    if (byte == nullptr) return std::nullopt;
    if (*byte == 0) return text;
    text.push_back(static_cast<char>(*byte));
  }
  return std::nullopt;
}

uint32_t Machine::AllocateIn(HeapAllocator& heap, uint32_t base, uint32_t size, uint32_t align) {
  auto offset = heap.Allocate(size, align);
  if (!offset) return 0;
  std::memset(MutableBytes(base + *offset, size), 0, size);
  return base + *offset;
}

uint32_t Machine::Allocate(uint32_t size, uint32_t align) {
  return AllocateIn(*heap_, kHeapBase, size, align);
}

uint32_t Machine::AllocateFill(uint32_t size, uint32_t align) {
  return AllocateIn(*fill_heap_, kFillBase, size, align);
}

void Machine::Free(uint32_t address) {
  if (address >= kFillBase && address - kFillBase < fill_.size) {
    fill_heap_->Free(address - kFillBase);  // never code, so no translation to drop
    return;
  }
  if (address < kHeapBase) return;
  if (auto size = heap_->Free(address - kHeapBase)) CodeWritten(address, *size);
}

void Machine::CodeWritten(uint32_t address, uint32_t size) {
  // Translated code of these bytes is stale now.
  if (size == 0) return;
  counter_->Forget();
  if (const uc_err error = uc_ctl_remove_cache(uc_, address, uint64_t{address} + size);
      error != UC_ERR_OK && !stale_code_) {
    stale_code_ = EmulatorError("cannot drop translated code of " + Hex(address) + "+" + Hex(size),
                                error);
  }
}

uint32_t Machine::Export(std::string_view name) const {
  auto rva = image_.Export(name);
  return rva ? base_ + *rva : 0;
}

uint32_t Machine::MakeThunk(std::string name, uint32_t argument_bytes, Handler handler,
                           CallsBack calls_back) {
  const uint32_t slot = kFirstThunkSlot + static_cast<uint32_t>(thunks_.size());
  if (slot >= kThunkRegionSize / kThunkSize) return 0;
  const uint32_t address = SlotAddress(slot);
  // `ret N` encodes at most 0xFFFF bytes; a larger count takes the host loop.
  const bool in_emulator =
      calls_back == CallsBack::kNever && handler && argument_bytes <= 0xFFFF;
  thunks_.push_back({std::move(name), argument_bytes, std::move(handler), in_emulator});
  if (in_emulator) {
    // The hook runs the handler on reaching the slot; then the guest returns by itself.
    uint8_t* code = MutableBytes(address, kThunkSize);
    if (argument_bytes == 0) {
      code[0] = 0xC3;  // ret
    } else {
      code[0] = 0xC2;  // ret imm16
      code[1] = static_cast<uint8_t>(argument_bytes);
      code[2] = static_cast<uint8_t>(argument_bytes >> 8);
    }
    // The slot may have been translated as it was, had code jumped there before.
    if (started_) CodeWritten(address, kThunkSize);
  }
  return address;
}

// ---------------------------------------------------------------------------------------
// Registers

std::optional<uint32_t> Machine::Reg(int id) const {
  uint32_t value = 0;
  if (uc_reg_read(uc_, id, &value) != UC_ERR_OK) return std::nullopt;
  return value;
}

}  // namespace core::win32

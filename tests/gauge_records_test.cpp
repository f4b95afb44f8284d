// The records of every listed gauge, read from each module's memory on both back ends, at the
// module's own layout: the rules every record keeps (lists end, host-owned bytes are zero,
// elements link to their gauge), then one row per gauge of what the host's model leaves
// out: which elements hold which failure lists, and which callbacks each element has.
// Last, the size each gauge is placed by. What the gauges do with their records is checked
// in each gauge's own tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/gauge_harness.h"
#include "tests/support/gauge_tables.h"

namespace bench::testing {
namespace {

using core::AddressOf;
using core::WithLayout;

struct FailureEntry {
  uint32_t system, action;
  bool operator==(const FailureEntry&) const = default;
};
using FailureList = std::vector<FailureEntry>;

// What one gauge's records hold beyond the model, with shared records named by number:
// failure lists and callbacks are numbered in the order the tree walk first meets them, so
// two elements with the same number share one record or one function.
struct RecordRow {
  const char* gauge;
  std::vector<FailureList> failure_lists;
  std::vector<int> failure_list_of;        // per element in tree order; -1: none
  std::vector<std::vector<int>> callbacks;  // per element: needle or icon {callback}, string
                                            // {source 0, 1, 2, value}, image {}; -1: null
};

// One row per gauge, from each gauge's folder.
const RecordRow kRecordRows[] = {
#include "gauge_rows/records.inc"
};

// What a panel builder places each gauge by: its width on the panel, the simulator's scale
// for it, and its picture's size in pixels.
struct SizeRow {
  const char* gauge;
  int32_t nominal_width;
  int width, height;
};

// One row per gauge, from each gauge's folder.
const SizeRow kSizeRows[] = {
#include "gauge_rows/sizes.inc"
};

// Bounds on the walk, so that a list without its end fails instead of running on.
constexpr size_t kFailureListLimit = 64;

bool AllZero(const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Walks one module's records from Linkage, checking the rules every record keeps as it
// goes, and returns its row.
class RecordWalk {
 public:
  RecordWalk(Module& module, const std::string& gauge_name) : module_(module) {
    WithLayout(module.layout(), [&]<class P>(P) { Walk<P>(gauge_name); });
  }
  const std::vector<FailureList>& failure_lists() const { return failure_lists_; }
  const std::vector<int>& failure_list_of() const { return failure_list_of_; }
  const std::vector<std::vector<int>>& callbacks() const { return callbacks_; }

 private:
  template <class T>
  const T* Read(uint64_t address, const std::string& what) {
    const T* record = module_.Record<T>(address);
    EXPECT_NE(record, nullptr) << what << " at " << Hex(address) << " is not in the module";
    return record;
  }

  // Entries of a null-terminated list of record addresses, within `limit`.
  template <class P, class T>
  std::vector<uint64_t> List(uint64_t address, size_t limit, const std::string& what) {
    std::vector<uint64_t> entries;
    for (size_t i = 0; i <= limit; ++i) {
      const auto* entry = Read<PtrOf<P, T>>(address + i * sizeof(PtrOf<P, T>), what);
      if (entry == nullptr) return entries;
      const uint64_t target = AddressOf(*entry);
      if (target == 0) return entries;
      entries.push_back(target);
    }
    ADD_FAILURE() << what << " has no end within " << limit << " entries";
    return entries;
  }

  int Numbered(std::map<uint64_t, int>& numbers, uint64_t address) {
    if (address == 0) return -1;
    return numbers.try_emplace(address, static_cast<int>(numbers.size())).first->second;
  }

  template <class P>
  void Walk(const std::string& gauge_name) {
    const auto* linkage = Read<ModuleLinkageOf<P>>(module_.linkage_address(), "Linkage");
    if (linkage == nullptr) return;
    EXPECT_EQ(Field(linkage->identifier), kLinkageIdentifier);
    EXPECT_TRUE(AllZero(linkage->host, sizeof linkage->host)) << "Linkage host bytes";
    EXPECT_EQ(AddressOf(linkage->gauges[1]), 0u) << "Linkage lists one gauge";
    header_ = AddressOf(linkage->gauges[0]);

    const auto* imports = Read<HostImportTableOf<P>>(module_.import_table_address(), "ImportTable");
    if (imports != nullptr) {
      EXPECT_EQ(Field(imports->identifier), kPanelServicesRequest);
      EXPECT_EQ(Field(imports->end_identifier), 0u);
      EXPECT_EQ(AddressOf(imports->end_pointer), 0u);
    }

    const auto* header = Read<GaugeHeaderOf<P>>(header_, "gauge header");
    if (header == nullptr) return;
    EXPECT_EQ(module_.String(AddressOf(header->name), 256), gauge_name);
    EXPECT_EQ(Field(header->version), kGaugeVersion);
    EXPECT_EQ(Field(header->reserved), 0u);
    EXPECT_TRUE(AllZero(header->host, sizeof header->host)) << "gauge header host bytes";
    for (uint64_t routine : {AddressOf(header->query), AddressOf(header->install),
                             AddressOf(header->initialize), AddressOf(header->update),
                             AddressOf(header->generate), AddressOf(header->draw),
                             AddressOf(header->kill)}) {
      EXPECT_TRUE(module_.IsCode(routine)) << "a routine at " << Hex(routine) << " is not code";
    }
    const std::vector<uint64_t> roots =
        List<P, ElementHeaderOf<P>>(AddressOf(header->elements), 2, "the gauge's element list");
    ASSERT_EQ(roots.size(), 1u) << "the element list holds the root alone";
    Element<P>(roots[0], "element 0");
  }

  // One element and, after it, the elements of its next list: the tree order of the model.
  template <class P>
  void Element(uint64_t address, const std::string& what) {
    SCOPED_TRACE(what);
    const auto* head = Read<ElementHeaderOf<P>>(address, what);
    if (head == nullptr) return;
    EXPECT_EQ(AddressOf(head->gauge), header_) << "the element names another gauge";
    EXPECT_EQ(Field(head->flags2), 0u);
    EXPECT_EQ(Field(head->reserved), 0u);
    EXPECT_TRUE(AllZero(head->host_a, sizeof head->host_a)) << "header host_a";
    EXPECT_TRUE(AllZero(head->host_b, sizeof head->host_b)) << "header host_b";
    Failures(AddressOf(head->failures));

    std::vector<int> callbacks;
    switch (Field(head->kind)) {
      case kStaticImage: {
        const auto* image = Read<StaticImageElementOf<P>>(address, what);
        if (image == nullptr) return;
        EXPECT_EQ(AddressOf(image->image), 0u) << "the image record is the host's to set";
        EXPECT_TRUE(AllZero(image->host, sizeof image->host)) << "image host bytes";
        break;
      }
      case kNeedle: {
        const auto* needle = Read<NeedleElementOf<P>>(address, what);
        if (needle == nullptr) return;
        Variable(needle->source);
        EXPECT_TRUE(AllZero(needle->host_a, sizeof needle->host_a)) << "needle host_a";
        EXPECT_TRUE(AllZero(needle->host_b, sizeof needle->host_b)) << "needle host_b";
        const uint32_t count = Field(needle->calibration_count);
        const uint64_t table = AddressOf(needle->calibration);
        for (uint32_t i = 0; i < count && i < core::kCalibrationLimit; ++i) {
          const auto* point = Read<NonlinearityEntry>(table + i * sizeof(NonlinearityEntry), what);
          if (point == nullptr) break;
          EXPECT_TRUE(AllZero(point->host, sizeof point->host)) << "calibration point " << i;
        }
        callbacks.push_back(Numbered(callbacks_seen_, AddressOf(needle->callback)));
        break;
      }
      case kString: {
        const auto* text = Read<StringElementOf<P>>(address, what);
        if (text == nullptr) return;
        for (const ModuleVar& source : text->sources) Variable(source);
        EXPECT_TRUE(AllZero(text->host_a, sizeof text->host_a)) << "string host_a";
        EXPECT_TRUE(AllZero(text->host_b, sizeof text->host_b)) << "string host_b";
        EXPECT_TRUE(AllZero(text->host_c, sizeof text->host_c)) << "string host_c";
        EXPECT_TRUE(AllZero(text->host_d, sizeof text->host_d)) << "string host_d";
        EXPECT_TRUE(AllZero(text->host_e, sizeof text->host_e)) << "string host_e";
        EXPECT_EQ(AddressOf(text->text), 0u) << "the text buffer is the host's to set";
        // The face is NUL-padded: nothing but NULs after its end.
        const char* face = text->font_face;
        size_t end = 0;
        while (end < sizeof text->font_face && face[end] != '\0') ++end;
        EXPECT_LT(end, sizeof text->font_face) << "the font face has no NUL";
        if (end < sizeof text->font_face) {
          EXPECT_TRUE(AllZero(face + end, sizeof text->font_face - end)) << "font face padding";
        }
        // By index: a packed array must not be bound by reference.
        constexpr size_t kSources = sizeof text->source_callbacks / sizeof text->source_callbacks[0];
        for (size_t s = 0; s < kSources; ++s) {
          callbacks.push_back(Numbered(callbacks_seen_, AddressOf(text->source_callbacks[s])));
        }
        callbacks.push_back(Numbered(callbacks_seen_, AddressOf(text->value_callback)));
        break;
      }
      case kIcon: {
        const auto* icon = Read<IconElementOf<P>>(address, what);
        if (icon == nullptr) return;
        Variable(icon->source);
        EXPECT_TRUE(AllZero(icon->host_a, sizeof icon->host_a)) << "icon host_a";
        EXPECT_TRUE(AllZero(icon->host_b, sizeof icon->host_b)) << "icon host_b";
        callbacks.push_back(Numbered(callbacks_seen_, AddressOf(icon->callback)));
        break;
      }
      default:
        ADD_FAILURE() << "kind " << Field(head->kind);
    }
    for (int callback : callbacks) {
      if (callback < 0) continue;
      const uint64_t code = [&] {
        for (const auto& [at, number] : callbacks_seen_) {
          if (number == callback) return at;
        }
        return uint64_t{0};
      }();
      EXPECT_TRUE(module_.IsCode(code)) << "callback " << Hex(code) << " is not code";
    }
    callbacks_.push_back(std::move(callbacks));

    const uint64_t next = AddressOf(head->next);
    if (next == 0) return;
    const std::vector<uint64_t> over =
        List<P, ElementHeaderOf<P>>(next, core::kElementListLimit, what + " next list");
    for (uint64_t element : over) {
      Element<P>(element, "element " + std::to_string(callbacks_.size()));
    }
  }

  void Variable(const ModuleVar& variable) {
    EXPECT_TRUE(AllZero(variable.host_a, sizeof variable.host_a)) << "variable host_a";
    EXPECT_TRUE(AllZero(variable.host_b, sizeof variable.host_b)) << "variable host_b";
  }

  // A failure list ends with an all-zero record; every entry's reserved field is 0.
  void Failures(uint64_t address) {
    if (address == 0) {
      failure_list_of_.push_back(-1);
      return;
    }
    const bool first_use = !failure_numbers_.contains(address);
    failure_list_of_.push_back(Numbered(failure_numbers_, address));
    if (!first_use) return;
    FailureList list;
    for (size_t i = 0;; ++i) {
      if (i == kFailureListLimit) {
        ADD_FAILURE() << "a failure list has no all-zero end within " << kFailureListLimit;
        break;
      }
      const auto* entry = Read<FailureRecord>(address + i * sizeof(FailureRecord), "failure list");
      if (entry == nullptr) break;
      if (AllZero(entry, sizeof *entry)) break;
      EXPECT_NE(Field(entry->system), 0u) << "failure entry " << i << " ends the list early";
      EXPECT_EQ(Field(entry->reserved), 0u) << "failure entry " << i;
      list.push_back({Field(entry->system), Field(entry->action)});
    }
    failure_lists_.push_back(std::move(list));
  }

  Module& module_;
  uint64_t header_ = 0;
  std::map<uint64_t, int> failure_numbers_;
  std::map<uint64_t, int> callbacks_seen_;
  std::vector<FailureList> failure_lists_;
  std::vector<int> failure_list_of_;
  std::vector<std::vector<int>> callbacks_;
};

using GaugeRecords = BackendTest;
INSTANTIATE_FOR_EACH_BACKEND(GaugeRecords);

// Read as shipped: loaded, never installed, so every host-owned byte must still be zero.
TEST_P(GaugeRecords, ListsEndHostBytesAreZeroAndEachGaugeHoldsItsRow) {
  ASSERT_EQ(std::size(kRecordRows), std::size(kGaugeNames)) << "a gauge without a row";
  for (const RecordRow& row : kRecordRows) {
    SCOPED_TRACE(row.gauge);
    GaugeHarness harness = GaugeHarness::ForGauge(row.gauge, backend());
    ASSERT_GAUGE_LOADED(harness);
    const RecordWalk walk(harness.gauge().module(), row.gauge);
    EXPECT_EQ(walk.failure_lists(), row.failure_lists);
    EXPECT_EQ(walk.failure_list_of(), row.failure_list_of);
    EXPECT_EQ(walk.callbacks(), row.callbacks);

    // The walk met the elements the host builds, in the same order.
    harness.Start();
    ASSERT_EQ(harness.gauge().elements().size(), walk.callbacks().size());
    // A mouse list, where there is one, ends as the host needs it to.
    const std::vector<MouseArea>& areas = harness.gauge().mouse_areas();
    if (!areas.empty()) {
      ASSERT_GE(areas.size(), 2u);
      EXPECT_EQ(areas.front().kind, kMouseParent);
      EXPECT_EQ(areas.back().kind, kMouseEndOfList);
      EXPECT_EQ(areas[areas.size() - 2].kind, kMouseEndOfParent);
    }
    EXPECT_EQ(harness.Violations(), "");
  }
}

TEST_P(GaugeRecords, EachGaugeHasItsSize) {
  ASSERT_EQ(std::size(kSizeRows), std::size(kGaugeNames)) << "a gauge without a row";
  for (const SizeRow& row : kSizeRows) {
    SCOPED_TRACE(row.gauge);
    GaugeHarness harness = GaugeHarness::ForGauge(row.gauge, backend());
    ASSERT_GAUGE_LOADED(harness);
    harness.Start();
    EXPECT_EQ(harness.gauge().name(), row.gauge);
    EXPECT_EQ(harness.gauge().nominal_width(), row.nominal_width);
    EXPECT_EQ(harness.gauge().width(), row.width);
    EXPECT_EQ(harness.gauge().height(), row.height);
  }
}

}  // namespace
}  // namespace bench::testing

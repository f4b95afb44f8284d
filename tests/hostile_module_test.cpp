// Hostile gauges (fixtures/hostile_gauge.cpp) loaded in-process the way run, render and view
// load them: each ends in a named check or a clean refusal, and the host's own memory stays
// whole (the sanitizer build runs these too). Then the 32-bit engine's own defences: host
// writes obey page protection, stack overflows and direct system calls are named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "bench/run.h"
#include "bench/validate.h"
#include "bench/view_session.h"
#include "core/sound_device.h"
#include "tests/support/gauge_harness.h"

namespace bench::testing {
namespace {

namespace fs = std::filesystem;

// A hostile fixture of one back end: the native build beside the other fixtures, the
// 32-bit one from the win32 preset.
fs::path HostilePath(const std::string& fixture, Backend backend) {
  return backend == Backend::kNative
             ? fs::path(GAUGE_FIXTURE_DIR) / "hostile" / (fixture + ".so")
             : fs::path(GAUGE_WIN32_FIXTURE_DIR) / (fixture + ".gau");
}

#define SKIP_UNLESS_BUILT(path)                                                            \
  if (!fs::exists(path))                                                                   \
  GTEST_SKIP() << (path) << " is not built"                                                \
               << ((path).extension() == ".gau"                                            \
                       ? "; the 32-bit fixtures come from cmake --build --preset win32"   \
                       : "")

bool HasCheck(const PanelHost& host, core::Check check) {
  return std::any_of(host.violations().begin(), host.violations().end(),
                     [&](const Violation& v) { return v.check == check; });
}

std::string Listed(const PanelHost& host) {
  std::string text;
  for (const Violation& v : host.violations()) text += "[" + std::string(v.id()) + "] " + v.what + "\n";
  return text;
}

struct HostileCase {
  const char* fixture;
  bool native;           // built natively as well (the rest would take the host down with them)
  core::Check check;     // what the host names
  bool stops_gauge;      // the gauge is stopped, not merely reported
};

void PrintTo(const HostileCase& hostile, std::ostream* out) { *out << hostile.fixture; }

const HostileCase kHostileCases[] = {
    {"hostile_install_in_callback", true, core::Check::kElementsInCallback, false},
    {"hostile_kill_in_callback", true, core::Check::kElementsInCallback, false},
    {"hostile_sound_hog", true, core::Check::kSoundMemory, false},
    {"hostile_sound_flood", true, core::Check::kSoundBuffers, false},
    {"hostile_sound_endless", false, core::Check::kFaultRunaway, true},
    {"hostile_print_rdata", false, core::Check::kHostWriteReadOnly, true},
    {"hostile_print_thunk", false, core::Check::kHostWriteReadOnly, true},
    {"hostile_recursion", false, core::Check::kStackOverflow, true},
    {"hostile_sysenter", false, core::Check::kSystemCall, true},
    {"hostile_syscall", false, core::Check::kSystemCall, true},
    {"hostile_int2e", false, core::Check::kSystemCall, true},
};

class HostileModule : public ::testing::TestWithParam<std::tuple<HostileCase, Backend>> {
 protected:
  const HostileCase& hostile() const { return std::get<0>(GetParam()); }
  Backend backend() const { return std::get<1>(GetParam()); }
  fs::path path() const { return HostilePath(hostile().fixture, backend()); }
  PanelLayout Layout() const {
    return {.file = "hostile.panel", .gauges = {{.module = path().string(), .x = 0, .y = 0, .line = 1}}};
  }
};

// A run with a frame after every update, as run and render draw them.
TEST_P(HostileModule, RunAndRenderEndInItsCheck) {
  if (backend() == Backend::kNative && !hostile().native) GTEST_SKIP() << "32-bit only";
  SKIP_UNLESS_BUILT(path());
  PanelHost host;
  Panel panel(host, Layout(), "");
  ASSERT_EQ(panel.slots().size(), 1u);
  ASSERT_NE(panel.slots()[0].gauge, nullptr) << panel.slots()[0].error;
  SourceError parse_error;
  const auto scenario = ParseScenario("rate 18\nend 0.5\nat 0 set 0x9B 5\n", "hostile.scn", &parse_error);
  ASSERT_TRUE(scenario) << parse_error.Text();
  PanelRun run(panel, *scenario, {.frame_every = 1});
  std::string failure;
  ASSERT_TRUE(run.RunAll(&failure)) << failure;
  EXPECT_TRUE(HasCheck(host, hostile().check)) << Listed(host);
  EXPECT_EQ(panel.slots()[0].gauge->failed(), hostile().stops_gauge) << Listed(host);
  EXPECT_EQ(run.frame_count(), run.updates());
}

TEST_P(HostileModule, ViewSessionEndsInItsCheck) {
  if (backend() == Backend::kNative && !hostile().native) GTEST_SKIP() << "32-bit only";
  SKIP_UNLESS_BUILT(path());
  ViewSession session({.layout = Layout()});
  for (int i = 0; i < 5; ++i) session.Step();
  EXPECT_TRUE(HasCheck(session.host(), hostile().check)) << Listed(session.host());
  std::string error;
  EXPECT_TRUE(session.Finish(&error)) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HostileModule,
    ::testing::Combine(::testing::ValuesIn(kHostileCases),
                       ::testing::Values(Backend::kNative, Backend::kWin32)),
    [](const ::testing::TestParamInfo<std::tuple<HostileCase, Backend>>& info) {
      return std::string(std::get<0>(info.param).fixture) + "_" + BackendName(std::get<1>(info.param));
    });

// The element services a callback calls are refused, so the element list neither grows nor
// goes, and what the callback returns lands on its own element.
class ElementServicesFromCallbacks : public BackendTest {};

TEST_P(ElementServicesFromCallbacks, LeaveTheElementsWhereTheyWere) {
  SKIP_UNLESS_BUILT(HostilePath("hostile_install_in_callback", backend()));
  SKIP_UNLESS_BUILT(HostilePath("hostile_kill_in_callback", backend()));
  {
    GaugeHarness harness(HostilePath("hostile_install_in_callback", backend()));
    ASSERT_TRUE(harness.loaded()) << harness.load_error();
    harness.Start();
    ASSERT_EQ(harness.gauge().elements().size(), 2u);  // the root and one needle
    harness.Step(3);
    EXPECT_EQ(harness.gauge().elements().size(), 2u);
    EXPECT_EQ(harness.Element(1).value, 1e300);
    EXPECT_FALSE(harness.gauge().failed());
    EXPECT_TRUE(HasCheck(harness.host(), core::Check::kElementsInCallback)) << harness.Violations();
  }
  {
    GaugeHarness harness(HostilePath("hostile_kill_in_callback", backend()));
    ASSERT_TRUE(harness.loaded()) << harness.load_error();
    harness.Start();
    harness.Step(3);
    // The buffer the callback wrote into after its KillElements is still the host's.
    ASSERT_EQ(harness.gauge().elements().size(), 2u);
    EXPECT_STREQ(harness.Element(1).text(), "KKKK");
    EXPECT_EQ(harness.gauge().element_stage(), core::ElementStage::kInitialized);
    EXPECT_TRUE(HasCheck(harness.host(), core::Check::kElementsInCallback)) << harness.Violations();
    // Outside a callback the same service works as ever.
    harness.Kill();
    EXPECT_EQ(harness.gauge().element_stage(), core::ElementStage::kKilled);
    EXPECT_TRUE(harness.gauge().elements().empty());
  }
}

INSTANTIATE_FOR_EACH_BACKEND(ElementServicesFromCallbacks);

// The static check finds what the run would: a direct system call in the code.
TEST(SystemCalls, TheInstructionCheckFindsThem) {
  for (const char* fixture : {"hostile_sysenter", "hostile_syscall", "hostile_int2e"}) {
    SCOPED_TRACE(fixture);
    const fs::path path = HostilePath(fixture, Backend::kWin32);
    SKIP_UNLESS_BUILT(path);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<CheckResult> checks = StaticChecks(bytes);
    const auto found = std::find_if(checks.begin(), checks.end(),
                                    [](const CheckResult& c) { return c.check == core::Check::kPeInstructions; });
    ASSERT_NE(found, checks.end());
    EXPECT_EQ(found->verdict, Verdict::kFail);
    ASSERT_FALSE(found->found.empty());
    EXPECT_NE(found->found[0].find("(a direct system call)"), std::string::npos) << found->found[0];
  }
}

// validate files each hostile breach under the check it counts toward, and a fault names
// its own check's likely cause rather than a crash in general.
TEST(HostileValidation, EachBreachFailsTheCheckItCountsToward) {
  const struct {
    const char* fixture;
    core::Check breach;
    core::Check fails;
    // The check a second breach on the way fails, if any.
    std::optional<core::Check> also_fails;
  } cases[] = {
      {"hostile_install_in_callback", core::Check::kElementsInCallback, core::Check::kLifecycleContract},
      {"hostile_sound_hog", core::Check::kSoundMemory, core::Check::kLifecycleContract},
      {"hostile_sound_flood", core::Check::kSoundBuffers, core::Check::kLifecycleContract},
      {"hostile_sound_endless", core::Check::kFaultRunaway, core::Check::kLifecycleRun,
       core::Check::kLifecycleContract},
      {"hostile_print_rdata", core::Check::kHostWriteReadOnly, core::Check::kLifecycleRun},
      {"hostile_recursion", core::Check::kStackOverflow, core::Check::kLifecycleRun},
      {"hostile_int2e", core::Check::kSystemCall, core::Check::kLifecycleRun},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path path = HostilePath(c.fixture, Backend::kWin32);
    SKIP_UNLESS_BUILT(path);
    // The first run's checks: the sweeps meet the same breach again, under their own.
    const std::vector<CheckResult> checks =
        ValidateInProcess(path, {.updates = 4, .isolate = false, .level = kLevelToday});
    const auto found = std::find_if(checks.begin(), checks.end(),
                                    [&](const CheckResult& r) { return r.check == c.fails; });
    ASSERT_NE(found, checks.end());
    EXPECT_EQ(found->verdict, Verdict::kFail);
    if (c.fails == core::Check::kLifecycleRun) {
      EXPECT_EQ(found->meaning, core::Describe(c.breach).likely);
    }
    // Nothing else of the run fails for it.
    for (const CheckResult& other : checks) {
      if (other.check == c.fails || other.check == c.also_fails ||
          other.check == core::Check::kPeInstructions) {
        continue;
      }
      EXPECT_NE(other.verdict, Verdict::kFail) << other.id() << ": " << other.found.front();
    }
  }
}

// A module asking for buffers past the bound holds exactly the bound; the rest are refused,
// under their own check reported once, without stopping the gauge.
class SoundBufferBound : public BackendTest {};

TEST_P(SoundBufferBound, AModuleHoldsAtMostTheBound) {
  const fs::path path = HostilePath("hostile_sound_flood", backend());
  SKIP_UNLESS_BUILT(path);
  GaugeHarness harness(path);
  ASSERT_TRUE(harness.loaded()) << harness.load_error();
  harness.Start();
  const core::SoundSystem& sound = harness.host().sound();
  EXPECT_EQ(sound.buffers_alive(), core::kModuleBufferLimit);
  EXPECT_EQ(sound.buffers_created(), core::kModuleBufferLimit);
  EXPECT_FALSE(harness.gauge().failed());
  const auto reported = std::count_if(sound.violations().begin(), sound.violations().end(),
                                      [](const core::Breach& b) { return b.check == core::Check::kSoundBuffers; });
  EXPECT_EQ(reported, 1);
}

INSTANTIATE_FOR_EACH_BACKEND(SoundBufferBound);

// A 32-bit routine that asks for buffers without end is stopped by its processor-time
// budget (each request is refused at once past the bound, so the block budget alone would
// take far longer), and the host goes on.
TEST(RoutineTimeBudget, StopsALoopThatCallsTheHostWithoutEnd) {
  const fs::path path = HostilePath("hostile_sound_endless", Backend::kWin32);
  SKIP_UNLESS_BUILT(path);
  GaugeHarness harness(path);
  ASSERT_TRUE(harness.loaded()) << harness.load_error();
  harness.Start();
  EXPECT_TRUE(harness.gauge().failed());
  const auto& violations = harness.host().violations();
  const auto runaway = std::find_if(violations.begin(), violations.end(),
                                    [](const Violation& v) { return v.check == core::Check::kFaultRunaway; });
  ASSERT_NE(runaway, violations.end()) << Listed(harness.host());
  EXPECT_NE(runaway->what.find("of processor time"), std::string::npos) << runaway->what;
  EXPECT_TRUE(HasCheck(harness.host(), core::Check::kSoundBuffers)) << Listed(harness.host());
  EXPECT_EQ(harness.host().sound().buffers_alive(), core::kModuleBufferLimit);
  harness.Step(2);  // the rest of the panel, and the host, run on
}

// A sound host whose asking module the test chooses.
class SoundOwners final : public core::SoundHost {
 public:
  Holder HolderOf(const void*) const override { return {}; }
  size_t call_count() const override { return 0; }
  uint64_t update_count() const override { return 0; }
  void SoundViolation(core::Check check, std::string what) override {
    checks.push_back(check);
    messages += what + "\n";
  }
  const void* sound_owner() const override { return owner; }

  const void* owner = nullptr;
  std::vector<core::Check> checks;
  std::string messages;
};

// A sound system under SoundOwners with its device, taking requests as a module makes them.
struct SoundRequests {
  SoundOwners host;
  core::SoundSystem sound{&host};
  IDirectSound* device = nullptr;

  SoundRequests() { sound.CreateDevice(reinterpret_cast<void**>(&device)); }
  // The buffer granted to `owner`, or null.
  IDirectSoundBuffer* Create(uint32_t bytes, const void* owner = nullptr) {
    static const uint8_t kFormat[16] = {1, 0, 1, 0, 0x11, 0x2B, 0, 0, 0x11, 0x2B, 0, 0, 1, 0, 8, 0};
    host.owner = owner;
    const DirectSoundBufferDescription description = {
        .size = sizeof(DirectSoundBufferDescription), .flags = kBufferStatic,
        .buffer_bytes = bytes, .reserved = 0, .format = kFormat};
    IDirectSoundBuffer* buffer = nullptr;
    const int32_t result = device->methods->CreateSoundBuffer(device, &description, &buffer, nullptr);
    EXPECT_TRUE(result == kResultOk || result == kResultOutOfMemory) << result;
    EXPECT_EQ(result == kResultOk, buffer != nullptr);
    return buffer;
  }
};

// Each bound of the sound memory, met by one request too many.
TEST(SoundMemory, EachBoundRefusesTheRequestBeyondIt) {
  const uint32_t mib = 1u << 20;
  struct Request {
    int module;
    uint32_t bytes;
  };
  struct Case {
    const char* what;
    std::vector<Request> requests;
    std::vector<bool> granted;
  };
  const Case cases[] = {
      {"a buffer at the bound", {{0, core::kBufferBytesLimit}}, {true}},
      {"a buffer past it", {{0, core::kBufferBytesLimit + 1}}, {false}},
      {"a module at its bound, then a byte more",
       {{0, 16 * mib}, {0, 16 * mib}, {0, 16 * mib}, {0, 16 * mib}, {0, 1}, {1, 1}},
       {true, true, true, true, false, true}},
      {"modules up to the panel's bound, then a byte more",
       {{0, 16 * mib}, {0, 16 * mib}, {0, 16 * mib}, {0, 16 * mib},
        {1, 16 * mib}, {1, 16 * mib}, {1, 16 * mib}, {1, 16 * mib},
        {2, 16 * mib}, {2, 16 * mib}, {2, 16 * mib}, {2, 16 * mib},
        {3, 16 * mib}, {3, 16 * mib}, {3, 16 * mib}, {3, 16 * mib}, {4, 1}},
       {true, true, true, true, true, true, true, true, true, true, true, true,
        true, true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundRequests requests;
    SoundOwners& host = requests.host;
    const int modules[5] = {};
    std::vector<bool> granted;
    for (const Request& request : c.requests) {
      granted.push_back(requests.Create(request.bytes, &modules[request.module]) != nullptr);
    }
    EXPECT_EQ(granted, c.granted);
    const bool any_refused = std::find(c.granted.begin(), c.granted.end(), false) != c.granted.end();
    EXPECT_EQ(!host.checks.empty(), any_refused) << host.messages;
    for (core::Check check : host.checks) EXPECT_EQ(check, core::Check::kSoundMemory);
  }
}

// A released buffer gives its memory back, and its place among the module's buffers.
TEST(SoundMemory, ReleasedBuffersNoLongerCount) {
  SoundRequests requests;
  // More bytes, and then more buffers, one after another, than a module may hold at once.
  const struct {
    uint32_t bytes;
    int count;
  } rounds[] = {{core::kBufferBytesLimit, 20}, {1, core::kModuleBufferLimit + 20}};
  for (const auto& round : rounds) {
    for (int i = 0; i < round.count; ++i) {
      IDirectSoundBuffer* buffer = requests.Create(round.bytes);
      ASSERT_NE(buffer, nullptr) << i;
      buffer->methods->Release(buffer);
    }
  }
  EXPECT_TRUE(requests.host.checks.empty()) << requests.host.messages;
  EXPECT_EQ(requests.sound.buffers_alive(), 0);
}

// The bound on buffers held is per module: one module at its bound is refused, another is
// not, and a release makes room again.
TEST(SoundBuffers, TheBoundIsPerModuleAndOnBuffersHeld) {
  SoundRequests requests;
  const int modules[2] = {};
  std::vector<IDirectSoundBuffer*> held;
  for (int i = 0; i < core::kModuleBufferLimit; ++i) held.push_back(requests.Create(16, &modules[0]));
  ASSERT_TRUE(requests.host.checks.empty()) << requests.host.messages;
  EXPECT_EQ(requests.Create(16, &modules[0]), nullptr);
  EXPECT_EQ(requests.Create(16, &modules[0]), nullptr);
  EXPECT_EQ(requests.host.checks, std::vector<core::Check>{core::Check::kSoundBuffers}) << requests.host.messages;
  EXPECT_NE(requests.Create(16, &modules[1]), nullptr);
  held.front()->methods->Release(held.front());
  EXPECT_NE(requests.Create(16, &modules[0]), nullptr);
  EXPECT_EQ(requests.host.checks.size(), 1u) << requests.host.messages;
}

}  // namespace
}  // namespace bench::testing

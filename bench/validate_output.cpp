// What validate prints: text for people, JSON and JUnit XML for CI systems, and the list of
// checks; and the command itself.
#include <algorithm>
#include <cstdio>
#include <map>

#include "bench/trace.h"
#include "bench/validate.h"
#include "bench/validate_rounds.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using core::Check;

// The JSON form's version: raised whenever a field changes meaning or goes; new fields may
// come without it (docs/validate-json.md).
constexpr int kJsonVersion = 1;

// The lower-case words are what the JSON form prints; WriteValidation spells its own upper-case
// ones. A verdict that is neither pass nor fail reads as skip.
const char* VerdictWord(Verdict verdict) {
  return verdict == Verdict::kPass ? "pass" : verdict == Verdict::kFail ? "fail" : "skip";
}

// "level 5: the file checks, one run through the host, input sweeps, a random round and the
// cost".
std::string LevelText(int level) {
  // The higher level is tested first, since a long run also satisfies the test for the sweeps.
  // Levels between the named ones take the text of the nearest one below: 7 reads "level 7: ..."
  // with the sweeps, one random round and the cost.
  std::string text = "level " + std::to_string(level) + ": the file checks and one run through the host";
  if (level >= kLevelLong) return text + ", input sweeps, long random rounds, repeated load and unload, and the cost";
  if (level >= kLevelSweeps) return text + ", input sweeps, a random round and the cost";
  return text;
}

// The checks that run at these options, in report order.
std::vector<Check> RunChecks(const ValidateOptions& options) {
  std::vector<Check> checks;
  for (const ValidateCheck& entry : ValidateChecks()) {
    if (options.Runs(entry.check)) checks.push_back(entry.check);
  }
  return checks;
}

// The separator goes before every id but the first, so an empty list gives an empty string, which
// the caller of FileCheckNames tests for.
std::string Joined(const std::vector<Check>& checks) {
  std::string text;
  for (Check check : checks) text += (text.empty() ? "" : ", ") + std::string(core::CheckId(check));
  return text;
}

// Commas go in from the right, so an insertion never shifts the positions still to come: 1234567
// becomes 1234,567 at position 4, then 1,234,567 at position 1. The position is a signed int
// because it runs to zero or below; 999 starts at 0 and gets no comma.
std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

// Rests on the order of the enum: the checks that read the file alone must stand at or before
// kRecords. Level 0 marks a check that validate does not report, so a host check that sorts early
// is still refused.
bool IsFileCheck(Check check) { return CheckLevel(check) != 0 && check <= Check::kRecords; }

// Only file checks that run at these options are named, so a selection by id or level can leave
// this empty; RunValidate then prints no note about them.
std::string FileCheckNames(const ValidateOptions& options) {
  std::vector<Check> checks;
  for (Check check : RunChecks(options)) {
    if (IsFileCheck(check)) checks.push_back(check);
  }
  return Joined(checks);
}

// ---- XML

std::string Xml(std::string_view text) {
  // The result serves both as element text and inside quoted attributes, which is why both kinds
  // of quote are escaped. The input is walked once and the output never rescanned, so the
  // ampersand of an entity just written is not escaped again.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // The cast to unsigned char below matters where char is signed: bytes of 0x80 and up would
      // be negative, count as control characters and turn every UTF-8 sequence into question
      // marks.
      default:
        // Control characters are not allowed in XML 1.0, escaped or not.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') {
          out += '?';
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Every line, the last included, ends in a line break, so text appended after it, such as the
// "likely:" part of a JUnit failure, starts on a line of its own.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

std::string CostLine(const std::vector<RoutineCost>& costs) {
  if (costs.empty()) return {};
  std::string line = "  cost in i386 instructions, median / worst (calls):";
  bool first = true;
  // A routine without calls says "not called", since a median and worst of 0 would look like a
  // measurement. One with calls reads, for example, "update 1,250 / 3,400 (72)".
  for (const RoutineCost& cost : costs) {
    line += (first ? " " : "; ") + cost.routine + " ";
    first = false;
    line += cost.calls == 0 ? std::string("not called")
                            : Grouped(cost.median) + " / " + Grouped(cost.worst) + " (" +
                                  std::to_string(cost.calls) + ")";
  }
  return line + "\n";
}

void WriteValidation(const ModuleValidation& validation, std::ostream& out) {
  out << validation.file.string();
  if (!validation.kind.empty()) out << "  (" << validation.kind << ")";
  out << "\n";
  // A file that could not be read has no results to show, so the report ends after the name and
  // the reason. The stored reason continues the sentence begun here.
  if (!validation.read_error.empty()) {
    out << "  cannot read the file: it " << validation.read_error << "\n";
    return;
  }
  // The longest id sets the column, so the ids must be measured before the first line is printed.
  size_t width = 0;
  for (const CheckResult& check : validation.checks) width = std::max(width, check.id().size());
  for (const CheckResult& check : validation.checks) {
    const char* verdict = check.verdict == Verdict::kPass ? "PASS" : check.verdict == Verdict::kFail ? "FAIL" : "SKIP";
    out << "  " << check.id() << std::string(width - check.id().size() + 2, ' ') << verdict << "  "
        << check.statement << "\n";
    // Lines the details up under the statement: 2 spaces, the id column, a gap of 2, a verdict of
    // 4 letters and 2 more spaces make width + 10. Changing the layout of the line above means
    // changing this sum.
    const std::string indent(width + 10, ' ');
    // Only the text form cuts the list, and it says by how much: of 11 entries it prints 8 and
    // then "and 3 more". JSON and JUnit carry them all.
    constexpr size_t kShown = 8;
    for (size_t i = 0; i < check.found.size() && i < kShown; ++i) {
      // In a skipped check the entries are reasons for not running, so only a failure gets the
      // "found:" label.
      out << indent << (check.verdict == Verdict::kFail ? "found: " : "") << check.found[i] << "\n";
    }
    if (check.found.size() > kShown) {
      out << indent << "and " << check.found.size() - kShown << " more\n";
    }
    if (check.verdict == Verdict::kFail && !check.meaning.empty()) {
      out << indent << "likely: " << check.meaning << "\n";
    }
  }
  out << CostLine(validation.costs);
}

void WriteValidationJson(const std::vector<ModuleValidation>& validations,
                         const ValidateOptions& options, std::ostream& out) {
  // Each bool adds 0 or 1. A module that passed is also readable, so none is counted in both sums
  // and the subtraction for "failed" in the summary cannot go below zero.
  size_t passed = 0, unreadable = 0;
  for (const ModuleValidation& validation : validations) {
    passed += validation.passed();
    unreadable += !validation.readable();
  }
  out << "{\n  \"format\": \"panelbench-validate\",\n  \"version\": " << kJsonVersion
      << ",\n  \"level\": " << options.level << ",\n  \"seed\": " << options.seed
      << ",\n  \"update_budget\": " << kUpdateBudget << ",\n  \"checks\": [";
  // This list comes from the options, not from results, so it names what was asked for even when a
  // module ended before reaching some of it.
  const std::vector<Check> run = RunChecks(options);
  for (size_t i = 0; i < run.size(); ++i) {
    out << (i ? ", " : "") << JsonString(core::CheckId(run[i]));
  }
  out << "],\n  \"modules\": [";
  // Separators are written before each element but the first, here and in the nested lists,
  // because JSON allows no trailing comma.
  for (size_t m = 0; m < validations.size(); ++m) {
    const ModuleValidation& validation = validations[m];
    out << (m ? "," : "") << "\n    {\n      \"file\": " << JsonText(validation.file.string())
        << ",\n      \"kind\": "
        << JsonString(!validation.not_a_module.empty() ? "not a module" : validation.kind)
        << ",\n      \"readable\": " << (validation.read_error.empty() ? "true" : "false");
    // "readable" above speaks of the read alone. A file that was read but is no module has it
    // true, explains itself in "what_it_is", and still counts as unreadable in the summary, as in
    // the exit status of RunValidate.
    if (!validation.read_error.empty()) out << ",\n      \"read_error\": " << JsonText(validation.read_error);
    if (!validation.not_a_module.empty()) out << ",\n      \"what_it_is\": " << JsonString(validation.not_a_module);
    out << ",\n      \"passed\": " << (validation.passed() ? "true" : "false") << ",\n      \"checks\": [";
    for (size_t c = 0; c < validation.checks.size(); ++c) {
      const CheckResult& check = validation.checks[c];
      out << (c ? "," : "") << "\n        {\"id\": " << JsonString(check.id())
          << ", \"level\": " << CheckLevel(check.check) << ", \"verdict\": \"" << VerdictWord(check.verdict)
          << "\", \"statement\": " << JsonText(check.statement) << ", \"found\": [";
      for (size_t f = 0; f < check.found.size(); ++f) out << (f ? ", " : "") << JsonText(check.found[f]);
      out << "]";
      // The key is present on failures only, so a consumer has to treat it as optional.
      if (check.verdict == Verdict::kFail) out << ", \"likely\": " << JsonText(check.meaning);
      out << "}";
    }
    out << (validation.checks.empty() ? "" : "\n      ") << "],\n      \"cost\": ";
    // The key is always written, with null when nothing was measured, so a consumer can tell that
    // from a routine with 0 calls.
    if (validation.costs.empty()) {
      out << "null";
    } else {
      out << "{\"unit\": \"i386 instructions\", \"routines\": {";
      for (size_t c = 0; c < validation.costs.size(); ++c) {
        const RoutineCost& cost = validation.costs[c];
        out << (c ? ", " : "") << JsonString(cost.routine) << ": {\"calls\": " << cost.calls
            << ", \"median\": " << cost.median << ", \"worst\": " << cost.worst << "}";
      }
      out << "}}";
    }
    out << "\n    }";
  }
  // Failed is what remains: of 5 modules with 3 passed and 1 unreadable, 1 failed. The line break
  // before the bracket is left out for an empty list, which then prints as [].
  out << (validations.empty() ? "" : "\n  ") << "],\n  \"summary\": {\"modules\": " << validations.size()
      << ", \"passed\": " << passed << ", \"failed\": " << validations.size() - passed - unreadable
      << ", \"unreadable\": " << unreadable << "}\n}\n";
}

void WriteValidationJunit(const std::vector<ModuleValidation>& validations,
                          const ValidateOptions& options, std::ostream& out) {
  struct Counts {
    size_t tests = 0, failures = 0, errors = 0, skipped = 0;
  };
  // Shared by the totals and by each suite, so that the two agree. The totals stand in the root
  // element and must be known before any suite is written, hence the two passes over the modules.
  auto count = [](const ModuleValidation& validation) {
    Counts counts;
    // Such a module counts as one test: an error when the read failed, skipped when it is no
    // module. That matches the single "read" or "module" case written further down, as long as the
    // module carries no checks of its own.
    if (!validation.readable()) {
      counts.tests = 1;
      (validation.read_error.empty() ? counts.skipped : counts.errors) = 1;
      return counts;
    }
    for (const CheckResult& check : validation.checks) {
      ++counts.tests;
      counts.failures += check.verdict == Verdict::kFail;
      counts.skipped += check.verdict == Verdict::kSkip;
    }
    return counts;
  };
  Counts all;
  for (const ModuleValidation& validation : validations) {
    const Counts counts = count(validation);
    all.tests += counts.tests;
    all.failures += counts.failures;
    all.errors += counts.errors;
    all.skipped += counts.skipped;
  }
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"panelbench validate\" tests=\""
      << all.tests << "\" failures=\"" << all.failures << "\" errors=\"" << all.errors << "\" skipped=\""
      << all.skipped << "\">\n";
  for (const ModuleValidation& validation : validations) {
    const Counts counts = count(validation);
    const std::string name = Xml(validation.file.filename().string());
    out << "  <testsuite name=\"" << name << "\" tests=\"" << counts.tests << "\" failures=\""
        << counts.failures << "\" errors=\"" << counts.errors << "\" skipped=\"" << counts.skipped << "\">\n";
    out << "    <properties>\n      <property name=\"file\" value=\"" << Xml(validation.file.string())
        << "\"/>\n      <property name=\"level\" value=\"" << options.level
        << "\"/>\n      <property name=\"seed\" value=\"" << options.seed << "\"/>\n";
    if (!validation.kind.empty()) out << "      <property name=\"kind\" value=\"" << Xml(validation.kind) << "\"/>\n";
    for (const RoutineCost& cost : validation.costs) {
      // Only the first pair spells out its type; the element type of the list is deduced from it
      // and the other braces convert to it. The property names come out as, say,
      // "cost.update.median".
      for (const auto& [figure, value] : {std::pair<const char*, uint64_t>{"calls", cost.calls},
                                          {"median", cost.median}, {"worst", cost.worst}}) {
        out << "      <property name=\"cost." << Xml(cost.routine) << "." << figure << "\" value=\"" << value << "\"/>\n";
      }
    }
    out << "    </properties>\n";
    // Without a case of its own a file with no checks would leave an empty suite, which looks like
    // nothing went wrong.
    if (!validation.read_error.empty()) {
      out << "    <testcase classname=\"" << name << "\" name=\"read\">\n      <error message=\"cannot read the file: it "
          << Xml(validation.read_error) << "\"/>\n    </testcase>\n";
    } else if (!validation.not_a_module.empty()) {
      out << "    <testcase classname=\"" << name << "\" name=\"module\">\n      <skipped message=\"not a gauge module: "
          << Xml(validation.not_a_module) << "\"/>\n    </testcase>\n";
    }
    for (const CheckResult& check : validation.checks) {
      out << "    <testcase classname=\"" << name << "\" name=\"" << Xml(check.id()) << "\">\n";
      // A failure has the statement as its message and the findings as its body; a skip has its
      // reasons as the message. A pass gets an element only when it has something to tell.
      if (check.verdict == Verdict::kFail) {
        out << "      <failure message=\"" << Xml(check.statement) << "\" type=\"" << Xml(check.id())
            << "\">" << Xml(Lines(check.found) + "likely: " + check.meaning) << "</failure>\n";
      } else if (check.verdict == Verdict::kSkip) {
        out << "      <skipped message=\"" << Xml(Lines(check.found)) << "\"/>\n";
      } else if (!check.found.empty()) {
        out << "      <system-out>" << Xml(Lines(check.found)) << "</system-out>\n";
      }
      out << "    </testcase>\n";
    }
    out << "  </testsuite>\n";
  }
  out << "</testsuites>\n";
}

void WriteCheckList(std::ostream& out) {
  size_t width = 0;
  for (const ValidateCheck& entry : ValidateChecks()) width = std::max(width, core::CheckId(entry.check).size());
  for (const ValidateCheck& entry : ValidateChecks()) {
    // The padding after the level makes up for its digits: one digit takes three spaces, two take
    // two, so the statements start in one column.
    const std::string_view id = core::CheckId(entry.check);
    out << id << std::string(width - id.size() + 2, ' ') << "level " << entry.level
        << (entry.level < 10 ? "   " : "  ") << core::Describe(entry.check).statement << "\n";
  }
}

bool ParseCheckIds(std::string_view text, std::set<Check>* checks, std::string* error) {
  // With "a,b" the first id ends at position 1 and the next search starts at 2. After a trailing
  // comma the start equals the size, and the loop condition still lets that empty id be looked up
  // instead of dropping it.
  size_t from = 0;
  while (from <= text.size()) {
    const size_t comma = text.find(',', from);
    const std::string_view id = text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    const std::optional<Check> check = core::FindCheck(id);
    // An id can be known to core and still be refused: level 0 means that validate does not report
    // the check.
    if (!check || CheckLevel(*check) == 0) {
      std::string known;
      for (const ValidateCheck& entry : ValidateChecks()) {
        known += (known.empty() ? "" : ", ") + std::string(core::CheckId(entry.check));
      }
      *error = "'" + std::string(id) + "' is not a validate check; they are " + known;
      return false;
    }
    // Ids are added to what the set already holds, and a repeated id changes nothing. When a later
    // id is unknown, those before it stay in the set, so a caller should use it only after true.
    checks->insert(*check);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return true;
}

int RunValidate(const std::vector<std::string>& arguments, const ValidateOptions& options,
                std::ostream& out, ValidateFormat format) {
  const std::vector<fs::path> files = ValidationTargets(arguments);
  // An argument list that yields no files ends with the same status as an unreadable file, so a
  // mistyped path does not look like a pass.
  if (files.empty()) {
    out << "validate: no module files among the arguments\n";
    return 2;
  }
  const std::vector<ModuleValidation> validations = ValidateFiles(files, options);
  int passed = 0, unreadable = 0;
  std::vector<std::string> failures;
  for (const ModuleValidation& validation : validations) {
    const std::string name = validation.file.filename().string();
    if (!validation.read_error.empty()) {
      ++unreadable;
      failures.push_back(name + " (unreadable)");
    } else if (!validation.not_a_module.empty()) {
      ++unreadable;
      failures.push_back(name + " (not a module)");
    } else if (validation.passed()) {
      ++passed;
    } else {
      // Collects the ids of the failing checks, which the closing line shows in brackets after the
      // file name.
      std::string failed;
      for (const CheckResult& check : validation.checks) {
        if (check.verdict == Verdict::kFail) failed += (failed.empty() ? "" : " ") + std::string(check.id());
      }
      failures.push_back(name + " (" + failed + ")");
    }
  }
  // The order decides: unreadable files also stand in the failures list, so they have to be tested
  // first. One unreadable file beside two failing modules gives 2. It is computed before the
  // formats part, so all three return the same status.
  const int status = unreadable > 0 ? 2 : failures.empty() ? 0 : 1;
  if (format == ValidateFormat::kJson) {
    WriteValidationJson(validations, options, out);
    return status;
  }
  if (format == ValidateFormat::kJunit) {
    WriteValidationJunit(validations, options, out);
    return status;
  }
  out << "validate: " << LevelText(options.level) << "; seed " << options.seed << "\n\n";
  for (const ModuleValidation& validation : validations) {
    if (!validation.not_a_module.empty()) {
      // Nothing to check: one line, not a line per check.
      out << validation.file.string() << ": not a gauge module (" << validation.not_a_module
          << "); skipped every check: " << Joined(RunChecks(options)) << "\n\n";
      continue;
    }
    WriteValidation(validation, out);
    // The note appears only when file checks were selected, since otherwise it would list nothing.
    if (validation.kind == "native module" && !FileCheckNames(options).empty()) {
      out << "  (a native module: the checks of a 32-bit file, " << FileCheckNames(options)
          << ", do not apply)\n";
    }
    out << "\n";
  }
  out << "validate: " << files.size() << (files.size() == 1 ? " module, " : " modules, ") << passed
      << " passed every check";
  if (!failures.empty()) {
    out << "; failed:";
    for (const std::string& failure : failures) out << " " << failure;
  }
  out << " (level " << options.level << ", seed " << options.seed << ")\n";
  return status;
}

}  // namespace bench

// Word error rate: how far what a recogniser heard is from what was said.
//
// Both texts are first reduced to plain lower-case words (hyphens and
// punctuation split words; British spellings the recogniser's dictionary
// lacks are written the American way; a compound it may write as one word or
// two is written as one), then aligned with the fewest substitutions,
// insertions and deletions.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace assets {

inline std::vector<std::string> PlainWords(std::string_view text) {
    // Same word, another spelling: scoring must not count these as errors.
    static constexpr std::pair<std::string_view, std::string_view> kSpellings[] = {
        {"stabiliser", "stabilizer"},
        {"pressurisation", "pressurization"},
        {"pressurised", "pressurized"},
    };
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        for (const auto& [british, american] : kSpellings)
            if (word == british) word = american;
        words.push_back(word);
        word.clear();
    };
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '\'')
            word += char(std::tolower(c));
        else
            flush();
    }
    flush();
    // Same words, written together or apart: "take off" is "takeoff".
    static constexpr std::pair<std::string_view, std::string_view> kCompounds[] = {
        {"take", "off"}, {"shut", "down"}, {"cut", "off"}, {"check", "list"},
    };
    std::vector<std::string> joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        bool compound = false;
        if (i + 1 < words.size())
            for (const auto& [first, second] : kCompounds)
                compound = compound || (words[i] == first && words[i + 1] == second);
        if (compound) {
            joined.push_back(words[i] + words[i + 1]);
            ++i;
        } else {
            joined.push_back(words[i]);
        }
    }
    return joined;
}

struct WordErrors {
    std::size_t reference = 0;  // words said
    std::size_t substituted = 0;
    std::size_t inserted = 0;
    std::size_t deleted = 0;

    std::size_t errors() const { return substituted + inserted + deleted; }
    // Errors per word said; a clip with no words scores 0 if nothing was heard, else 1 per word heard.
    double rate() const { return reference ? double(errors()) / double(reference) : double(inserted); }
};

// The minimum-edit alignment of `heard` against `said`. Of the alignments with
// the fewest errors, the one with the most substitutions is counted, as
// scoring tools do: "a b" heard as "b c" is two substitutions, not a deletion
// and an insertion.
inline WordErrors CountWordErrors(const std::vector<std::string>& said, const std::vector<std::string>& heard) {
    struct Cell {
        std::size_t cost = 0, sub = 0, ins = 0, del = 0;
        bool BetterThan(const Cell& o) const { return cost != o.cost ? cost < o.cost : sub > o.sub; }
    };
    const std::size_t n = said.size(), m = heard.size();
    std::vector<Cell> row(m + 1), next(m + 1);
    for (std::size_t j = 0; j <= m; ++j) row[j] = {j, 0, j, 0};
    for (std::size_t i = 1; i <= n; ++i) {
        next[0] = {i, 0, 0, i};
        for (std::size_t j = 1; j <= m; ++j) {
            const bool same = said[i - 1] == heard[j - 1];
            Cell diag = row[j - 1];
            if (!same) {
                ++diag.cost;
                ++diag.sub;
            }
            Cell del = row[j];
            ++del.cost;
            ++del.del;
            Cell ins = next[j - 1];
            ++ins.cost;
            ++ins.ins;
            Cell best = diag;
            if (del.BetterThan(best)) best = del;
            if (ins.BetterThan(best)) best = ins;
            next[j] = best;
        }
        std::swap(row, next);
    }
    return {n, row[m].sub, row[m].ins, row[m].del};
}

inline WordErrors CountWordErrors(std::string_view said, std::string_view heard) {
    return CountWordErrors(PlainWords(said), PlainWords(heard));
}

}  // namespace assets

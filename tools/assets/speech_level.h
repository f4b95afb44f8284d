// Loudness and extent of a spoken clip, measured the same way by the clip
// maker (to level the clips) and by the intelligibility report.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace assets {

struct SpeechLevel {
    double loudness_db = -120;  // gated RMS of the speech, dB below full scale
    double peak_db = -120;
    double start_s = 0, end_s = 0;  // first and last block with speech in it
    double seconds() const { return end_s - start_s; }
};

// Samples are in [-1, 1]. The level is the RMS over 20 ms blocks, leaving out
// blocks below -50 dB and then those 15 dB below the mean of the rest, so the
// pauses between words do not pull a slow reading down. The extent is from
// the first to the last block within 35 dB of the loudest.
inline SpeechLevel MeasureSpeech(const std::vector<double>& s, unsigned rate) {
    SpeechLevel out;
    const std::size_t block = std::max<std::size_t>(1, rate / 50);
    std::vector<double> power;
    double peak = 0;
    for (std::size_t at = 0; at < s.size(); at += block) {
        const std::size_t end = std::min(s.size(), at + block);
        double sum = 0;
        for (std::size_t i = at; i < end; ++i) {
            sum += s[i] * s[i];
            peak = std::max(peak, std::fabs(s[i]));
        }
        power.push_back(sum / double(end - at));
    }
    auto db = [](double p) { return p > 0 ? 10 * std::log10(p) : -120.0; };
    out.peak_db = peak > 0 ? 20 * std::log10(peak) : -120.0;
    auto gated_mean = [&](double gate_db) {
        double sum = 0;
        std::size_t n = 0;
        for (double p : power)
            if (db(p) > gate_db) {
                sum += p;
                ++n;
            }
        return n ? sum / double(n) : 0.0;
    };
    const double absolute = gated_mean(-50);
    out.loudness_db = db(gated_mean(db(absolute) - 15));

    const double loudest = power.empty() ? 0 : *std::max_element(power.begin(), power.end());
    std::size_t first = power.size(), last = 0;
    for (std::size_t b = 0; b < power.size(); ++b)
        if (loudest > 0 && db(power[b]) > db(loudest) - 35) {
            first = std::min(first, b);
            last = b;
        }
    if (first < power.size()) {
        out.start_s = double(first * block) / rate;
        out.end_s = double(std::min(s.size(), (last + 1) * block)) / rate;
    }
    return out;
}

}  // namespace assets

/*
 * Lower-cases UTF-8 in three stages: the text is decoded to code points, each one is mapped
 * through the generated tables, and the result is encoded again. Decoding the whole text first
 * lets the sigma rule look both backwards and forwards from any position. The sigma rule is tried
 * first, then the full mappings, then the simple ones, and a code point with no entry is copied
 * unchanged.
 */
#include "core/lower_case.h"

#include <algorithm>
#include <vector>

#include "core/lower_case_tables.h"

namespace velto {
namespace {

namespace tables = lower_case_tables;

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

// Binary search, so the ranges must be sorted and disjoint. upper_bound finds the first range
// starting after c, which leaves the one before it as the only candidate. With ranges 65-90 and
// 97-122, c = 95 lands on the second; the first ends at 90, so the answer is false.
bool in_ranges(const tables::Range* ranges, std::size_t count, char32_t c) {
    const auto* end = ranges + count;
    const auto* it = std::upper_bound(ranges, end, c,
                                      [](char32_t value, const tables::Range& r) { return value < r.first; });
    return it != ranges && c <= (it - 1)->last;
}

bool is_cased(char32_t c) { return in_ranges(tables::cased, tables::cased_count, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(tables::case_ignorable, tables::case_ignorable_count, c); }

// Decodes well-formed UTF-8 (Unicode's table 3-7); each maximal ill-formed
// subsequence becomes one U+FFFD, as ICU and the WHATWG decoder do.
std::vector<char32_t> decode(std::string_view in) {
    std::vector<char32_t> out;
    // Each code point uses at least one byte, so this is enough room.
    out.reserve(in.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < in.size()) {
        const unsigned char b0 = byte(i);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int need = 0;
        char32_t c = 0;
        // Bounds for the next byte. Some lead bytes narrow them for the second byte only: E0 and
        // F0 to refuse overlong forms, ED to refuse surrogates, F4 to stay within U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; c = b0 & 0x1F; }
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2; c = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3; c = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= in.size() || byte(j) < lo || byte(j) > hi) { ok = false; break; }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            c = (c << 6) | (byte(j) & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        out.push_back(ok ? c : kReplacement);
        // On failure j is at the offending byte, which is not consumed but read again as a
        // possible lead. E2 82 41 thus gives one U+FFFD followed by "A".
        i = j;
    }
    return out;
}

// Writes the shortest form, one to four bytes: U+00E9 becomes C3 A9. The value is not checked, so
// pass only valid code points.
void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Final_Sigma: a cased letter before the sigma and none after it, skipping
// case-ignorable characters both ways. A character that is both cased and
// case-ignorable is skipped, as ICU does.
bool next_is_cased(const std::vector<char32_t>& text, std::size_t from, int step) {
    // The index is signed so that stepping back past the start gives -1 and ends the loop.
    for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(from) + step;
         k >= 0 && k < static_cast<std::ptrdiff_t>(text.size()); k += step) {
        const char32_t c = text[static_cast<std::size_t>(k)];
        if (is_case_ignorable(c)) continue;
        return is_cased(c);
    }
    return false;
}

// In "ΣΑΣ" the first sigma has no letter before it and takes the ordinary mapping, while the last
// one becomes U+03C2. A sigma standing alone also takes the ordinary mapping.
bool is_final_sigma(const std::vector<char32_t>& text, std::size_t at) {
    return next_is_cased(text, at, -1) && !next_is_cased(text, at, +1);
}

}  // namespace

std::string lower_case(std::string_view utf8) {
    const std::vector<char32_t> text = decode(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char32_t c = text[at];
        if (c == kCapitalSigma && is_final_sigma(text, at)) {
            encode(kFinalSigma, out);
            continue;
        }
        const auto* full_end = tables::full_mappings + tables::full_mapping_count;
        // lower_bound returns the first entry not below c, which may be a larger code point, hence
        // the equality test after it.
        const auto* full = std::lower_bound(tables::full_mappings, full_end, c,
                                            [](const tables::FullMapping& m, char32_t v) { return m.code_point < v; });
        if (full != full_end && full->code_point == c) {
            // One code point may produce several, so the output can outgrow the reserved size.
            for (std::size_t k = 0; k < full->length; ++k) encode(full->lower[k], out);
            continue;
        }
        const auto* simple_end = tables::simple_mappings + tables::simple_mapping_count;
        const auto* simple = std::lower_bound(tables::simple_mappings, simple_end, c,
                                              [](const tables::SimpleMapping& m, char32_t v) { return m.code_point < v; });
        encode(simple != simple_end && simple->code_point == c ? simple->lower : c, out);
    }
    return out;
}

std::string_view lower_case_unicode_version() { return tables::unicode_version; }

}  // namespace velto

#pragma once

// Tables generated from the Unicode Character Database at build time
// (tools/gen-lower-case-tables); lower_case.cpp is their only reader.

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace velto::lower_case_tables {

struct SimpleMapping {
    char32_t code_point;
    char32_t lower;
};

struct FullMapping {
    char32_t code_point;
    std::uint8_t length;
    char32_t lower[3];
};

struct Range {
    char32_t first;
    char32_t last;
};

extern const char* const unicode_version;
// Sorted by code point / first code point; ranges do not overlap.
extern const SimpleMapping simple_mappings[];
extern const std::size_t simple_mapping_count;
extern const FullMapping full_mappings[];
extern const std::size_t full_mapping_count;
extern const Range cased[];
extern const std::size_t cased_count;
extern const Range case_ignorable[];
extern const std::size_t case_ignorable_count;

}  // namespace velto::lower_case_tables

#pragma once

// Semantic Versioning 2.0.0 (https://semver.org): parsing by the official grammar, and precedence.

#include "base/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace weft {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release; // without "-"; empty when there is none
    std::string build;       // without "+"; empty when there is none

    static Result<SemanticVersion> parse(std::string_view text);
    std::string to_string() const;

    // Precedence as the standard defines it: build metadata is ignored.
    std::strong_ordering operator<=>(const SemanticVersion& other) const;
    bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

} // namespace weft

#include "base/semver.h"

#include <charconv>
#include <tuple>
#include <vector>

namespace weft {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view text) {
    for (char c : text) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

// <numeric identifier>: "0" or a digit sequence without a leading zero.
Result<std::uint64_t> numeric_identifier(std::string_view text, std::string_view what) {
    if (text.empty() || !all_digits(text)) {
        return make_error("invalid " + std::string(what) + " version number");
    }
    if (text.size() > 1 && text.front() == '0') {
        return make_error("invalid leading zero in " + std::string(what) + " version number");
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return make_error(std::string(what) + " version number is too large");
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        parts.push_back(
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// Dot-separated identifiers; numeric ones in the pre-release part may not have leading zeros.
Result<void> check_identifiers(std::string_view text, bool pre_release) {
    for (std::string_view part : split_dots(text)) {
        if (part.empty()) {
            return make_error(pre_release ? "empty identifier in pre-release"
                                          : "empty identifier in build metadata");
        }
        for (char c : part) {
            if (!is_identifier_char(c)) {
                return make_error(std::string("unexpected character '") + c + "' in " +
                                  (pre_release ? "pre-release" : "build metadata"));
            }
        }
        if (pre_release && all_digits(part) && part.size() > 1 && part.front() == '0') {
            return make_error("invalid leading zero in pre-release identifier");
        }
    }
    return {};
}

} // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    if (text.empty()) {
        return make_error("empty string, expected a semver version");
    }
    SemanticVersion version;
    std::string_view core = text;
    std::size_t plus = core.find('+');
    if (plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (auto checked = check_identifiers(version.build, false); !checked) {
            return checked.error();
        }
    }
    std::size_t dash = core.find('-');
    if (dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (auto checked = check_identifiers(version.pre_release, true); !checked) {
            return checked.error();
        }
    }
    auto parts = split_dots(core);
    if (parts.size() != 3) {
        return make_error("expected a version of the form major.minor.patch");
    }
    const char* names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = numeric_identifier(parts[i], names[i]);
        if (!number) {
            return number.error();
        }
        *fields[i] = *number;
    }
    return version;
}

std::string SemanticVersion::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) {
        out += "-" + pre_release;
    }
    if (!build.empty()) {
        out += "+" + build;
    }
    return out;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) {
        return c;
    }
    // A version without a pre-release has higher precedence than one with.
    if (pre_release.empty() || other.pre_release.empty()) {
        return pre_release.empty() <=> other.pre_release.empty();
    }
    auto mine = split_dots(pre_release);
    auto theirs = split_dots(other.pre_release);
    for (std::size_t i = 0; i < mine.size() && i < theirs.size(); ++i) {
        bool mine_numeric = all_digits(mine[i]);
        bool theirs_numeric = all_digits(theirs[i]);
        if (mine_numeric && theirs_numeric) {
            // Numeric identifiers compare numerically: longer (no leading zeros) is larger.
            if (auto c = mine[i].size() <=> theirs[i].size(); c != 0) {
                return c;
            }
            if (auto c = mine[i].compare(theirs[i]) <=> 0; c != 0) {
                return c;
            }
        } else if (mine_numeric != theirs_numeric) {
            // Numeric identifiers have lower precedence than alphanumeric ones.
            return mine_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = mine[i].compare(theirs[i]) <=> 0; c != 0) {
            return c;
        }
    }
    return mine.size() <=> theirs.size();
}

} // namespace weft

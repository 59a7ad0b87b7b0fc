#pragma once

// The regular expressions of URL pattern components, matched without backtracking.
//
// A URL pattern compiles every component to an ECMAScript regular expression with the "v" (unicodeSets) flag
// and runs it on the component of the URL under test. The expressions are matched here by a Pike virtual
// machine (a breadth-first simulation of the expression's automaton with ordered threads): time grows with
// the input length times the program size, nothing recurses on the input, and the captures are those a
// backtracking engine would report (leftmost match, greedy and lazy quantifiers in their priority order).
//
// The syntax is the part of the "v"-flag grammar that URL patterns need: literals and the escapes the "v"
// flag allows, ".", character classes (ranges, class escapes, nested classes), "^", "$", "\b", "\B",
// capturing and "(?:" groups, "|" and the quantifiers "*", "+", "?", "{n}", "{n,}", "{n,m}" with their lazy
// forms. Lookaround, back-references, named groups, "\p{...}" property escapes and class set operations
// ("&&",
// "--", "\q{...}") are refused as unsupported, so a pattern using them fails to compile rather than
// matching differently. Inputs are URL components, which are ASCII after canonicalization; an input byte
// outside ASCII fails the match.

#include "base/result.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

class PatternRegex {
public:
    // Compiles source as an expression with the "v" flag, plus "i" when ignore_case is set.
    static Result<PatternRegex> compile(std::string_view source, bool ignore_case);

    // The ECMAScript RegExpBuiltinExec of the expression on input with lastIndex 0: the values of capture
    // groups 1..n (nothing for a group that did not take part), or nothing when the expression does not
    // match.
    std::optional<std::vector<std::optional<std::string>>> exec(std::string_view input) const;

    std::size_t group_count() const { return m_group_count; }

private:
    // Mark and Progress bracket an optional iteration of a quantified atom that can match the empty string:
    // as in ECMAScript, such an iteration fails when it consumed nothing.
    enum class Op : std::uint8_t {
        Set,
        Split,
        Jump,
        Save,
        Mark,
        Progress,
        AssertBegin,
        AssertEnd,
        WordBoundary,
        NotWordBoundary,
        Match
    };
    struct Instruction {
        Op op = Op::Match;
        std::uint32_t x = 0; // Set: index into m_sets; Split/Jump: first target; Save/Mark/Progress: slot
        std::uint32_t y = 0; // Split: second (lower-priority) target
    };

    friend class PatternRegexCompiler;

    std::vector<Instruction> m_program;
    std::vector<std::bitset<128>> m_sets;
    std::size_t m_group_count = 0;
    std::size_t m_register_count = 0;
};

} // namespace weft

#include "definition/acl/pattern_regex.h"

#include <utility>

namespace weft {

namespace {

// Nesting of groups and classes, repetition counts and program size are bounded so that a hostile pattern
// can neither exhaust the stack while compiling nor make a program too large to run.
constexpr int max_nesting = 64;
constexpr std::uint32_t max_repeat = 1000;
constexpr std::size_t max_program = 10000;

struct CompileError {
    std::string message;
};

[[noreturn]] void fail(std::string message) {
    throw CompileError{std::move(message)};
}

using ByteSet = std::bitset<128>;

bool is_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t hex_value(char c) {
    if (is_digit(c)) {
        return static_cast<std::uint32_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint32_t>(c - 'a' + 10);
    }
    return static_cast<std::uint32_t>(c - 'A' + 10);
}

bool is_syntax_character(char c) {
    switch (c) {
    case '^':
    case '$':
    case '\\':
    case '.':
    case '*':
    case '+':
    case '?':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
        return true;
    default:
        return false;
    }
}

// ClassSetReservedPunctuator: may be escaped inside a "v"-flag class.
bool is_class_reserved_punctuator(char c) {
    switch (c) {
    case '&':
    case '-':
    case '!':
    case '#':
    case '%':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '@':
    case '`':
    case '~':
        return true;
    default:
        return false;
    }
}

// ClassSetReservedDoublePunctuator: "&&", "!!", ... are reserved (or set operators) inside a "v"-flag class.
bool is_double_punctuator_char(char c) {
    switch (c) {
    case '&':
    case '!':
    case '#':
    case '$':
    case '%':
    case '*':
    case '+':
    case ',':
    case '.':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '@':
    case '^':
    case '`':
    case '~':
    case '-':
        return true;
    default:
        return false;
    }
}

ByteSet digit_set() {
    ByteSet set;
    for (int c = '0'; c <= '9'; ++c) {
        set.set(static_cast<std::size_t>(c));
    }
    return set;
}

ByteSet word_set() {
    ByteSet set;
    for (int c = 0; c < 128; ++c) {
        if (is_word_byte(static_cast<unsigned char>(c))) {
            set.set(static_cast<std::size_t>(c));
        }
    }
    return set;
}

ByteSet space_set() {
    ByteSet set;
    for (int c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
        set.set(static_cast<std::size_t>(c));
    }
    return set;
}

// The ASCII part of a code point: code points beyond ASCII never meet an (ASCII) input byte.
ByteSet single(std::uint32_t code_point) {
    ByteSet set;
    if (code_point < 128) {
        set.set(code_point);
    }
    return set;
}

ByteSet fold_case(ByteSet set) {
    for (std::size_t c = 'a'; c <= 'z'; ++c) {
        const std::size_t upper = c - 'a' + 'A';
        if (set.test(c) || set.test(upper)) {
            set.set(c);
            set.set(upper);
        }
    }
    return set;
}

struct Node {
    enum class Kind { Empty, Set, Concat, Alternation, Repeat, Capture, Assert };
    Kind kind = Kind::Empty;
    ByteSet set;
    std::vector<Node> children;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    bool unbounded = false;
    bool greedy = true;
    std::uint32_t capture = 0;
    int assertion = 0; // an Op value for Kind::Assert
};

} // namespace

class PatternRegexCompiler {
public:
    PatternRegexCompiler(std::string_view source, bool ignore_case)
        : m_source(source), m_ignore_case(ignore_case) {}

    PatternRegex compile() {
        Node root = parse_disjunction(0);
        if (!at_end()) {
            fail("unmatched ')' in regular expression");
        }
        PatternRegex regex;
        m_regex = &regex;
        emit_op(PatternRegex::Op::Save, 0);
        emit(root);
        emit_op(PatternRegex::Op::Save, 1);
        emit_op(PatternRegex::Op::Match);
        regex.m_group_count = m_groups;
        regex.m_register_count = m_registers;
        return regex;
    }

private:
    using Op = PatternRegex::Op;

    bool at_end() const { return m_pos >= m_source.size(); }
    char peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_source.size() ? m_source[m_pos + ahead] : '\0';
    }
    bool has(std::size_t ahead) const { return m_pos + ahead < m_source.size(); }
    char take() { return m_source[m_pos++]; }

    Node make_set(ByteSet set) const {
        Node node;
        node.kind = Node::Kind::Set;
        node.set = m_ignore_case ? fold_case(set) : set;
        return node;
    }

    Node parse_disjunction(int depth) {
        if (depth > max_nesting) {
            fail("regular expression nested too deeply");
        }
        std::vector<Node> alternatives;
        alternatives.push_back(parse_alternative(depth));
        while (!at_end() && peek() == '|') {
            take();
            alternatives.push_back(parse_alternative(depth));
        }
        if (alternatives.size() == 1) {
            return std::move(alternatives.front());
        }
        Node node;
        node.kind = Node::Kind::Alternation;
        node.children = std::move(alternatives);
        return node;
    }

    Node parse_alternative(int depth) {
        Node node;
        node.kind = Node::Kind::Concat;
        while (!at_end() && peek() != '|' && peek() != ')') {
            node.children.push_back(parse_term(depth));
        }
        return node;
    }

    static bool is_quantifier_start(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

    Node assertion(Op op) {
        if (!at_end() && is_quantifier_start(peek())) {
            fail("nothing to repeat");
        }
        Node node;
        node.kind = Node::Kind::Assert;
        node.assertion = static_cast<int>(op);
        return node;
    }

    Node parse_term(int depth) {
        const char c = peek();
        if (c == '^') {
            take();
            return assertion(Op::AssertBegin);
        }
        if (c == '$') {
            take();
            return assertion(Op::AssertEnd);
        }
        if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
            m_pos += 2;
            return assertion(m_source[m_pos - 1] == 'b' ? Op::WordBoundary : Op::NotWordBoundary);
        }
        Node atom = parse_atom(depth);
        return parse_quantifier(std::move(atom));
    }

    // After "(?<": a group name up to ">" (ASCII identifier characters; the pattern tokenizer admits ASCII
    // only).
    void parse_group_name() {
        std::string name;
        while (!at_end() && peek() != '>') {
            const char c = take();
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
            if (!letter && !(is_digit(c) && !name.empty())) {
                fail("invalid group name");
            }
            name.push_back(c);
        }
        if (at_end() || name.empty()) {
            fail("invalid group name");
        }
        take();
        for (const std::string& existing : m_group_names) {
            if (existing == name) {
                fail("duplicate group name");
            }
        }
        m_group_names.push_back(std::move(name));
    }

    Node parse_group(int depth) {
        take(); // "("
        bool capture = true;
        if (peek() == '?') {
            if (peek(1) == ':') {
                m_pos += 2;
                capture = false;
            } else if (peek(1) == '=' || peek(1) == '!' ||
                       (peek(1) == '<' && (peek(2) == '=' || peek(2) == '!'))) {
                fail("lookaround assertions are not supported");
            } else if (peek(1) == '<') {
                m_pos += 2;
                parse_group_name();
            } else {
                fail("invalid group");
            }
        }
        std::uint32_t index = 0;
        if (capture) {
            index = static_cast<std::uint32_t>(++m_groups);
        }
        Node inner = parse_disjunction(depth + 1);
        if (at_end() || peek() != ')') {
            fail("unterminated group");
        }
        take();
        if (!capture) {
            return inner;
        }
        Node node;
        node.kind = Node::Kind::Capture;
        node.capture = index;
        node.children.push_back(std::move(inner));
        return node;
    }

    Node parse_atom(int depth) {
        const char c = peek();
        switch (c) {
        case '(':
            return parse_group(depth);
        case '.': {
            take();
            ByteSet set;
            set.set();
            set.reset('\n');
            set.reset('\r');
            return make_set(set);
        }
        case '[': {
            take();
            Node node;
            node.kind = Node::Kind::Set;
            node.set = parse_class(depth + 1);
            return node;
        }
        case '\\':
            take();
            return parse_atom_escape();
        case '*':
        case '+':
        case '?':
        case '{':
            fail("nothing to repeat");
        case '}':
        case ']':
            fail("lone quantifier bracket");
        default:
            break;
        }
        if (static_cast<unsigned char>(c) >= 128) {
            fail("non-ASCII character in regular expression");
        }
        take();
        return make_set(single(static_cast<unsigned char>(c)));
    }

    std::uint32_t parse_hex_digits(std::size_t count) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (at_end() || !is_hex(peek())) {
                fail("invalid escape");
            }
            value = value * 16 + hex_value(take());
        }
        return value;
    }

    // CharacterEscape (shared by atoms and classes), after the backslash and its letter were checked to be
    // one.
    std::optional<std::uint32_t> parse_character_escape() {
        const char c = peek();
        switch (c) {
        case 'f':
            take();
            return 0x0C;
        case 'n':
            take();
            return 0x0A;
        case 'r':
            take();
            return 0x0D;
        case 't':
            take();
            return 0x09;
        case 'v':
            take();
            return 0x0B;
        case 'c': {
            take();
            const char letter = peek();
            if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) {
                fail("invalid escape");
            }
            take();
            return static_cast<std::uint32_t>(letter) % 32;
        }
        case '0':
            take();
            if (!at_end() && is_digit(peek())) {
                fail("invalid decimal escape");
            }
            return 0;
        case 'x':
            take();
            return parse_hex_digits(2);
        case 'u': {
            take();
            if (peek() == '{') {
                take();
                std::uint32_t value = 0;
                std::size_t digits = 0;
                while (!at_end() && is_hex(peek())) {
                    value = value * 16 + hex_value(take());
                    if (value > 0x10FFFF) {
                        fail("invalid unicode escape");
                    }
                    ++digits;
                }
                if (digits == 0 || at_end() || peek() != '}') {
                    fail("invalid unicode escape");
                }
                take();
                return value;
            }
            return parse_hex_digits(4);
        }
        default:
            break;
        }
        if (is_syntax_character(c) || c == '/') {
            take();
            return static_cast<std::uint32_t>(static_cast<unsigned char>(c));
        }
        return std::nullopt;
    }

    std::optional<ByteSet> parse_class_escape_set() {
        ByteSet set;
        switch (peek()) {
        case 'd':
            set = digit_set();
            break;
        case 'D':
            set = ~digit_set();
            break;
        case 's':
            set = space_set();
            break;
        case 'S':
            set = ~space_set();
            break;
        case 'w':
            set = word_set();
            break;
        case 'W':
            set = ~word_set();
            break;
        case 'p':
        case 'P':
            fail("property escapes are not supported");
        default:
            return std::nullopt;
        }
        take();
        return set;
    }

    Node parse_atom_escape() {
        if (at_end()) {
            fail("\\ at end of pattern");
        }
        const char c = peek();
        if (auto set = parse_class_escape_set()) {
            return make_set(*set);
        }
        if (c >= '1' && c <= '9') {
            fail("back-references are not supported");
        }
        if (c == 'k') {
            fail("named back-references are not supported");
        }
        if (auto code_point = parse_character_escape()) {
            return make_set(single(*code_point));
        }
        fail("invalid escape");
    }

    std::optional<std::uint32_t> parse_count() {
        if (at_end() || !is_digit(peek())) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        while (!at_end() && is_digit(peek())) {
            value = value * 10 + static_cast<std::uint32_t>(take() - '0');
            if (value > max_repeat) {
                fail("repetition count too large");
            }
        }
        return value;
    }

    Node parse_quantifier(Node atom) {
        if (at_end()) {
            return atom;
        }
        std::uint32_t min = 0;
        std::uint32_t max = 0;
        bool unbounded = false;
        switch (peek()) {
        case '*':
            take();
            unbounded = true;
            break;
        case '+':
            take();
            min = 1;
            unbounded = true;
            break;
        case '?':
            take();
            max = 1;
            break;
        case '{': {
            take();
            auto low = parse_count();
            if (!low) {
                fail("incomplete quantifier");
            }
            min = *low;
            max = *low;
            if (peek() == ',') {
                take();
                auto high = parse_count();
                if (high) {
                    max = *high;
                } else {
                    unbounded = true;
                }
            }
            if (at_end() || peek() != '}') {
                fail("incomplete quantifier");
            }
            take();
            if (!unbounded && max < min) {
                fail("numbers out of order in quantifier");
            }
            break;
        }
        default:
            return atom;
        }
        Node node;
        node.kind = Node::Kind::Repeat;
        node.min = min;
        node.max = max;
        node.unbounded = unbounded;
        if (!at_end() && peek() == '?') {
            take();
            node.greedy = false;
        }
        if (!at_end() && is_quantifier_start(peek())) {
            fail("nothing to repeat");
        }
        node.children.push_back(std::move(atom));
        return node;
    }

    // One ClassSetCharacter or class escape; a set when the operand is a class of its own.
    struct ClassOperand {
        std::optional<std::uint32_t> character;
        ByteSet set;
    };

    ClassOperand parse_class_operand(int depth) {
        const char c = peek();
        if (c == '[') {
            take();
            return ClassOperand{std::nullopt, parse_class(depth + 1)};
        }
        if (c == '\\') {
            take();
            if (at_end()) {
                fail("\\ at end of pattern");
            }
            if (auto set = parse_class_escape_set()) {
                return ClassOperand{std::nullopt, *set};
            }
            const char e = peek();
            if (e == 'b') {
                take();
                return ClassOperand{0x08, {}};
            }
            if (e == 'q') {
                fail("class strings are not supported");
            }
            if (is_class_reserved_punctuator(e)) {
                take();
                return ClassOperand{static_cast<std::uint32_t>(static_cast<unsigned char>(e)), {}};
            }
            if (auto code_point = parse_character_escape()) {
                return ClassOperand{*code_point, {}};
            }
            fail("invalid escape in class");
        }
        switch (c) {
        case '(':
        case ')':
        case '{':
        case '}':
        case '/':
        case '|':
        case '-':
            fail("invalid character in class");
        default:
            break;
        }
        if (static_cast<unsigned char>(c) >= 128) {
            fail("non-ASCII character in regular expression");
        }
        take();
        return ClassOperand{static_cast<std::uint32_t>(static_cast<unsigned char>(c)), {}};
    }

    static ByteSet operand_set(const ClassOperand& operand) {
        return operand.character ? single(*operand.character) : operand.set;
    }

    // ClassIntersection ("a&&b&&...") or ClassSubtraction ("a--b--..."), after its first operand, up to and
    // including the closing "]". The operator may not change within one class.
    ByteSet parse_class_set_operation(int depth, ByteSet set) {
        const char op = peek();
        while (true) {
            if (at_end()) {
                fail("unterminated character class");
            }
            if (peek() == ']') {
                take();
                return set;
            }
            if (!(peek() == op && peek(1) == op)) {
                fail("invalid set operation in character class");
            }
            m_pos += 2;
            if (at_end() || peek() == ']' ||
                (has(1) && peek() == peek(1) && is_double_punctuator_char(peek()))) {
                fail("invalid set operation in character class");
            }
            const ByteSet operand = operand_set(parse_class_operand(depth));
            set = op == '&' ? (set & operand) : (set & ~operand);
        }
    }

    // After "[": the class up to and including its "]", as the set of ASCII bytes that it matches.
    ByteSet parse_class(int depth) {
        if (depth > max_nesting) {
            fail("regular expression nested too deeply");
        }
        bool negated = false;
        if (peek() == '^' && has(0)) {
            take();
            negated = true;
        }
        ByteSet set;
        bool first = true;
        while (true) {
            if (at_end()) {
                fail("unterminated character class");
            }
            if (peek() == ']') {
                take();
                break;
            }
            if (has(1) && peek() == peek(1) && is_double_punctuator_char(peek())) {
                fail("invalid set operation in character class");
            }
            ClassOperand operand = parse_class_operand(depth);
            if (first && has(1) && ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-'))) {
                set = parse_class_set_operation(depth, operand_set(operand));
                break;
            }
            first = false;
            if (!operand.character) {
                if (!at_end() && peek() == '-') {
                    fail("invalid class range");
                }
                set |= operand.set;
                continue;
            }
            if (!at_end() && peek() == '-' && peek(1) != '-') {
                take();
                if (at_end() || peek() == ']') {
                    fail("invalid class range");
                }
                ClassOperand high = parse_class_operand(depth);
                if (!high.character || *high.character < *operand.character) {
                    fail("invalid class range");
                }
                for (std::uint32_t v = *operand.character; v <= *high.character && v < 128; ++v) {
                    set.set(v);
                }
                continue;
            }
            set |= single(*operand.character);
        }
        if (m_ignore_case) {
            set = fold_case(set);
        }
        return negated ? ~set : set;
    }

    std::uint32_t emit_op(Op op, std::uint32_t x = 0, std::uint32_t y = 0) {
        if (m_regex->m_program.size() >= max_program) {
            fail("regular expression too large");
        }
        m_regex->m_program.push_back(PatternRegex::Instruction{op, x, y});
        return static_cast<std::uint32_t>(m_regex->m_program.size() - 1);
    }

    std::uint32_t next_pc() const { return static_cast<std::uint32_t>(m_regex->m_program.size()); }

    void emit(const Node& node) {
        auto& program = m_regex->m_program;
        switch (node.kind) {
        case Node::Kind::Empty:
            return;
        case Node::Kind::Set:
            m_regex->m_sets.push_back(node.set);
            emit_op(Op::Set, static_cast<std::uint32_t>(m_regex->m_sets.size() - 1));
            return;
        case Node::Kind::Concat:
            for (const Node& child : node.children) {
                emit(child);
            }
            return;
        case Node::Kind::Alternation: {
            std::vector<std::uint32_t> exits;
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                if (i + 1 < node.children.size()) {
                    const std::uint32_t split = emit_op(Op::Split);
                    program[split].x = next_pc();
                    emit(node.children[i]);
                    exits.push_back(emit_op(Op::Jump));
                    program[split].y = next_pc();
                } else {
                    emit(node.children[i]);
                }
            }
            for (std::uint32_t exit : exits) {
                program[exit].x = next_pc();
            }
            return;
        }
        case Node::Kind::Capture:
            emit_op(Op::Save, node.capture * 2);
            emit(node.children.front());
            emit_op(Op::Save, node.capture * 2 + 1);
            return;
        case Node::Kind::Assert:
            emit_op(static_cast<Op>(node.assertion));
            return;
        case Node::Kind::Repeat:
            emit_repeat(node);
            return;
        }
    }

    void set_split(std::uint32_t split, std::uint32_t body, std::uint32_t out, bool greedy) {
        auto& instruction = m_regex->m_program[split];
        instruction.x = greedy ? body : out;
        instruction.y = greedy ? out : body;
    }

    static bool nullable(const Node& node) {
        switch (node.kind) {
        case Node::Kind::Empty:
        case Node::Kind::Assert:
            return true;
        case Node::Kind::Set:
            return false;
        case Node::Kind::Concat:
            for (const Node& child : node.children) {
                if (!nullable(child)) {
                    return false;
                }
            }
            return true;
        case Node::Kind::Alternation:
            for (const Node& child : node.children) {
                if (nullable(child)) {
                    return true;
                }
            }
            return false;
        case Node::Kind::Repeat:
            return node.min == 0 || nullable(node.children.front());
        case Node::Kind::Capture:
            return nullable(node.children.front());
        }
        return true;
    }

    // One optional iteration; when the atom can match the empty string, an iteration that consumed nothing
    // fails.
    void emit_optional_iteration(const Node& child, std::optional<std::uint32_t> progress_slot) {
        if (progress_slot) {
            emit_op(Op::Mark, *progress_slot);
        }
        emit(child);
        if (progress_slot) {
            emit_op(Op::Progress, *progress_slot);
        }
    }

    void emit_repeat(const Node& node) {
        const Node& child = node.children.front();
        for (std::uint32_t i = 0; i < node.min; ++i) {
            emit(child);
        }
        std::optional<std::uint32_t> progress_slot;
        if ((node.unbounded || node.max > node.min) && nullable(child)) {
            progress_slot = static_cast<std::uint32_t>((m_groups + 1) * 2 + m_registers);
            ++m_registers;
        }
        if (node.unbounded) {
            const std::uint32_t split = emit_op(Op::Split);
            emit_optional_iteration(child, progress_slot);
            emit_op(Op::Jump, split);
            set_split(split, split + 1, next_pc(), node.greedy);
            return;
        }
        std::vector<std::uint32_t> splits;
        for (std::uint32_t i = node.min; i < node.max; ++i) {
            splits.push_back(emit_op(Op::Split));
            emit_optional_iteration(child, progress_slot);
        }
        for (std::uint32_t split : splits) {
            set_split(split, split + 1, next_pc(), node.greedy);
        }
    }

    std::string_view m_source;
    bool m_ignore_case;
    std::size_t m_pos = 0;
    std::size_t m_groups = 0;
    std::vector<std::string> m_group_names;
    std::size_t m_registers = 0;
    PatternRegex* m_regex = nullptr;
};

Result<PatternRegex> PatternRegex::compile(std::string_view source, bool ignore_case) {
    try {
        return PatternRegexCompiler(source, ignore_case).compile();
    } catch (const CompileError& error) {
        return make_error("invalid regular expression /" + std::string(source) + "/: " + error.message);
    }
}

std::optional<std::vector<std::optional<std::string>>> PatternRegex::exec(std::string_view input) const {
    for (char c : input) {
        if (static_cast<unsigned char>(c) >= 128) {
            return std::nullopt;
        }
    }
    const std::size_t slots = (m_group_count + 1) * 2 + m_register_count;
    std::vector<std::uint32_t> marks(m_program.size(), 0);
    std::uint32_t generation = 1;

    // A thread list: the program counters of the threads waiting for input (or matching), in priority order,
    // and their capture slots side by side.
    struct ThreadList {
        std::vector<std::uint32_t> pcs;
        std::vector<std::ptrdiff_t> captures;
        void clear() {
            pcs.clear();
            captures.clear();
        }
    };

    // Follows the empty transitions from start at position pos, appending the threads it reaches in priority
    // order. One working capture array is updated in place; a job restores a slot once the branch that set it
    // has been explored. The explicit stack keeps the depth off the call stack.
    struct Job {
        bool restore;
        std::uint32_t pc_or_slot;
        std::ptrdiff_t value;
    };
    std::vector<Job> stack;
    std::vector<std::ptrdiff_t> work(slots);
    auto add_thread = [&](ThreadList& list, std::uint32_t start, const std::ptrdiff_t* captures,
                          std::size_t pos) {
        work.assign(captures, captures + slots);
        stack.push_back(Job{false, start, 0});
        const auto position = static_cast<std::ptrdiff_t>(pos);
        while (!stack.empty()) {
            const Job job = stack.back();
            stack.pop_back();
            if (job.restore) {
                work[job.pc_or_slot] = job.value;
                continue;
            }
            const std::uint32_t pc = job.pc_or_slot;
            if (marks[pc] == generation) {
                continue;
            }
            marks[pc] = generation;
            const Instruction& instruction = m_program[pc];
            switch (instruction.op) {
            case Op::Jump:
                stack.push_back(Job{false, instruction.x, 0});
                break;
            case Op::Split:
                stack.push_back(Job{false, instruction.y, 0});
                stack.push_back(Job{false, instruction.x, 0});
                break;
            case Op::Save:
            case Op::Mark:
                stack.push_back(Job{true, instruction.x, work[instruction.x]});
                work[instruction.x] = position;
                stack.push_back(Job{false, pc + 1, 0});
                break;
            case Op::Progress:
                if (work[instruction.x] != position) {
                    stack.push_back(Job{false, pc + 1, 0});
                }
                break;
            case Op::AssertBegin:
                if (pos == 0) {
                    stack.push_back(Job{false, pc + 1, 0});
                }
                break;
            case Op::AssertEnd:
                if (pos == input.size()) {
                    stack.push_back(Job{false, pc + 1, 0});
                }
                break;
            case Op::WordBoundary:
            case Op::NotWordBoundary: {
                const bool before = pos > 0 && is_word_byte(static_cast<unsigned char>(input[pos - 1]));
                const bool after = pos < input.size() && is_word_byte(static_cast<unsigned char>(input[pos]));
                if ((before != after) == (instruction.op == Op::WordBoundary)) {
                    stack.push_back(Job{false, pc + 1, 0});
                }
                break;
            }
            case Op::Set:
            case Op::Match:
                list.pcs.push_back(pc);
                list.captures.insert(list.captures.end(), work.begin(), work.end());
                break;
            }
        }
    };

    const std::vector<std::ptrdiff_t> unset(slots, -1);
    ThreadList current;
    ThreadList next;
    std::optional<std::vector<std::ptrdiff_t>> best;
    for (std::size_t pos = 0;; ++pos) {
        if (!best) {
            // A match starting here ranks below every thread that started earlier.
            add_thread(current, 0, unset.data(), pos);
        }
        if (current.pcs.empty()) {
            break;
        }
        ++generation;
        next.clear();
        for (std::size_t i = 0; i < current.pcs.size(); ++i) {
            const Instruction& instruction = m_program[current.pcs[i]];
            const std::ptrdiff_t* captures = current.captures.data() + i * slots;
            if (instruction.op == Op::Match) {
                best.emplace(captures, captures + slots);
                break; // every later thread has a lower priority
            }
            if (pos < input.size() && m_sets[instruction.x].test(static_cast<unsigned char>(input[pos]))) {
                add_thread(next, current.pcs[i] + 1, captures, pos + 1);
            }
        }
        std::swap(current, next);
        if (pos >= input.size()) {
            break;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    std::vector<std::optional<std::string>> groups;
    groups.reserve(m_group_count);
    for (std::size_t group = 1; group <= m_group_count; ++group) {
        const std::ptrdiff_t begin = (*best)[group * 2];
        const std::ptrdiff_t end = (*best)[group * 2 + 1];
        if (begin < 0 || end < begin) {
            groups.emplace_back(std::nullopt);
        } else {
            groups.emplace_back(std::string(
                input.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin))));
        }
    }
    return groups;
}

} // namespace weft

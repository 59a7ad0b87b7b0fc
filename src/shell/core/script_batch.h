#pragma once

// Scripts for one web view's page world that nobody waits on (channel messages, for one), gathered so
// that a burst of them costs the engine one evaluation instead of one each. They run in the order they
// were added, and each keeps its own failure: a script that throws does not stop those after it, and
// when the batch as a whole cannot run (a script that does not parse spoils the text they share: the engine
// reports a SyntaxError and runs none of it), the backend runs each on its own, as it would have without
// the batch. Between two scripts of one batch the page's promise jobs do not run (they run after the
// batch), where separate evaluations would have let them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

class ScriptBatch {
public:
    // A batch never grows past this many characters of script: the script that would is kept for the next.
    static constexpr std::size_t max_length = std::size_t{1} << 20;

    enum class Added {
        First, // the batch was empty: the caller schedules the batch's evaluation
        Joined,
    };
    enum class Room { Fits, Full };

    struct Taken {
        std::string joined;               // every script, each in its own block
        std::vector<std::string> scripts; // the same, one by one, for a batch that cannot run as a whole
    };

    // Whether script fits beside what is waiting (an empty batch always takes it).
    Room room_for(std::string_view script) const;
    Added add(std::string script);
    // The waiting scripts; the batch is empty again.
    Taken take();
    bool empty() const { return m_scripts.empty(); }

private:
    std::vector<std::string> m_scripts;
    std::size_t m_length = 0;
};

} // namespace weft

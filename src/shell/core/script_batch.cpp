#include "shell/core/script_batch.h"

#include <utility>

namespace weft {

namespace {

// Each script stands in its own block, so that its declarations and its failure stay its own. The line
// feeds keep a script's last line comment from swallowing what follows.
constexpr std::string_view before = "try {\n";
constexpr std::string_view after = "\n} catch (_) {}\n";

std::size_t wrapped_length(std::string_view script) {
    return before.size() + script.size() + after.size();
}

} // namespace

ScriptBatch::Room ScriptBatch::room_for(std::string_view script) const {
    return m_scripts.empty() || m_length + wrapped_length(script) <= max_length ? Room::Fits : Room::Full;
}

ScriptBatch::Added ScriptBatch::add(std::string script) {
    const Added added = m_scripts.empty() ? Added::First : Added::Joined;
    m_length += wrapped_length(script);
    m_scripts.push_back(std::move(script));
    return added;
}

ScriptBatch::Taken ScriptBatch::take() {
    Taken taken;
    taken.joined.reserve(m_length);
    for (const std::string& script : m_scripts) {
        taken.joined.append(before).append(script).append(after);
    }
    // The batch's own value is nothing (a script's value, a promise say, is not the engine's to return).
    taken.joined.append("void 0;\n");
    taken.scripts = std::exchange(m_scripts, {});
    m_length = 0;
    return taken;
}

} // namespace weft

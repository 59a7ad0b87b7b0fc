#pragma once

// A service's commands by name. The table is the one list of a service's command names: a name that is not
// in it is not the service's command.

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace weft {

template <typename Handler>
class CommandTable {
public:
    CommandTable(std::initializer_list<std::pair<std::string_view, Handler>> entries) {
        for (const auto& [name, handler] : entries) {
            m_handlers.emplace(std::string(name), handler);
        }
    }

    // The same commands, each with the handler that convert makes of its handler in other.
    template <typename Other, typename Convert>
    CommandTable(const CommandTable<Other>& other, Convert convert) {
        for (const auto& [name, handler] : other.m_handlers) {
            m_handlers.emplace(name, convert(handler));
        }
    }

    // The handler of the command, or nullptr when the service has no command of that name.
    const Handler* find(std::string_view name) const {
        auto found = m_handlers.find(name);
        return found != m_handlers.end() ? &found->second : nullptr;
    }

    std::size_t size() const { return m_handlers.size(); }

private:
    template <typename>
    friend class CommandTable;

    std::map<std::string, Handler, std::less<>> m_handlers;
};

} // namespace weft

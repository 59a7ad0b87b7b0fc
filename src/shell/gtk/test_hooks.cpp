#include "shell/gtk/test_hooks.h"

namespace weft::gtk {

namespace {
std::optional<TestHooks> g_hooks;
} // namespace

void install_test_hooks(TestHooks hooks) {
    g_hooks = std::move(hooks);
}

const TestHooks* installed_test_hooks() {
    return g_hooks ? &*g_hooks : nullptr;
}

} // namespace weft::gtk

#pragma once

// The platform backend this build runs on. Each backend folder (src/shell/gtk/ for GTK 4 + WebKitGTK 6.0)
// defines make_platform_backend; the build links exactly one of them.

#include "shell/backend.h"

#include <memory>

namespace weft {

// Makes the backend. Call on the main thread, first thing: from then on a termination signal takes the
// application's Quit path.
std::unique_ptr<Backend> make_platform_backend();

} // namespace weft

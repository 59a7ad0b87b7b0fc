#pragma once

// The running application, as the setup hook sees it.

#include "definition/app_definition.h"
#include "shell/host.h"

namespace weft {

class App {
public:
    virtual ~App() = default;
    virtual const AppDefinition& definition() const = 0;
    virtual MainLoop& main_loop() = 0;
    virtual WebViewDirectory& webviews() = 0;
};

} // namespace weft

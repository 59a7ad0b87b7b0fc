#pragma once

// Services whose commands come later: registered under their name (and with their page script) so that
// dispatch finds them, claiming no command yet ("Command <name> not found").

#include "shell/bridge/service.h"

#include <memory>
#include <optional>
#include <string>

namespace weft {

std::unique_ptr<Service> make_placeholder_service(std::string name,
                                                  std::optional<std::string> page_script = std::nullopt);

// The window service (with the drag-region script) and the webview service (with the `print` replacement)
// as placeholders.
std::unique_ptr<Service> make_window_placeholder_service();
std::unique_ptr<Service> make_webview_placeholder_service();

} // namespace weft

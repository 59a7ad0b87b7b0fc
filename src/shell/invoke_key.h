#pragma once

#include "base/result.h"

#include <string>

namespace weft {

// Makes the process's invoke key: the Z85 text of 16 bytes from the operating system's entropy source.
Result<std::string> make_invoke_key();

} // namespace weft

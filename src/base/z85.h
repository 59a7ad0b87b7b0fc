#pragma once

// Z85, the ZeroMQ base-85 text encoding (https://rfc.zeromq.org/spec/32/).

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

// Encodes bytes whose count is a multiple of 4.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);
// Decodes text whose length is a multiple of 5.
Result<std::vector<std::uint8_t>> z85_decode(std::string_view text);

} // namespace weft

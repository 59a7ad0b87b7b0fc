#pragma once

// The page service the benchmarks talk to, "bench":
//   "plugin:bench|echo"     answers its payload unchanged: JSON as JSON, raw bytes as raw bytes;
//   "plugin:bench|channel"  {channel, count, size}: sends count messages of size bytes to the channel (a
//                           JSON string of size "x" below 1 KiB, raw bytes from 1 KiB), ends it, answers
//                           null.

#include "definition/acl/acl.h"
#include "shell/bridge/service.h"

#include <memory>

namespace tarnwell_bench {

inline constexpr const char* echo_command = "plugin:bench|echo";
inline constexpr const char* channel_command = "plugin:bench|channel";

std::unique_ptr<weft::Service> make_bench_service();

// Grants the bench commands to local pages in the "main" window.
void grant_bench_commands(weft::AccessControlList& acl);

} // namespace tarnwell_bench

#pragma once

// The benchmark of the Events box writes lines through the server's own
// WriteEventList, so it measures exactly what a poll's lines cost.

#include "ServerCore.h"

#include <string_view>

namespace bench {

inline void WriteEventList(server::CServerCore& server, std::string_view line) {
    server.WriteEventList(line);
}

} // namespace bench

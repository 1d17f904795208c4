#pragma once

// Where the programs that the benchmark starts were built; CMake passes the
// paths in.

namespace bench {

inline constexpr const char* SERVER_HOST_PROGRAM = CORVANE_BENCH_SERVER_HOST;
inline constexpr const char* CLIENT_PLAYER_PROGRAM = CORVANE_BENCH_CLIENT_PLAYER;
inline constexpr const char* BASELINE_RELAY_PROGRAM = CORVANE_BENCH_BASELINE_RELAY;
inline constexpr const char* SERVER_STARTUP_PROGRAM = CORVANE_BENCH_SERVER_STARTUP;
inline constexpr const char* CLIENT_STARTUP_PROGRAM = CORVANE_BENCH_CLIENT_STARTUP;
// The programs as shipped, for the figures that need no script.
inline constexpr const char* CLIENT_PROGRAM = CORVANE_CLIENT_PROGRAM;
inline constexpr const char* SERVER_PROGRAM = CORVANE_SERVER_PROGRAM;

} // namespace bench

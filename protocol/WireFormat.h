#pragma once

// Little helpers for writing integers and text at fixed offsets, byte by byte,
// so the wire format never depends on how the host lays out a struct.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane::wire {

inline void PutInt32LE(std::span<uint8_t> out, std::size_t offset, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        out[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

inline int32_t GetInt32LE(std::span<const uint8_t> in, std::size_t offset) {
    uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        bits |= static_cast<uint32_t>(in[offset + i]) << (8 * i);
    }
    return static_cast<int32_t>(bits);
}

inline void PutUInt16BE(std::span<uint8_t> out, std::size_t offset, uint16_t value) {
    out[offset] = static_cast<uint8_t>(value >> 8);
    out[offset + 1] = static_cast<uint8_t>(value & 0xFF);
}

inline uint16_t GetUInt16BE(std::span<const uint8_t> in, std::size_t offset) {
    return static_cast<uint16_t>((in[offset] << 8) | in[offset + 1]);
}

// Copies at most maxLength bytes of text; the rest of the field stays as it is
// (zero, since every record starts from zero bytes).
inline void PutText(std::span<uint8_t> out, std::size_t offset, std::string_view text,
                    std::size_t maxLength) {
    const std::size_t n = text.size() < maxLength ? text.size() : maxLength;
    for (std::size_t i = 0; i < n; ++i) {
        out[offset + i] = static_cast<uint8_t>(text[i]);
    }
}

// Reads up to the first NUL, never more than maxLength bytes.
inline std::string GetText(std::span<const uint8_t> in, std::size_t offset, std::size_t maxLength) {
    std::string text;
    for (std::size_t i = 0; i < maxLength && in[offset + i] != 0; ++i) {
        text.push_back(static_cast<char>(in[offset + i]));
    }
    return text;
}

} // namespace corvane::wire

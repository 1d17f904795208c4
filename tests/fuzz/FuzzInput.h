#pragma once

// The fuzzer's bytes read as the operations of one run: a byte, a
// little-endian 32-bit number, a run of bytes. Past the end it reads zeros.

#include <cstddef>
#include <cstdint>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    int32_t Int32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= static_cast<uint32_t>(Byte()) << (8 * i);
        }
        return static_cast<int32_t>(value);
    }
    std::vector<uint8_t> Bytes(std::size_t n) {
        std::vector<uint8_t> bytes;
        while (n-- > 0 && !Done()) {
            bytes.push_back(Byte());
        }
        return bytes;
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

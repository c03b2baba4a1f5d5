// A float and its bit pattern, both ways. Hosts and tests compare samples by their bits, so
// that NaN payloads, signed zeros and the sentinel are told apart.
#pragma once

#include <cstdint>
#include <cstring>

namespace host {

inline uint32_t Bits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float FromBits(uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace host

// Helpers of the RTMP tests: hex text to bytes and back, and a package over
// bytes that the test keeps alive.
#pragma once

#include <string>

#include "core/base/data_package.h"

namespace rtmp_test {

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string Bytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

struct Wrapped {
    explicit Wrapped(const std::string& bytes)
        : data(bytes), pkg(static_cast<DWORD>(data.size()), data.data(), CDataPackage::DONT_DELETE,
                           static_cast<DWORD>(data.size())) {}
    std::string data;
    CDataPackage pkg;
};

} // namespace rtmp_test

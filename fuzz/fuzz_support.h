// Shared by the fuzz targets: quiet logging and small helpers to carve a
// fuzzer's input into a selector, split points and the bytes proper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"

namespace qvfuzz {

// Errors only: warnings and information lines would dominate the run time.
inline void QuietLog() {
    static const bool once = [] {
        CLogWrapper::Instance()->SetLogLevel(0);
        return true;
    }();
    (void)once;
}

// Takes bytes from the front of the input.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() {
        if (m_size == 0)
            return 0;
        --m_size;
        return *m_data++;
    }
    uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    std::string Rest() const { return std::string(reinterpret_cast<const char*>(m_data), m_size); }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// A package over caller-owned bytes (not copied; valid while they are).
inline CDataPackage Wrap(const void* data, size_t size) {
    return CDataPackage(static_cast<DWORD>(size), static_cast<const char*>(data), CDataPackage::DONT_DELETE,
                        static_cast<DWORD>(size));
}

} // namespace qvfuzz

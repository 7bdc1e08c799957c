// CParamReader: typed access to the values of a received RTMP command or
// data message (strings, AMF3 byte arrays as text, numbers and booleans as
// integers); a missing or differently typed value reads as empty text or 0.
// A view over values owned by the message; used on the message's thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/media/amf/amf3_byte_array.h"
#include "core/media/amf/amf_type.h"

// Typed access to a message's parameters: a missing or differently typed
// value reads as empty text or 0.
class CParamReader {
public:
    explicit CParamReader(const std::vector<CAmfType*>& aParams) : m_params(aParams) {}
    // A peer's number as an integer: truncated, NaN and out-of-range values 0.
    static int64_t ToInt64(double aValue) {
        if (!std::isfinite(aValue) || aValue >= 9.2e18 || aValue <= -9.2e18)
            return 0;
        return static_cast<int64_t>(aValue);
    }
    CAmfType* Get(size_t aIndex) const { return aIndex < m_params.size() ? m_params[aIndex] : nullptr; }
    std::string Str(size_t aIndex) const {
        const CAmfType* value = Get(aIndex);
        const CAmfString* text = value ? value->AsString() : nullptr;
        if (text)
            return text->GetValue();
        if (value && value->GetType() == AMF_AVMPLUS) {
            const auto* bytes = static_cast<const CAmf3ByteArray*>(value);
            if (bytes->GetData())
                return std::string(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetLength());
        }
        return std::string();
    }
    int64_t Int(size_t aIndex) const {
        const CAmfType* value = Get(aIndex);
        if (!value)
            return 0;
        if (const CAmfNumber* number = value->AsNumber())
            return ToInt64(number->GetValue());
        if (const CAmfBoolean* flag = value->AsBoolean())
            return flag->GetValue() ? 1 : 0;
        return 0;
    }
    unsigned int UInt(size_t aIndex) const { return static_cast<unsigned int>(Int(aIndex)); }

private:
    const std::vector<CAmfType*>& m_params;
};

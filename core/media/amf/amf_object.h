// AMF0 containers: CAmfSimpleObject (anonymous or typed object), CAmfECMAArray
// and their property CAmfSimpleKeyValue. A container owns its properties and a
// property owns its value. Built, coded and destroyed on one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/media/amf/amf_type.h"

// One property: a key (length and bytes, normally without marker) and a value
// (or none, for a property decoded from null or undefined).
class CAmfSimpleKeyValue {
public:
    explicit CAmfSimpleKeyValue(unsigned char aKeyMarker = FALSE);
    // Takes aValue into ownership.
    CAmfSimpleKeyValue(const std::string& aKey, CAmfType* aValue, unsigned char aKeyMarker = FALSE);
    ~CAmfSimpleKeyValue();
    CAmfSimpleKeyValue(const CAmfSimpleKeyValue&) = delete;
    CAmfSimpleKeyValue& operator=(const CAmfSimpleKeyValue&) = delete;

    // Key, then the value with its marker; a property without a value writes
    // an AMF null so that the container stays well formed.
    int Encode(CFlashStream& aStream);
    unsigned int GetEncodeLen() const;
    // Key, marker, then the value's body. Null and undefined keep no value.
    int Decode(CFlashStream& aStream);

    const std::string& GetKey() const { return m_key.GetValue(); }
    CAmfType* GetValue() const { return m_value.get(); }

private:
    CAmfString m_key;
    std::unique_ptr<CAmfType> m_value;
};

// The properties shared by objects and ECMA arrays, in order.
class CAmfPropertyList {
public:
    size_t GetCount() const { return m_props.size(); }
    CAmfSimpleKeyValue* GetProperty(size_t aIndex) const {
        return aIndex < m_props.size() ? m_props[aIndex].get() : nullptr;
    }
    // The value of the first property whose key equals aKey byte for byte;
    // null when there is none or when that property has no value.
    CAmfType* GetValue(const std::string& aKey) const;

protected:
    void Append(const std::string& aKey, CAmfType* aValue);
    unsigned int PropertiesLen() const;
    // Writes every property; the result of the last write.
    int EncodeProperties(CFlashStream& aStream);
    // Decodes properties up to the end marker 00 00 09 (consumed) or the end of
    // the data: 0, RV_ERROR_NOT_OPEN when 1 or 2 bytes are left, or the result
    // of a failing property (which is discarded).
    int DecodeOpenProperties(CFlashStream& aStream);
    // One property appended on success, discarded on failure.
    int DecodeOneProperty(CFlashStream& aStream);

    std::vector<std::unique_ptr<CAmfSimpleKeyValue>> m_props;
};

class CAmfSimpleObject : public CAmfType, public CAmfPropertyList {
public:
    // aMarkerFlag: write / expect the marker (3, or 16 for a typed object).
    explicit CAmfSimpleObject(unsigned char aMarkerFlag = TRUE, AmfType aType = AMF_OBJECT);

    int Encode(CFlashStream& aStream) override;
    unsigned int GetEncodeLen() const override;
    int Decode(CFlashStream& aStream) override;
    void SetMarkerFlag(unsigned char aFlag) override { m_markerFlag = aFlag ? TRUE : FALSE; }

    // Each appends a property (no check for an existing key); a value pointer
    // is taken into ownership.
    void Set(const std::string& aKey, CAmfType* aValue) { Append(aKey, aValue); }
    void SetString(const std::string& aKey, const std::string& aText);
    void SetNumber(const std::string& aKey, double aValue);
    void SetBoolean(const std::string& aKey, unsigned char aValue);

    using CAmfPropertyList::GetValue;
    void SetClassName(const std::string& aName) { m_className.SetValue(aName); }

private:
    unsigned char m_markerFlag;
    CAmfString m_className; // typed objects only
};

class CAmfECMAArray : public CAmfType, public CAmfPropertyList {
public:
    explicit CAmfECMAArray(unsigned int aCount = 0);

    int Encode(CFlashStream& aStream) override;
    unsigned int GetEncodeLen() const override { return 1 + 4 + PropertiesLen() + 3; }
    // The count is a hint only: a count of 0, one smaller than the properties
    // present and a missing end marker are all accepted.
    int Decode(CFlashStream& aStream) override;

    void Set(const std::string& aKey, CAmfType* aValue) { Append(aKey, aValue); }
    void Set(const std::string& aKey, const std::string& aText);
    void Set(const std::string& aKey, double aValue);
    void SetBoolean(const std::string& aKey, unsigned char aValue);

    using CAmfPropertyList::GetValue;

private:
    unsigned int m_count;
};

// RTMP command messages (CRtmpInvoke, types 20 and 17) and data messages
// (CRtmpNotify, type 18): a name followed by AMF values. A message made for
// decoding owns what it decodes; one made for sending refers to values the
// sender keeps alive until the message is encoded and gone. One thread.
#pragma once

#include <string>
#include <vector>

#include "core/media/amf/amf_object.h"
#include "core/media/amf/amf_type.h"
#include "core/media/rtmp/rtmp_pdu.h"

// The values of a message, owned or not.
class CAmfValueList {
public:
    explicit CAmfValueList(BOOL aOwned) : m_owned(aOwned) {}
    ~CAmfValueList() { Clear(); }
    CAmfValueList(const CAmfValueList&) = delete;
    CAmfValueList& operator=(const CAmfValueList&) = delete;

    size_t GetCount() const { return m_values.size(); }
    CAmfType* Get(size_t aIndex) const { return aIndex < m_values.size() ? m_values[aIndex] : nullptr; }
    const std::vector<CAmfType*>& GetAll() const { return m_values; }
    void Add(CAmfType* aValue) { m_values.push_back(aValue); }
    unsigned int EncodeLen() const;
    void Clear();
    BOOL IsOwned() const { return m_owned; }
    void SetOwned(BOOL aOwned) { m_owned = aOwned; }

private:
    std::vector<CAmfType*> m_values;
    BOOL m_owned;
};

class CRtmpInvoke : public CRtmpPduBase {
public:
    // Decoding form: empty name, owns the arguments it decodes.
    explicit CRtmpInvoke(unsigned char aAmf0 = TRUE);
    // Sending form: the arguments added later are not owned.
    CRtmpInvoke(const std::string& aName, unsigned int aTransactionId, unsigned char aAmf0 = TRUE);

    int Encode(CFlashStream& aStream) override;
    // Name, transaction id, then the arguments; null and undefined are not
    // kept, so argument positions count only the values kept.
    int Decode(CFlashStream& aStream) override;
    unsigned int GetLength() const override;
    BYTE GetType() const override { return m_amf0 ? RTMP_OBJECT_INVOKE : RTMP_OBJECT_FLEX_MESSAGE; }

    const std::string& GetName() const { return m_name.GetValue(); }
    double GetTransactionId() const { return m_transactionId.GetValue(); }
    size_t GetParamCount() const { return m_params.GetCount(); }
    CAmfType* GetParam(size_t aIndex) const { return m_params.Get(aIndex); }
    const std::vector<CAmfType*>& GetParams() const { return m_params.GetAll(); }
    // Appends an argument (a command object or a null first, by convention).
    void AddParam(CAmfType* aValue) { m_params.Add(aValue); }
    // The first value under aKey in the anonymous objects among the
    // arguments (the code, level and description of a status object).
    CAmfType* GetValue(const std::string& aKey) const;
    // Whether the message deletes its arguments with itself.
    void SetOwnsParams(BOOL aOwned) { m_params.SetOwned(aOwned); }

private:
    CAmfString m_name;
    CAmfNumber m_transactionId;
    CAmfValueList m_params;
    unsigned char m_amf0;
};

class CRtmpNotify : public CRtmpPduBase {
public:
    // Decoding form: owns the values it decodes.
    CRtmpNotify();
    // A data message around values given with SetParams, owned when aOwned.
    CRtmpNotify(const std::string& aName, unsigned char aOwned);

    int Encode(CFlashStream& aStream) override;
    // The name, then the values (null and undefined not kept); the first ECMA
    // array among them is also GetArray (FLV metadata is one such array).
    int Decode(CFlashStream& aStream) override;
    unsigned int GetLength() const override;
    BYTE GetType() const override { return RTMP_OBJECT_NOTIFY; }

    const std::string& GetName() const { return m_name.GetValue(); }
    size_t GetParamCount() const { return m_params.GetCount(); }
    CAmfType* GetParam(size_t aIndex) const { return m_params.Get(aIndex); }
    const std::vector<CAmfType*>& GetParams() const { return m_params.GetAll(); }
    // Appends a value; an ECMA array becomes GetArray (replacing an earlier one).
    void SetParams(CAmfType* aValue);
    CAmfECMAArray* GetArray() const { return m_pArray; }

private:
    CAmfString m_name;
    CAmfValueList m_params;
    CAmfECMAArray* m_pArray = nullptr; // one of m_params, not owned separately
};

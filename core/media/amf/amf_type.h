// AMF0 values: the value model of RTMP command and data messages and of FLV
// script data. Every value encodes itself with its marker, reports its exact
// encoded size first and decodes its body after a dispatcher has consumed the
// marker. Values are plain heap objects owned by their container or message,
// built and used on one thread. Objects, ECMA arrays and the AMF3 byte array
// live in amf_object.h and amf3_byte_array.h.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/media/amf/flash_stream.h"

// AMF0 type markers (one byte on the wire).
enum AmfType {
    AMF_NUMBER = 0,
    AMF_BOOLEAN = 1,
    AMF_STRING = 2,
    AMF_OBJECT = 3,
    AMF_MOVIECLIP = 4,
    AMF_NULL = 5,
    AMF_UNDEFINED = 6,
    AMF_REFERENCE = 7,
    AMF_ECMA_ARRAY = 8,
    AMF_OBJECT_END = 9,
    AMF_STRICT_ARRAY = 10,
    AMF_DATE = 11,
    AMF_LONG_STRING = 12,
    AMF_UNSUPPORTED = 13,
    AMF_RECORDSET = 14,
    AMF_XML_DOCUMENT = 15,
    AMF_CLASS_OBJECT = 16,
    AMF_AVMPLUS = 17, // switch to AMF3 for the next value
};

// Objects and arrays nested deeper than this are refused while decoding.
constexpr unsigned int kAmfMaxNesting = 64;

class CAmfNumber;
class CAmfBoolean;
class CAmfString;
class CAmfSimpleObject;
class CAmfECMAArray;

class CAmfType {
public:
    explicit CAmfType(int aType) : m_type(aType) {}
    virtual ~CAmfType() = default;
    CAmfType(const CAmfType&) = delete;
    CAmfType& operator=(const CAmfType&) = delete;

    // Writes the value with its marker (the base writes the marker alone).
    virtual int Encode(CFlashStream& aStream);
    // Exactly the number of bytes Encode writes.
    virtual unsigned int GetEncodeLen() const { return 1; }
    // Reads the body; the marker has already been consumed.
    virtual int Decode(CFlashStream& aStream);

    int GetType() const { return m_type; }
    // Whether Encode writes the marker (strings and objects may go without:
    // keys, class names and bodies read after a consumed marker).
    virtual void SetMarkerFlag(unsigned char) {}

    // Typed views by marker; null when the value is of another kind.
    const CAmfNumber* AsNumber() const;
    const CAmfBoolean* AsBoolean() const;
    const CAmfString* AsString() const;       // strings, long strings, movie clips
    const CAmfSimpleObject* AsObject() const; // anonymous and typed objects
    const CAmfECMAArray* AsEcmaArray() const;

protected:
    int m_type;
};

class CAmfNumber : public CAmfType {
public:
    CAmfNumber() : CAmfType(AMF_NUMBER) {}
    explicit CAmfNumber(double aValue) : CAmfType(AMF_NUMBER), m_value(aValue) {}
    int Encode(CFlashStream& aStream) override;
    unsigned int GetEncodeLen() const override { return 9; }
    int Decode(CFlashStream& aStream) override;
    double GetValue() const { return m_value; }
    void SetValue(double aValue) { m_value = aValue; }

private:
    double m_value = 0;
};

class CAmfBoolean : public CAmfType {
public:
    CAmfBoolean() : CAmfType(AMF_BOOLEAN) {}
    explicit CAmfBoolean(unsigned char aValue) : CAmfType(AMF_BOOLEAN), m_value(aValue) {}
    int Encode(CFlashStream& aStream) override;
    unsigned int GetEncodeLen() const override { return 2; }
    int Decode(CFlashStream& aStream) override;
    BOOL GetValue() const { return m_value ? TRUE : FALSE; }

private:
    unsigned char m_value = 0;
};

// A string with a 16-bit length (marker 2) or a 32-bit length (marker 12).
// Without its marker flag it writes and reads only length and bytes, as
// object keys and class names do.
class CAmfString : public CAmfType {
public:
    // Empty, marker flag clear: the form decoders and containers use.
    explicit CAmfString(unsigned char aLong = FALSE);
    // With the text and the marker flag set; a text over 65535 bytes is long.
    CAmfString(const std::string& aText, unsigned char aLong = FALSE);
    CAmfString(std::string&& aText, unsigned char aLong);

    int Encode(CFlashStream& aStream) override;
    unsigned int GetEncodeLen() const override;
    // With the marker flag set, reads and checks the marker (2 or 12) first;
    // the marker read decides the width of the length.
    // A declared length beyond the unread bytes fails with RV_ERROR_NOT_OPEN
    // before any storage is taken for it.
    int Decode(CFlashStream& aStream) override;

    const std::string& GetValue() const { return m_text; }
    void SetValue(const std::string& aText);
    BOOL IsLong() const { return m_long; }
    void SetMarkerFlag(unsigned char aFlag) override { m_marker = aFlag ? TRUE : FALSE; }

protected:
    CAmfString(int aType, const std::string& aText);

    unsigned char m_long;
    unsigned char m_marker;
    std::string m_text;
};

class CAmfMovieClip : public CAmfString {
public:
    CAmfMovieClip();
    explicit CAmfMovieClip(const std::string& aText);
};

class CAmfNull : public CAmfType {
public:
    CAmfNull() : CAmfType(AMF_NULL) {}
    int Decode(CFlashStream&) override { return 0; }
};

class CAmfReference : public CAmfType {
public:
    CAmfReference() : CAmfType(AMF_REFERENCE) {}
    explicit CAmfReference(unsigned short aIndex) : CAmfType(AMF_REFERENCE), m_index(aIndex) {}
    int Encode(CFlashStream& aStream) override;
    unsigned int GetEncodeLen() const override { return 3; }
    int Decode(CFlashStream& aStream) override;
    unsigned short GetValue() const { return m_index; }

private:
    unsigned short m_index = 0;
};

class CAmfDate : public CAmfType {
public:
    CAmfDate() : CAmfType(AMF_DATE) {}
    CAmfDate(double aMilliseconds, unsigned short aTimeZone)
        : CAmfType(AMF_DATE), m_ms(aMilliseconds), m_timeZone(aTimeZone) {}
    int Encode(CFlashStream& aStream) override;
    unsigned int GetEncodeLen() const override { return 11; }
    int Decode(CFlashStream& aStream) override;
    double GetMilliseconds() const { return m_ms; }
    unsigned short GetTimeZone() const { return m_timeZone; }

private:
    double m_ms = 0;
    unsigned short m_timeZone = 0;
};

// Where a value is being decoded; the three places accept slightly different
// markers (typed objects only inside objects, AMF3 only in commands).
enum class AmfDecodeContext { PROPERTY, COMMAND_ARGUMENT, DATA_VALUE };

// Creates the empty value for a marker read in aContext, its marker flag clear.
// Null with aResult 0 for null and undefined (nothing to keep); null with
// RV_ERROR_NOT_IMPLEMENTED (after "don't support type=") for other markers.
CAmfType* CreateAmfValue(BYTE aMarker, AmfDecodeContext aContext, int& aResult);

// Whether a marker read in aContext is decoded (null and undefined are: to nothing).
BOOL IsAmfMarkerSupported(BYTE aMarker, AmfDecodeContext aContext);

// Creates the value for aMarker and decodes its body. On success aValue is the
// new value (null for null and undefined), with its marker flag set so that it
// encodes again exactly as it was read; on failure nothing is kept.
int DecodeAmfValue(CFlashStream& aStream, BYTE aMarker, AmfDecodeContext aContext, CAmfType*& aValue);

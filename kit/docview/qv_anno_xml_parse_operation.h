// Parses one annotation XML document into annotation records, in document
// order, with expat (event-driven, no external entities, no DTD loading).
// Run once by a one-wide operation queue; it touches only its own state and
// the records it makes, which are handed over whole through
// resultAnnoArray once the run has ended. Not to be run twice at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/docview/qv_anno.h"
#include "os/operation_queue.h"

// What the parser reports when the XML is malformed.
struct QVXMLParseError {
    long code = 0; // expat's error code
    std::string message;
    unsigned long line = 0;
    unsigned long column = 0;
};

class QVAnnoXMLParseOperation : public os::Operation {
public:
    // sdkType 1 (live session): every record gets docID and pageID 0; any
    // other value reads them from the command.
    QVAnnoXMLParseOperation(std::vector<uint8_t> data, int64_t sdkType);
    ~QVAnnoXMLParseOperation() override;

    void main() override;

    // The finished annotations; absent until a run has ended, and when the
    // operation was cancelled before its run ended.
    std::optional<std::vector<std::shared_ptr<QVAnnoBase>>> resultAnnoArray;
    std::function<void(const QVXMLParseError&)> errorHandler;

    // Parse state, reachable as the properties of the operation.
    std::vector<uint8_t> dataToParse;
    std::shared_ptr<QVAnnoBase> workingEntry;
    std::vector<std::shared_ptr<QVAnnoBase>> workingArray;
    std::string workingPropertyString;
    std::vector<std::string> elementsToParse{"p", "ep"};
    bool storingCharacterData = false;
    os::Point point;    // carried over between commands
    os::Point endPoint; // carried over between commands
    int64_t sdkType = 0;

    // The colour of a colour part ("#RRGGBB"), read from its second character;
    // alpha 1.0 when opaque, 0.5 otherwise.
    static os::Color colorFromHexString(const std::string& hex, bool opaque);
    // An opaque colour whose red is bits 0-7, green 8-15, blue 16-23.
    static os::Color convertFromColor(uint32_t value);

    // The expat handlers' work (public for the C callbacks).
    void didStartElement(const char* name, const char** attributes);
    void didEndElement(const char* name);
    void foundCharacters(const char* text, int length);

private:
    void* m_parser = nullptr; // the running expat parser, during main() only
    // The first incremental pen of each id in workingArray, so joining a piece
    // does not scan the list.
    std::unordered_map<int64_t, std::shared_ptr<QVAnnoFreePenEx>> m_firstPenById;
};

// The platform's number reading: leading blanks, an optional sign, digits up
// to the first other character; no digits give 0. Saturates on overflow.
int64_t QVAnnoReadInteger(const std::string& text);
// The same for a 32-bit float (no number gives 0; out-of-range values are
// held at the largest finite float).
float QVAnnoReadFloat(const std::string& text);

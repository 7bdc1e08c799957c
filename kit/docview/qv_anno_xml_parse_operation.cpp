/*
 * Turns annotation XML into annotation objects using expat. main() feeds the bytes to a parser
 * whose callbacks come back into didStartElement, foundCharacters and didEndElement. A command
 * element starts a working entry chosen by its type attribute, the text of elements listed in
 * elementsToParse is collected and read into the entry's points or text when they close, and the
 * command's end either appends the entry or, for an incremental pen piece whose id has been seen,
 * joins its points to the first pen with that id. Working state is reset before and after each
 * run, and the result is published only if the operation was not cancelled.
 */
#include "kit/docview/qv_anno_xml_parse_operation.h"

#include <expat.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kit/common/text/qv_text_codec.h"
#include "os/log.h"

namespace {

constexpr const char* kParseEndName = "QVAnnoXMLParseOperation::didEndElement";
constexpr const char* kParseStartName = "QVAnnoXMLParseOperation::didStartElement";

// Expat gives attributes as a null-terminated array of name and value pairs. The value of the
// first name that equals key is returned, or null when the key is absent or the array is null.
const char* xmlAttribute(const char** attributes, const char* key) {
    for (size_t i = 0; attributes && attributes[i]; i += 2)
        if (std::strcmp(attributes[i], key) == 0)
            return attributes[i + 1];
    return nullptr;
}

// A missing attribute reads as the empty string, and so reads as 0 through the number readers
// below.
std::string xmlAttributeText(const char** attributes, const char* key) {
    const char* v = xmlAttribute(attributes, key);
    return v ? v : "";
}

int64_t xmlInt(const char** attributes, const char* key) {
    return QVAnnoReadInteger(xmlAttributeText(attributes, key));
}

// intValue: a 32-bit reading, held at the 32-bit limits.
int32_t xmlInt32(const char** attributes, const char* key) {
    int64_t v = xmlInt(attributes, key);
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Takes the low 8 bits of the held 32-bit value, so 300 reads as 44 and -1 reads as 255.
uint8_t xmlLow8(const char** attributes, const char* key) {
    return static_cast<uint8_t>(xmlInt32(attributes, key) & 0xff);
}

// Empty parts are kept: "" gives one empty part, "1," gives "1" and "", and "1,,2" gives three
// parts.
std::vector<std::string> xmlSplit(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// Strips spaces, tabs, line breaks, vertical tabs and form feeds from both ends; text made only of
// these gives the empty string.
std::string xmlTrim(const std::string& s) {
    const char* ws = " \t\n\r\v\f";
    size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

// Two numbers separated by a comma, x first.
bool xmlPoint(const std::string& value, os::Point& out) {
    // Exactly one comma is required, so "1,2,3" fails. The parts themselves are read leniently, so
    // "a,b" succeeds as (0, 0).
    auto parts = xmlSplit(value, ',');
    if (parts.size() != 2)
        return false;
    out = {QVAnnoReadFloat(parts[0]), QVAnnoReadFloat(parts[1])};
    return true;
}

// The "color" attribute: a colour part and a flag part. A value that does not
// split in two logs the kind's message and is read opaque from its first part;
// a missing or empty value is opaque black.
os::Color xmlColor(const char** attributes, const char* kind, bool honourFlag) {
    const char* raw = xmlAttribute(attributes, "color");
    std::string value = raw ? raw : "";
    auto parts = xmlSplit(value, ',');
    if (value.empty() || parts.size() != 2) {
        os::log("%s [ParseXML] [%s] color xml is color=\"#000000\", should be color=\"#000000,1\"",
                kParseStartName, kind);
        if (value.empty())
            return os::Color::black();
        return QVAnnoXMLParseOperation::colorFromHexString(parts[0], true);
    }
    // With honourFlag a flag that reads 0 gives the half-alpha colour, so "#ff0000,0" is red at
    // alpha 0.5; without honourFlag the flag is ignored.
    bool opaque = !honourFlag || QVAnnoReadInteger(parts[1]) != 0;
    return QVAnnoXMLParseOperation::colorFromHexString(parts[0], opaque);
}

// Expat callbacks. The user data is the operation that main sets, and each callback forwards to
// the matching member handler.
void XMLCALL xmlStartHandler(void* user, const XML_Char* name, const XML_Char** attributes) {
    static_cast<QVAnnoXMLParseOperation*>(user)->didStartElement(name, attributes);
}

void XMLCALL xmlEndHandler(void* user, const XML_Char* name) {
    static_cast<QVAnnoXMLParseOperation*>(user)->didEndElement(name);
}

void XMLCALL xmlCharacterHandler(void* user, const XML_Char* text, int length) {
    static_cast<QVAnnoXMLParseOperation*>(user)->foundCharacters(text, length);
}

} // namespace

// Skips leading whitespace and one sign, then reads digits up to the first non-digit and ignores
// the rest: "12abc" gives 12, while "" and "-" give 0.
int64_t QVAnnoReadInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        // value * 10 + digit would pass the maximum exactly when value > (max - digit) / 10. After
        // that the remaining digits are only scanned, and a negative overflow such as
        // "-9223372036854775809" gives the minimum.
        if (!saturated && value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            saturated = true;
        if (!saturated)
            value = value * 10 + digit;
    }
    if (saturated)
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return negative ? -value : value;
}

float QVAnnoReadFloat(const std::string& text) {
    // Only a decimal number: no "inf", "nan" or hexadecimal forms.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // digits counts digits on both sides of the point, so ".", "+" and "inf" all read as 0, while
    // ".5" reads as 0.5.
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    // An exponent is taken only when digits follow it, so "1e" and "2e+" read as 1 and 2.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
                ++j;
            i = j;
        }
    }
    // strtod sees only the part checked above, so it cannot read a hexadecimal or named form.
    std::string number = text.substr(start, i - start);
    double v = std::strtod(number.c_str(), nullptr);
    // Values beyond float range are held at the float limits with their sign: "1e39" gives
    // FLT_MAX, and "-1e400", which strtod turns into minus infinity, gives -FLT_MAX.
    if (!std::isfinite(v) || std::fabs(v) > FLT_MAX)
        return v < 0 ? -FLT_MAX : FLT_MAX;
    return static_cast<float>(v);
}

QVAnnoXMLParseOperation::QVAnnoXMLParseOperation(std::vector<uint8_t> data, int64_t sdk)
    : dataToParse(std::move(data)), sdkType(sdk) {}

QVAnnoXMLParseOperation::~QVAnnoXMLParseOperation() = default;

// Reads hex digits up to the first non-hex character, after optional whitespace and an optional
// 0x, and holds the value at 0xffffffff. Bits above 24 are dropped, so "#ff8000" is red 1, green
// 128/255, blue 0, and "#11223344" reads bytes 22, 33 and 44. Text of one character or less gives
// black. Alpha is 1 when opaque and 0.5 otherwise.
os::Color QVAnnoXMLParseOperation::colorFromHexString(const std::string& hex, bool opaque) {
    // The first character (normally "#") is skipped whatever it is.
    std::string digits = hex.size() > 1 ? hex.substr(1) : "";
    size_t i = 0;
    while (i < digits.size() && std::isspace(static_cast<unsigned char>(digits[i])))
        ++i;
    if (i + 1 < digits.size() && digits[i] == '0' && (digits[i + 1] == 'x' || digits[i + 1] == 'X'))
        i += 2;
    uint64_t value = 0;
    for (int d = 0; i < digits.size() && (d = qvHexDigitValue(digits[i])) >= 0; ++i)
        value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(d), 0xffffffffu);
    auto v = static_cast<uint32_t>(value);
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0, opaque ? 1.0 : 0.5};
}

// Uses the opposite byte order: the low byte is red, then green, then blue. The top byte is
// ignored and alpha is 1, so 0x0000ff is pure red.
os::Color QVAnnoXMLParseOperation::convertFromColor(uint32_t v) {
    return {(v & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, ((v >> 16) & 0xff) / 255.0, 1.0};
}

// Working state is cleared first, so a run never sees entries or pen pieces left from an earlier
// one.
void QVAnnoXMLParseOperation::main() {
    workingArray.clear();
    workingPropertyString.clear();
    m_firstPenById.clear();
    // If the parser cannot be created nothing is parsed, and the result below becomes an empty
    // list unless the operation was cancelled.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser) {
        m_parser = parser;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, xmlStartHandler, xmlEndHandler);
        XML_SetCharacterDataHandler(parser, xmlCharacterHandler);
        const char* bytes = reinterpret_cast<const char*>(dataToParse.data());
        size_t left = dataToParse.size();
        XML_Status status = XML_STATUS_OK;
        // In slices, so sizes beyond int are fed whole.
        constexpr size_t kSlice = 1 << 30;
        // The do-while makes at least one call even for empty data, so expat always gets its final
        // call. isFinal is set only on the slice that ends the data, and each slice fits in the
        // int length.
        do {
            size_t n = std::min(left, kSlice);
            status = XML_Parse(parser, bytes, static_cast<int>(n), n == left);
            bytes += n;
            left -= n;
        } while (status == XML_STATUS_OK && left > 0);
        XML_Error code = XML_GetErrorCode(parser);
        // A stop caused by cancellation shows up as XML_ERROR_ABORTED and is not reported. Any
        // other error goes to errorHandler, when one is set, with expat's message and position.
        if (status == XML_STATUS_ERROR && code != XML_ERROR_ABORTED && errorHandler) {
            QVXMLParseError error;
            error.code = code;
            error.message = XML_ErrorString(code);
            error.line = XML_GetCurrentLineNumber(parser);
            error.column = XML_GetCurrentColumnNumber(parser);
            errorHandler(error);
        }
        // m_parser holds the parser only while it is alive.
        m_parser = nullptr;
        XML_ParserFree(parser);
    }
    // The command in progress at an error is dropped; what was finished stands.
    workingEntry.reset();
    // A cancelled run leaves resultAnnoArray as it was.
    if (!isCancelled())
        resultAnnoArray = workingArray;
    workingArray.clear();
    m_firstPenById.clear();
    workingPropertyString.clear();
    // The input is released, so a second main() on the same object parses nothing.
    dataToParse.clear();
    dataToParse.shrink_to_fit();
}

void QVAnnoXMLParseOperation::didStartElement(const char* name, const char** attrs) {
    // Cancellation is checked at every element start. Stopping without resume makes XML_Parse fail
    // with the aborted code that main does not report.
    if (isCancelled() && m_parser) {
        XML_StopParser(static_cast<XML_Parser>(m_parser), XML_FALSE);
        return;
    }
    if (std::strcmp(name, "command") == 0) {
        // Several wire types map to one kind: 2, 16 and 18 are pens, 3 and 23 cleaners, 4 and 19
        // texts, 5 and 22 circles, 6 and 20 rectangles, 7, 8 and 21 lines, 9 and 17 pointers, and
        // 24 pictures.
        int32_t wire = xmlInt32(attrs, "type");
        std::shared_ptr<QVAnnoBase> entry;
        switch (wire) {
        case 2:
        case 16:
        case 18: {
            std::string flag = xmlAttributeText(attrs, "flag");
            // A flag of begin, add or end makes an incremental pen piece with step 1, 2 or 3; any
            // other or missing flag makes a plain pen. Pens are the only kind that honour the
            // colour's flag part.
            uint8_t step = flag == "begin" ? 1 : flag == "add" ? 2 : flag == "end" ? 3 : 0;
            std::shared_ptr<QVAnnoFreePen> pen;
            if (step) {
                auto ex = std::make_shared<QVAnnoFreePenEx>();
                ex->type = QVDocumentAnnoTypeFreePenEx;
                ex->lineSize = xmlLow8(attrs, "linesize");
                ex->stepType = step;
                pen = ex;
            } else {
                pen = std::make_shared<QVAnnoFreePen>();
                pen->type = QVDocumentAnnoTypeFreePen;
                pen->lineSize = xmlLow8(attrs, "linesize");
            }
            pen->lineColor = xmlColor(attrs, step ? "PENEX" : "PEN", true);
            pen->annoID = xmlInt(attrs, "id");
            pen->pageID = static_cast<uint32_t>(xmlInt32(attrs, "pageid"));
            entry = pen;
            break;
        }
        case 3:
        case 23: {
            auto cleaner = std::make_shared<QVAnnoCleaner>();
            cleaner->type = QVDocumentAnnoTypeCleaner;
            cleaner->annoID = xmlInt(attrs, "id");
            cleaner->removedAnnoID = xmlInt(attrs, "removed");
            cleaner->pageID = static_cast<uint32_t>(xmlInt32(attrs, "pageid"));
            entry = cleaner;
            break;
        }
        case 4:
        case 19: {
            auto text = std::make_shared<QVAnnoText>();
            text->type = QVDocumentAnnoTypeText;
            // Held at 255: keeping the low 8 bits would turn 256 into 0 (an
            // invisible text) and 300 into 44.
            text->fontSize = static_cast<uint8_t>(std::clamp<int32_t>(xmlInt32(attrs, "fontsize"), 0, 255));
            text->textColor = xmlColor(attrs, "Text", false);
            text->annoID = xmlInt(attrs, "id");
            text->pageID = static_cast<uint32_t>(xmlInt32(attrs, "pageid"));
            entry = text;
            break;
        }
        case 5:
        case 22:
        case 6:
        case 20: {
            bool circle = wire == 5 || wire == 22;
            uint8_t lineSize = xmlLow8(attrs, "linesize");
            os::Color color = xmlColor(attrs, circle ? "CIRCLE" : "RECT", false);
            if (circle) {
                auto c = std::make_shared<QVAnnoCircle>();
                c->lineSize = lineSize;
                c->lineColor = color;
                entry = c;
            } else {
                auto r = std::make_shared<QVAnnoRect>();
                r->type = QVDocumentAnnoTypeRect;
                r->lineSize = lineSize;
                r->lineColor = color;
                entry = r;
            }
            entry->annoID = xmlInt(attrs, "id");
            entry->pageID = static_cast<uint32_t>(xmlInt32(attrs, "pageid"));
            break;
        }
        case 7:
        case 8:
        case 21: {
            auto line = std::make_shared<QVAnnoLineEx>();
            line->type = QVDocumentAnnoTypeLine;
            line->lineSize = xmlLow8(attrs, "linesize");
            line->lineType = xmlLow8(attrs, "style");
            line->lineColor = xmlColor(attrs, "LINEEX", false);
            line->annoID = xmlInt(attrs, "id");
            line->pageID = static_cast<uint32_t>(xmlInt32(attrs, "pageid"));
            entry = line;
            break;
        }
        case 9:
        case 17: {
            auto pointer = std::make_shared<QVAnnoPointEx>();
            pointer->type = QVDocumentAnnoTypePoint;
            pointer->pointType = xmlLow8(attrs, "style");
            pointer->annoID = xmlInt(attrs, "id");
            pointer->pageID = static_cast<uint32_t>(xmlInt32(attrs, "pageid"));
            entry = pointer;
            break;
        }
        case 24: {
            auto picture = std::make_shared<QVAnnoPicture>();
            picture->type = QVDocumentAnnoTypePicture;
            picture->annoID = xmlInt(attrs, "id");
            picture->url = xmlAttributeText(attrs, "url");
            entry = picture;
            break;
        }
        default:
            break; // unknown kinds are skipped silently
        }
        if (entry) {
            workingEntry = entry;
            // With sdkType 1 the entry is placed on no document and no page, whatever the
            // attributes say. Otherwise the document comes from documentid and the page stays as
            // read above.
            if (sdkType == 1) {
                workingEntry->docID = 0;
                workingEntry->pageID = 0;
            } else {
                workingEntry->docID = static_cast<uint32_t>(xmlInt32(attrs, "documentid"));
            }
        }
    }
    // Collection follows the element opened most recently. It is switched on only for names in
    // elementsToParse and stays on after that element closes until the next one opens, so text
    // after a closing p inside a text command is still collected.
    storingCharacterData = false;
    for (const auto& e : elementsToParse)
        if (e == name)
            storingCharacterData = true;
}

// Expat may deliver one element's text in several calls, so the pieces are appended and read only
// when the element closes.
void QVAnnoXMLParseOperation::foundCharacters(const char* text, int length) {
    if (storingCharacterData)
        workingPropertyString.append(text, static_cast<size_t>(length));
}

void QVAnnoXMLParseOperation::didEndElement(const char* name) {
    if (!workingEntry) {
        // The point text of a skipped command must not leak into the next
        // command's first point.
        if (storingCharacterData)
            workingPropertyString.clear();
        return;
    }
    const std::string element = name;
    if (storingCharacterData) {
        // The collected text is trimmed and used up at every close while collection is on, so each
        // element's value starts out empty.
        std::string value = xmlTrim(workingPropertyString);
        workingPropertyString.clear();
        QVAnnoBase& entry = *workingEntry;
        os::Point parsed;
        switch (entry.type) {
        case QVDocumentAnnoTypeFreePen:
        case QVDocumentAnnoTypeFreePenEx:
            // Each p of a pen adds one point in order; a p that fails to parse is logged and
            // skipped.
            if (element == "p") {
                if (xmlPoint(value, parsed))
                    static_cast<QVAnnoFreePen&>(entry).points.push_back(parsed);
                else
                    os::log("%s parse point error for freepen type", kParseEndName);
            }
            break;
        case QVDocumentAnnoTypeText: {
            auto& text = static_cast<QVAnnoText&>(entry);
            if (element == "p") {
                if (xmlPoint(value, parsed))
                    point = text.point = parsed;
                else
                    os::log("%s parse point error for text type", kParseEndName);
            } else if (element == "command") {
                text.text = value;
            }
            break;
        }
        case QVDocumentAnnoTypeCircle:
        case QVDocumentAnnoTypeRect:
        case QVDocumentAnnoTypePicture: {
            const char* kind = entry.type == QVDocumentAnnoTypeCircle ? "circle"
                               : entry.type == QVDocumentAnnoTypeRect ? "rect"
                                                                      : "pic";
            // point and endPoint are members of the operation, so the p read earlier is still
            // there when the matching ep closes.
            if (element == "p") {
                if (xmlPoint(value, parsed))
                    point = parsed;
                else
                    os::log("%s parse start point error for %s type", kParseEndName, kind);
            } else if (element == "ep") {
                // The rectangle runs from the p point to the ep point: p 50,40 with ep 10,10 gives
                // origin (50, 40) and size (-40, -30).
                if (xmlPoint(value, parsed))
                    endPoint = parsed;
                else
                    os::log("%s parse end point error for %s type", kParseEndName, kind);
                // Not normalised: the size may be negative.
                os::Rect r(point, {endPoint.x - point.x, endPoint.y - point.y});
                if (entry.type == QVDocumentAnnoTypeCircle)
                    static_cast<QVAnnoCircle&>(entry).rect = r;
                else if (entry.type == QVDocumentAnnoTypeRect)
                    static_cast<QVAnnoRect&>(entry).rect = r;
                else
                    static_cast<QVAnnoPicture&>(entry).rect = r;
            }
            break;
        }
        case QVDocumentAnnoTypeLine: {
            auto& line = static_cast<QVAnnoLineEx&>(entry);
            // A line keeps its p as the start point and its ep as the end point.
            if (element == "p") {
                if (xmlPoint(value, parsed))
                    point = line.startPoint = parsed;
                else
                    os::log("%s parse start point error for line type", kParseEndName);
            } else if (element == "ep") {
                if (xmlPoint(value, parsed))
                    endPoint = parsed;
                else
                    os::log("%s parse end point error for line type", kParseEndName);
                line.endPoint = endPoint;
            }
            break;
        }
        case QVDocumentAnnoTypePoint:
            if (element == "p") {
                if (xmlPoint(value, parsed))
                    point = static_cast<QVAnnoPoint&>(entry).point = parsed;
                else
                    os::log("%s parse point error for point type", kParseEndName);
            }
            break;
        default:
            break;
        }
    }
    // The pieces of one stroke arrive as separate commands with the same id. Begin id 7 with [a],
    // add id 7 with [b] and end id 7 with [c] leave one entry with points [a, b, c] and step 3,
    // and each joining piece is dropped. Pieces without an id attribute read id 0 and so join the
    // first id-0 pen.
    if (element == "command") {
        std::shared_ptr<QVAnnoFreePenEx> joined;
        if (workingEntry->type == QVDocumentAnnoTypeFreePenEx) {
            // Only an earlier incremental pen of that id takes the piece; any
            // other kind with the same id leaves it a new annotation.
            auto it = m_firstPenById.find(workingEntry->annoID);
            if (it != m_firstPenById.end())
                joined = it->second;
        }
        if (joined) {
            auto& piece = static_cast<QVAnnoFreePenEx&>(*workingEntry);
            joined->stepType = piece.stepType;
            joined->points.insert(joined->points.end(), piece.points.begin(), piece.points.end());
        } else {
            workingArray.push_back(workingEntry);
            // Only incremental pens are registered, so a plain pen, or any other kind with the
            // same id, never takes later pieces.
            if (auto pen = std::dynamic_pointer_cast<QVAnnoFreePenEx>(workingEntry))
                m_firstPenById.emplace(pen->annoID, pen);
        }
        // With the entry reset, text and elements outside a command are ignored until the next
        // command starts.
        workingEntry.reset();
    }
}

/*
 * Builds the escaped copy one byte at a time, turning each of the five XML-special characters into
 * its entity. Reserving the input's size only saves regrowth for plain text.
 */
#include "kit/common/text/qv_xml_escape.h"

std::string QVEscapeXMLAttribute(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

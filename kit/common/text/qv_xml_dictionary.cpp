/*
 * Converts an XML document into a JSON object with expat callbacks sharing one Reader. start
 * pushes an Open holding the element's attributes, and characters appends text to the innermost
 * Open. end pops it, stores its trimmed text under "text" and attaches it to the enclosing node,
 * or to root, under the element name. Elements more than 256 deep stop the parse, and the input is
 * fed in 1 MiB pieces.
 */
#include "kit/common/text/qv_xml_dictionary.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// node collects attributes and child elements. text collects all character data inside the
// element, including the runs between children.
struct Open {
    std::string name;
    nlohmann::json node = nlohmann::json::object();
    std::string text;
};

struct Reader {
    std::vector<Open> stack;
    nlohmann::json root = nlohmann::json::object();
    // Deeper documents are refused rather than read into an unbounded stack.
    bool tooDeep = false;
    XML_Parser parser = nullptr;
};

constexpr size_t kMaxDepth = 256;

// Text that is all blanks gives "", so no "text" key is added.
std::string trimmed(const std::string& text) {
    static const char* blanks = " \t\n\r\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The first child of a name is stored as is, and the second turns the entry into [first, second].
// Later ones are appended while the entry is an array ending in an object. For example,
// "<a><b>1</b><b>2</b></a>" gives {"a":{"b":[{"text":"1"},{"text":"2"}]}}.
void addChild(nlohmann::json& parent, const std::string& name, nlohmann::json child) {
    auto it = parent.find(name);
    if (it == parent.end()) {
        parent[name] = std::move(child);
    } else if (it->is_array() && !it->empty() && it->back().is_object()) {
        it->push_back(std::move(child));
    } else {
        nlohmann::json array = nlohmann::json::array();
        // An attribute of the same name as a child element is kept first.
        array.push_back(std::move(*it));
        array.push_back(std::move(child));
        *it = std::move(array);
    }
}

void start(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* reader = static_cast<Reader*>(user);
    // With 256 elements open, the next start tag sets tooDeep and stops the parser, so XML_Parse
    // reports an error.
    if (reader->stack.size() >= kMaxDepth) {
        reader->tooDeep = true;
        XML_StopParser(reader->parser, XML_FALSE);
        return;
    }
    Open open;
    open.name = name;
    // expat passes attributes as a null-terminated list of name, value pairs.
    for (size_t i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
        open.node[attributes[i]] = attributes[i + 1];
    }
    reader->stack.push_back(std::move(open));
}

void end(void* user, const XML_Char*) {
    auto* reader = static_cast<Reader*>(user);
    if (reader->stack.empty()) {
        return;
    }
    Open open = std::move(reader->stack.back());
    reader->stack.pop_back();
    const std::string text = trimmed(open.text);
    if (!text.empty()) {
        open.node["text"] = text;
    }
    // An element attaches to its parent's node when one is open, and to root when it was the
    // outermost.
    addChild(reader->stack.empty() ? reader->root : reader->stack.back().node, open.name,
             std::move(open.node));
}

void characters(void* user, const XML_Char* s, int length) {
    auto* reader = static_cast<Reader*>(user);
    if (!reader->stack.empty() && length > 0) {
        reader->stack.back().text.append(s, static_cast<size_t>(length));
    }
}

} // namespace

std::optional<nlohmann::json> qvXmlDictionary(const std::string& xml) {
    // unique_ptr frees the parser on every return path, including the early ones.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate(nullptr), &XML_ParserFree);
    if (!parser) {
        return std::nullopt;
    }
    Reader reader;
    reader.parser = parser.get();
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), &start, &end);
    XML_SetCharacterDataHandler(parser.get(), &characters);
    const char* bytes = xml.data();
    size_t left = xml.size();
    // In pieces, so that a document longer than INT_MAX cannot overflow the length.
    do {
        // Each piece is at most 1 << 20 bytes; an empty document is passed once as a final empty
        // piece.
        const int piece = static_cast<int>(std::min<size_t>(left, 1 << 20));
        const bool last = static_cast<size_t>(piece) == left;
        // tooDeep is checked as well, since the stop is what turns the refusal into a failed
        // parse.
        if (XML_Parse(parser.get(), bytes, piece, last ? 1 : 0) != XML_STATUS_OK || reader.tooDeep) {
            return std::nullopt;
        }
        bytes += piece;
        left -= static_cast<size_t>(piece);
    } while (left > 0);
    // A document that added nothing to root gives nothing.
    if (reader.root.empty()) {
        return std::nullopt;
    }
    return reader.root;
}

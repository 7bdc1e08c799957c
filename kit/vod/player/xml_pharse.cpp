/*
 * Builds an XMLElement tree from a string with expat's streaming callbacks. pharseXml resets its
 * state and makes a parser whose user data is a two-slot array holding this object and the parser.
 * It feeds the text in pieces of at most 1 MiB. The start callback walks m_currentElementPointer
 * down to each new node, and the end callback walks it back up through the weak parent link.
 * Nesting beyond kMaxDepth stops the parser. The completion receives the root, or null on any
 * failure, and the object keeps no tree afterwards.
 */
#include "kit/vod/player/xml_pharse.h"

#include <expat.h>

#include <algorithm>

#include "os/log.h"

namespace {
// Deeper documents are refused rather than built into an unbounded tree.
constexpr size_t kMaxDepth = 256;
} // namespace

struct XmlPharseCallbacks {
    static void start(void* user, const XML_Char* name, const XML_Char** attributes) {
        auto* self = static_cast<XmlPharse*>(static_cast<void**>(user)[0]);
        // Depth is counted before any node is made, so the 257th nested element stops parsing.
        // pharseXml also checks m_tooDeep after each piece.
        if (++self->m_depth > kMaxDepth) {
            self->m_tooDeep = true;
            XML_StopParser(static_cast<XML_Parser>(static_cast<void**>(user)[1]), XML_FALSE);
            return;
        }
        auto node = std::make_shared<XMLElement>();
        node->name = name;
        // Attributes arrive as a null-terminated list of name and value pairs.
        for (size_t i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
            node->attributes[attributes[i]] = attributes[i + 1];
        }
        if (!self->m_rootElement) {
            self->m_rootElement = node;
        } else if (self->m_currentElementPointer) {
            node->parent = self->m_currentElementPointer;
            self->m_currentElementPointer->subElements.push_back(node);
        }
        self->m_currentElementPointer = std::move(node);
    }
    static void end(void* user, const XML_Char*) {
        auto* self = static_cast<XmlPharse*>(static_cast<void**>(user)[0]);
        --self->m_depth;
        if (self->m_currentElementPointer) {
            // Closing the root leaves the current pointer null, since the root's parent is empty.
            // Text after the root then finds no element and is dropped.
            self->m_currentElementPointer = self->m_currentElementPointer->parent.lock();
        }
    }
    static void text(void* user, const XML_Char* s, int length) {
        auto* self = static_cast<XmlPharse*>(static_cast<void**>(user)[0]);
        if (self->m_currentElementPointer && length > 0) {
            self->m_currentElementPointer->text.append(s, static_cast<size_t>(length));
        }
    }
};

void XmlPharse::pharseXml(const std::string& xml,
                          const std::function<void(std::shared_ptr<XMLElement>)>& resoult) {
    m_rootElement.reset();
    m_currentElementPointer.reset();
    m_depth = 0;
    m_tooDeep = false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    bool ok = parser != nullptr;
    if (ok) {
        // This stack array is the parser's user data. It is valid only because the parser is freed
        // before this block ends.
        void* user[2] = {this, parser};
        XML_SetUserData(parser, user);
        XML_SetElementHandler(parser, &XmlPharseCallbacks::start, &XmlPharseCallbacks::end);
        XML_SetCharacterDataHandler(parser, &XmlPharseCallbacks::text);
        const char* bytes = xml.data();
        size_t left = xml.size();
        do {
            // A 2.5 MiB text goes in as 1 MiB, 1 MiB and 0.5 MiB, and only the third is marked
            // last. Empty text is one final piece of length 0, which expat rejects as having no
            // element, so the result is null.
            const int piece = static_cast<int>(std::min<size_t>(left, 1 << 20));
            const bool last = static_cast<size_t>(piece) == left;
            if (XML_Parse(parser, bytes, piece, last ? 1 : 0) != XML_STATUS_OK || m_tooDeep) {
                os::log("[XmlPharse] not well-formed: %s", XML_ErrorString(XML_GetErrorCode(parser)));
                ok = false;
                break;
            }
            bytes += piece;
            left -= static_cast<size_t>(piece);
        } while (left > 0);
        XML_ParserFree(parser);
    }
    // The members are cleared before the completion runs, so no tree stays in this object whatever
    // the completion does.
    std::shared_ptr<XMLElement> root = ok ? m_rootElement : nullptr;
    m_rootElement.reset();
    m_currentElementPointer.reset();
    if (resoult) {
        resoult(std::move(root));
    }
}

// A small XML tree builder (the record XML of an item, the chat and Q&A
// history): every element a node with its name, attributes, character data
// and children in document order. Synchronous; used on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class XMLElement {
public:
    std::string name;
    // Character data, pieces joined; blanks between children collect here.
    std::string text;
    std::map<std::string, std::string> attributes;
    std::vector<std::shared_ptr<XMLElement>> subElements;
    std::weak_ptr<XMLElement> parent; // empty for the root
};

class XmlPharse {
public:
    // Parses the text and calls the completion exactly once: with the root
    // node when the document was read to its end, with null when it has no
    // element or is not well-formed.
    void pharseXml(const std::string& xml, const std::function<void(std::shared_ptr<XMLElement>)>& resoult);

private:
    friend struct XmlPharseCallbacks;
    std::shared_ptr<XMLElement> m_rootElement;
    std::shared_ptr<XMLElement> m_currentElementPointer;
    size_t m_depth = 0;
    bool m_tooDeep = false;
};

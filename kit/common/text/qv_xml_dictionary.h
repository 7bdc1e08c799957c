// Reads an XML document into a JSON object (the XML-to-dictionary reader the
// recorded sessions and the live notices use): the root element becomes the
// one key of the result; an element's attributes are keys of its object, its
// character data (trimmed; absent when blank) sits under "text", and a child
// element is a key holding its object, or an array of objects when the name
// repeats. Stateless; callable from any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The document's dictionary, or nothing when it is not well-formed XML (an
// empty text included).
std::optional<nlohmann::json> qvXmlDictionary(const std::string& xml);

// The guard in front of TinyXML for every XML text from outside the engine
// (session commands, ping answers, chat pages, recorded actions): broken UTF-8 is repaired
// first, since TinyXML reads past the end of some invalid sequences before
// an entity, and a text nesting deeper than kLiveXmlMaxDepth is dropped,
// since TinyXML parses one stack frame per level. Pure functions; any thread.
#pragma once

#include <string>

#include "core/base/util/xml_depth.h"

class TiXmlDocument;

constexpr int kLiveXmlMaxDepth = kXmlMaxDepth;

// Parses a document (broken UTF-8 repaired first) unless it nests too
// deeply or cannot be measured (XmlDepth of the repaired text, the one
// TinyXML reads): false, logged, and doc left empty then. Otherwise true;
// the caller checks doc.Error() as it would after TinyXML's own Parse.
bool LiveParseCommandXml(TiXmlDocument& doc, const std::string& text);

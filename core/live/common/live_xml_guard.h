// The depth bound of the session's command documents. TinyXML parses (and
// the dispatch walks) one stack frame per nesting level, so a peer that
// nests elements deeply enough would exhaust the stack: every command text
// is measured before TinyXML sees it and dropped when it nests deeper than
// kLiveXmlMaxDepth. Pure functions; any thread.
#pragma once

#include <string>

class TiXmlDocument;

constexpr int kLiveXmlMaxDepth = 64;

// The deepest element nesting of an XML text (1 for a lone root), counted
// as TinyXML would open the elements: comments, CDATA sections, declarations
// and quoted attribute values open nothing. Counting stops, with a result
// above maxDepth, as soon as maxDepth is passed, and markup that TinyXML
// would refuse (an attribute without a value or quote end, a declaration
// value holding '<' or '>') also gives a result above maxDepth.
int LiveXmlDepth(const std::string& text, int maxDepth = kLiveXmlMaxDepth);
bool LiveXmlDepthWithin(const std::string& text, int maxDepth = kLiveXmlMaxDepth);

// Parses a command document (broken UTF-8 repaired first) unless it nests
// too deeply: false, logged, and doc left empty then. Otherwise true; the
// caller checks doc.Error() as it would after TinyXML's own Parse.
bool LiveParseCommandXml(TiXmlDocument& doc, const std::string& text);

// Escaping of values written into XML built as text (the diagnosis notice, the
// vote submission): the five characters XML gives a meaning are replaced by
// their entities, so a value can neither end its attribute nor open an element.
// Pure function; any thread.
#pragma once

#include <string>

// For attribute values and element text alike: & < > " ' become &amp; &lt;
// &gt; &quot; &apos;; every other byte is kept as it is.
std::string QVEscapeXMLAttribute(const std::string& value);

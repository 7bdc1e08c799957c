// The font markup of the ready-made chat rows: text with
// <font face='…' size=12 color='#rrggbb'>…</font> elements, read into
// attributed runs. Only font elements are markup: any other "<" starts
// literal text, and the entities &amp; &lt; &gt; &quot; &apos; &#39; are
// decoded in text. Face names map to the system font with its CJK fallback
// (the faces the rows name are not on the platform); size is in points;
// colour is "#rrggbb". Unclosed elements end with the text; a stray closing
// tag is ignored. Callable from any thread.
#pragma once

#include <memory>
#include <string>

#include "os/graphics/attributed_string.h"
#include "os/graphics/font.h"

namespace os {

struct MarkupDefaults {
    double fontSize = 17;
    Color color = Color::black();
};

AttributedString parseFontMarkup(const std::string& markup, const MarkupDefaults& defaults = {});

// The text with &, <, >, " and ' written as entities, so that a value filled
// into markup reads back as itself and never as markup.
std::string escapeMarkupText(const std::string& text);

} // namespace os

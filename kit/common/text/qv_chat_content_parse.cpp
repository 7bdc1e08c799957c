/*
 * Converts chat HTML into displayable text with emotion pictures, and typed text back into chat
 * HTML. Incoming HTML is unescaped and cut down to the content of its last SPAN element. Its IMG
 * tags whose src key appears in the key2file table then become image attachments or image items.
 * In the other direction, escaped text has each 【word】 found in the text2key table replaced by an
 * IMG tag. The three tables are plist dictionaries read from the resource bundle on first use and
 * kept in members, and emotion images are cached per name until the resources folder changes. All
 * matching goes through chatFindAll, which uses PCRE2 patterns compiled once and shared.
 */
#include "kit/common/text/qv_chat_content_parse.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pango/pango.h>
#include <pcre2.h>
#include <plist/plist.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "kit/common/text/qv_html_unescape.h"
#include "kit/common/text/qv_sensitive_word.h"
#include "os/paths.h"

namespace {

// The image pattern: the key is in the src attribute's quotation marks.
constexpr const char* kChatImgPattern = "<IMG.+?src=\"(.*?)\".*?>";
// [\s\S] lets the content span lines without DOTALL, and the lazy quantifier ends each match at
// the first closing tag, so nested SPANs are not handled as a unit.
constexpr const char* kChatSpanPattern = "<SPAN[^>]*>([\\s\\S]*?)</SPAN>";
// "【", ASCII letters, digits or the ideographs U+4E00-U+9FA5, "】".
constexpr const char* kChatWordPattern = "\\x{3010}[a-zA-Z0-9\\x{4e00}-\\x{9fa5}]+\\x{3011}";

// Their order is the order of valueEmt, keyemot and allEmotions; there are 18 words.
const char* const kChatWords[] = {"你好",   "再见",   "高兴", "伤心", "愤怒", "无聊",
                                  "流汗",   "疑问",   "鄙视", "鲜花", "凋谢", "礼物",
                                  "太快了", "太慢了", "赞同", "反对", "鼓掌", "值得思考"};
// These six bracketed words are removed from the SPAN content by escapeSPANString; they are the
// last six of kChatWords.
const char* const kChatFeedbackWords[] = {"【太快了】", "【太慢了】", "【赞同】",
                                          "【反对】",   "【鼓掌】",   "【值得思考】"};

// Offsets index the searched std::string; when group 1 is unset both group offsets stay 0, so
// substr on them yields an empty string.
struct ChatMatch {
    size_t begin, end;           // the whole match, bytes
    size_t groupBegin, groupEnd; // capture group 1 (empty when none)
};

// A pattern compiled once, with PCRE2's JIT code where the library and the
// pattern allow it (the interpreter answers otherwise).
struct ChatRegex {
    // Null when compilation failed; chatFindAll then reports no matches instead of failing.
    pcre2_code* code = nullptr;
    bool jit = false;
};

// PCRE2_MATCH_INVALID_UTF lets a subject with broken UTF-8 be searched without an error; the
// compile error code and offset are discarded, so a bad pattern only shows as a null code.
ChatRegex chatCompile(const std::string& pattern, uint32_t options) {
    ChatRegex out;
    int error = 0;
    PCRE2_SIZE offset = 0;
    out.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), PCRE2_ZERO_TERMINATED,
                             options | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (out.code)
        out.jit = pcre2_jit_compile(out.code, PCRE2_JIT_COMPLETE) == 0;
    return out;
}

// Patterns set by callers are compiled on first use and kept (there are a
// handful); the built-in ones have their own statics below.
const ChatRegex& chatCompiled(const std::string& pattern, uint32_t options) {
    static std::mutex lock;
    // Never destroyed: the codes stay reachable to the end of the process.
    static auto* compiled = new std::map<std::pair<std::string, uint32_t>, ChatRegex>();
    std::lock_guard<std::mutex> guard(lock);
    // The entry is created before compiling, under the lock, so a pattern that fails to compile is
    // cached as a null code and not retried.
    auto [it, added] = compiled->try_emplace({pattern, options});
    if (added)
        it->second = chatCompile(pattern, options);
    return it->second;
}

const ChatRegex& chatSpanRegex() {
    // Function-local statics are initialised once, thread-safely, on first call.
    static const ChatRegex re = chatCompile(kChatSpanPattern, PCRE2_CASELESS);
    return re;
}

const ChatRegex& chatImgRegex() {
    // DOTALL lets the tag's attributes run across line breaks.
    static const ChatRegex re = chatCompile(kChatImgPattern, PCRE2_CASELESS | PCRE2_DOTALL);
    return re;
}

const ChatRegex& chatWordRegex() {
    static const ChatRegex re = chatCompile(kChatWordPattern, PCRE2_CASELESS);
    return re;
}

// Every match of the pattern, first to last. Invalid UTF-8 is searched
// around rather than refused.
std::vector<ChatMatch> chatFindAll(const ChatRegex& re, const std::string& text) {
    std::vector<ChatMatch> out;
    if (!re.code)
        return out;
    // One match block per thread, kept: it holds PCRE2's backtracking frames.
    thread_local std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> block(
        pcre2_match_data_create(4, nullptr), pcre2_match_data_free);
    // Creation can fail and would fail the same way on later calls in this thread, so no matches
    // are returned.
    pcre2_match_data* data = block.get();
    if (!data)
        return out;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    size_t start = 0;
    // The condition allows a start equal to the length, so an empty match at the very end is still
    // found.
    while (start <= text.size()) {
        // rc counts the offset pairs set; any negative value, including no match, ends the search.
        int rc = pcre2_match(re.code, subject, text.size(), start, 0, data, nullptr);
        // The JIT code runs on a small machine stack; a subject that needs
        // more is matched again by the interpreter, which gives the same
        // answer.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(re.code, subject, text.size(), start, PCRE2_NO_JIT, data, nullptr);
        if (rc < 0)
            break;
        PCRE2_SIZE* v = pcre2_get_ovector_pointer(data);
        ChatMatch m{v[0], v[1], 0, 0};
        // rc above 1 means group 1 is within the returned pairs; the PCRE2_UNSET check covers a
        // group that exists but did not take part.
        if (rc > 1 && v[2] != PCRE2_UNSET)
            m.groupBegin = v[2], m.groupEnd = v[3];
        out.push_back(m);
        if (v[1] > v[0]) {
            start = v[1];
        } else {
            // An empty match: step one character on.
            start = v[1] + 1;
            // Continuation bytes are skipped so the next search starts on a character boundary: an
            // empty match at byte 3 before a three-byte character gives start 4, then 6.
            while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
                ++start;
        }
    }
    return out;
}

// Returns a copy of the value; nullopt both when the table never loaded and when the key is
// absent.
std::optional<std::string> chatLookup(const std::optional<QVChatContentParse::Table>& table,
                                      const std::string& key) {
    if (!table)
        return std::nullopt;
    auto it = table->find(key);
    if (it == table->end())
        return std::nullopt;
    return it->second;
}

// The same look-up without copying the value out.
const std::string* chatFind(const std::optional<QVChatContentParse::Table>& table, const std::string& key) {
    if (!table)
        return nullptr;
    auto it = table->find(key);
    return it == table->end() ? nullptr : &it->second;
}

// One pass over the text. It gives what replacing "&", " ", "/", "\\", "'",
// '"', ">", "<", CR LF, CR and LF in turn gives: no replacement brings in a
// character that a later one replaces.
std::string chatEscapeTyped(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case ' ':
            out += "&nbsp;";
            break;
        case '/':
            out += "&#47;";
            break;
        case '\\':
            out += "&#92;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '\r':
            // A CR LF pair is consumed as one line break; a lone CR also gives one.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "<br>";
            break;
        case '\n':
            out += "<br>";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// Every bracket is removed, not just a leading and trailing one.
std::string chatStripBrackets(std::string word) {
    qv_replaceAll(word, "【", "");
    qv_replaceAll(word, "】", "");
    return word;
}

// The emotion's PNG in the bundle, the "@2x" variant first.
std::optional<std::string> chatEmotionPath(const os::Bundle* bundle, const std::string& name) {
    if (!bundle)
        return std::nullopt;
    if (auto path = bundle->pathForResource(name + "@2x", "png"))
        return path;
    return bundle->pathForResource(name, "png");
}

// Decodes one code point of valid UTF-8 at i (U+FFFD for a bad byte).
char32_t chatDecode(const std::string& s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
    if (b >= 0x80 && extra == 0) {
        ++i;
        return 0xFFFD;
    }
    ++i;
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

// Whether one grapheme cluster counts as an emoji, judged on its UTF-16
// units: a surrogate pair in the symbol planes U+1D000..U+1F77F, a keycap
// sequence (a character followed by U+20E3), or one of the BMP symbol ranges.
bool chatClusterIsEmoji(const std::u32string& cluster) {
    if (cluster.empty())
        return false;
    std::u16string units;
    for (char32_t cp : cluster) {
        if (cp >= 0x10000) {
            // Standard UTF-16 encoding: U+1F600 minus 0x10000 is 0xF600, giving the units D83D and
            // DE00; the next branch reverses this for the first pair.
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
    }
    char16_t hs = units[0];
    if (hs >= 0xD800 && hs <= 0xDBFF) {
        if (units.size() < 2)
            return false;
        char32_t uc = ((char32_t(hs) - 0xD800) * 0x400) + (char32_t(units[1]) - 0xDC00) + 0x10000;
        return uc >= 0x1D000 && uc <= 0x1F77F;
    }
    // A multi-unit BMP cluster counts only as a keycap, so a letter followed by a combining accent
    // is not an emoji.
    if (units.size() > 1)
        return units[1] == 0x20E3;
    return (hs >= 0x2100 && hs <= 0x27FF) || (hs >= 0x2B05 && hs <= 0x2B07) || hs == 0x2934 || hs == 0x2935 ||
           hs == 0x2B1B || hs == 0x2B1C || hs == 0x2B50 || hs == 0x2B55 || (hs >= 0x3297 && hs <= 0x3299) ||
           hs == 0x303D || hs == 0x3030 || hs == 0x00A9 || hs == 0x00AE;
}

} // namespace

// The mutex guards creation, so concurrent first callers still share one instance; every later
// call returns that same pointer.
std::shared_ptr<QVChatContentParse> QVChatContentParse::sharedInstance() {
    static std::mutex lock;
    static std::shared_ptr<QVChatContentParse> instance;
    std::lock_guard<std::mutex> guard(lock);
    if (!instance)
        instance = make();
    return instance;
}

std::vector<std::string> QVChatContentParse::valueEmt() {
    return std::vector<std::string>(std::begin(kChatWords), std::end(kChatWords));
}

// Same order as valueEmt, each word wrapped, for example "【你好】".
std::vector<std::string> QVChatContentParse::keyemot() {
    std::vector<std::string> out;
    for (const char* word : kChatWords)
        out.push_back(std::string("【") + word + "】");
    return out;
}

// Null when neither named bundle exists; callers then skip table and image look-ups in the bundle.
std::shared_ptr<os::Bundle> QVChatContentParse::resourceBundle() const {
    // The main bundle and the library's bundle are one folder here.
    if (auto bundle = os::Bundle::named("Drovel"))
        return bundle;
    return os::Bundle::named("Velmora");
}

// The whole file is read into memory; an empty file or one longer than UINT32_MAX is refused
// because plist_from_memory takes a 32-bit length. Any non-dictionary root gives nullopt, while a
// dictionary yields a table that may be empty because non-string values are skipped.
std::optional<QVChatContentParse::Table> QVChatContentParse::readTable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() > UINT32_MAX)
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    std::optional<Table> table;
    if (plist_get_node_type(root) == PLIST_DICT) {
        table.emplace();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(root, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            // The iterator signals the end with a null value; a key returned with it is still
            // freed.
            plist_dict_next_item(root, it, &key, &value);
            if (!value) {
                free(key);
                break;
            }
            if (key && plist_get_node_type(value) == PLIST_STRING) {
                char* text = nullptr;
                plist_get_string_val(value, &text);
                if (text)
                    (*table)[key] = text;
                free(text);
            }
            free(key);
        }
        free(it);
    }
    plist_free(root);
    return table;
}

// A failed load leaves the member empty, so the bundle is searched again on the next call; a
// successful load is never repeated. The reference returned is the member itself.
const std::optional<QVChatContentParse::Table>& QVChatContentParse::loadTable(std::optional<Table>& table,
                                                                              const char* name) {
    if (!table) {
        if (auto bundle = resourceBundle()) {
            if (auto path = bundle->pathForResource(name, "plist"))
                table = readTable(*path);
        }
    }
    return table;
}

const std::optional<QVChatContentParse::Table>& QVChatContentParse::key2file() {
    return loadTable(m_key2file, "key2file");
}

const std::optional<QVChatContentParse::Table>& QVChatContentParse::text2file() {
    return loadTable(m_text2file, "text2file");
}

const std::optional<QVChatContentParse::Table>& QVChatContentParse::text2key() {
    return loadTable(m_text2key, "text2key");
}

// Until a caller sets a pattern the built-in SPAN pattern is used, and escapeSPANString then takes
// the precompiled regex instead of the cache.
const std::string& QVChatContentParse::urlPattern() {
    if (m_urlPattern.empty())
        m_urlPattern = kChatSpanPattern;
    return m_urlPattern;
}

bool QVChatContentParse::containsSPANElement(const std::string& text) {
    return !chatFindAll(chatSpanRegex(), text).empty();
}

// Unescaping comes first, so entity-escaped tags are matched too. Text with no SPAN is returned
// whole; otherwise only the content of the last match survives, with the feedback words removed
// from it alone.
std::optional<std::string> QVChatContentParse::escapeSPANString(const std::optional<std::string>& html) {
    if (!html)
        return std::nullopt;
    std::string text = qv_unescapeChatHtml(*html);
    const std::string& pattern = urlPattern();
    std::vector<ChatMatch> matches = chatFindAll(
        pattern == kChatSpanPattern ? chatSpanRegex() : chatCompiled(pattern, PCRE2_CASELESS), text);
    if (matches.empty())
        return text;
    const ChatMatch& last = matches.back();
    // With a caller pattern that has no capture group both offsets are 0, so the content is empty.
    std::string content = text.substr(last.groupBegin, last.groupEnd - last.groupBegin);
    for (const char* word : kChatFeedbackWords)
        qv_replaceAll(content, word, "");
    return content;
}

// Null results are cached as well, so a missing image is searched for only once per folder.
std::shared_ptr<os::Image> QVChatContentParse::emotionImage(const std::string& name) {
    // Looked up once per name (found or not) while the resources folder stays.
    std::string folder = os::paths::resourcesDirectory();
    if (folder != m_imageFolder) {
        m_imageFolder = folder;
        m_images.clear();
    }
    if (auto it = m_images.find(name); it != m_images.end())
        return it->second;
    std::shared_ptr<os::Image> image;
    if (auto bundle = resourceBundle())
        image = bundle->imageNamed(name);
    if (!image)
        image = os::Bundle::mainBundle()->imageNamed(name);
    m_images[name] = image;
    return image;
}

std::optional<os::AttributedString>
QVChatContentParse::attributeStringFromHtml(const std::optional<std::string>& html,
                                            const std::shared_ptr<os::Font>& textFont, long) {
    std::optional<std::string> text = escapeSPANString(html);
    if (!text)
        return std::nullopt;
    // The line height is recomputed only when a different font object is passed; fonts are
    // compared by pointer, not by value.
    std::shared_ptr<os::Font> font = textFont ? textFont : os::Font::systemFont(12);
    std::vector<ChatMatch> matches = chatFindAll(chatImgRegex(), *text);
    if (font != m_lineHeightFont) {
        m_lineHeightFont = font;
        m_lineHeight = os::fontLineHeight(*font);
    }
    const double lineHeight = m_lineHeight;
    // Matches do not overlap, so the text is built in one pass from the
    // first to the last: the same as replacing them from the last.
    os::TextAttributes attributes;
    attributes.font = font;
    os::AttributedString out;
    size_t done = 0;
    for (const ChatMatch& m : matches) {
        std::string key = text->substr(m.groupBegin, m.groupEnd - m.groupBegin);
        std::optional<std::string> file = chatLookup(key2file(), key);
        // done is not moved, so the unknown tag is copied into the next plain-text run.
        if (!file)
            continue; // the tag stays in the text
        auto attachment = std::make_shared<QVEmotionAttachment>();
        attachment->imageText = "【" + *file + "】";
        attachment->imageFile = *file;
        attachment->gifName = *file;
        attachment->imageKey = key;
        // The attachment is a square 1.5 line heights wide: a 14-point line height gives 21 by 21.
        attachment->setBounds(os::Rect(0, 0, lineHeight * 1.5, lineHeight * 1.5));
        attachment->fontHeight = lineHeight;
        attachment->setImage(emotionImage(*file));
        out.append(os::AttributedString(text->substr(done, m.begin - done), attributes));
        out.append(os::AttributedString::withAttachment(attachment));
        done = m.end;
    }
    out.append(os::AttributedString(text->substr(done), attributes));
    out.setFont(font);
    return out;
}

// Matches are handled from last to first, cutting rest back to each tag's start, then the list is
// reversed. Example: "a<IMG src=\"k\">b" with k known pushes text "b", the image and text "a",
// then reverses to a, image, b. Kind 0 marks text and kind 1 an image.
std::optional<std::vector<QVChatItem>>
QVChatContentParse::arrayFromHtml(const std::optional<std::string>& html) {
    std::optional<std::string> text = escapeSPANString(html);
    if (!text)
        return std::nullopt;
    std::string rest = *text;
    std::vector<QVChatItem> items;
    std::vector<ChatMatch> matches = chatFindAll(chatImgRegex(), *text);
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        std::optional<std::string> file =
            chatLookup(key2file(), text->substr(it->groupBegin, it->groupEnd - it->groupBegin));
        if (!file)
            continue;
        std::shared_ptr<os::Image> image = emotionImage(*file);
        if (!image)
            continue;
        // rest has already been cut at later tags, so this is exactly the text between this tag
        // and the next handled one; empty runs are left out.
        if (rest.size() > it->end)
            items.push_back({0, rest.substr(it->end)});
        items.push_back({1, image});
        rest.resize(it->begin);
    }
    if (!rest.empty())
        items.push_back({0, rest});
    std::reverse(items.begin(), items.end());
    return items;
}

// The whole bracketed word, for example "【你好】", is the text2key key; words not in the table stay
// as typed.
std::string QVChatContentParse::emotionWordsToTags(std::string text) {
    std::vector<ChatMatch> matches = chatFindAll(chatWordRegex(), text);
    if (matches.empty())
        return text;
    // One pass from the first match to the last, as replacing from the last.
    std::string out;
    out.reserve(text.size() + matches.size() * 32);
    std::string word;
    size_t done = 0;
    for (const ChatMatch& m : matches) {
        word.assign(text, m.begin, m.end - m.begin);
        const std::string* key = chatFind(text2key(), word);
        if (!key)
            continue;
        out.append(text, done, m.begin - done);
        out += "<IMG src=\"";
        out += *key;
        out += "\" custom=\"false\">";
        done = m.end;
    }
    out.append(text, done, std::string::npos);
    return out;
}

// Escaping must come first: otherwise the generated IMG tags would be escaped too, and typed angle
// brackets would reach the HTML as markup.
std::string QVChatContentParse::htmlFromEmotionText(const std::string& text) {
    return emotionWordsToTags(chatEscapeTyped(text));
}

std::string QVChatContentParse::htmlFromEmotionTextWithoutTrans(const std::string& text) {
    return emotionWordsToTags(text);
}

void QVChatContentParse::wordFilter(const std::string& text, bool escape, FilterBlock block) {
    // If the instance is not owned by a shared_ptr, or is gone when the callback runs, lock fails
    // and block still gets the shown text with a null html.
    std::weak_ptr<QVChatContentParse> weak = weak_from_this();
    QVSensitiveWord::textFilter(text, [weak, escape, block](const std::string& shown) {
        std::optional<std::string> html;
        if (auto self = weak.lock())
            html = escape ? self->htmlFromEmotionText(shown) : self->htmlFromEmotionTextWithoutTrans(shown);
        if (block)
            block(shown, html);
    });
}

void QVChatContentParse::htmlFromEmotionTextWordFilter(const std::string& text, FilterBlock block) {
    wordFilter(text, true, std::move(block));
}

void QVChatContentParse::htmlFromEmotionTextWordFilterWithoutTrans(const std::string& text,
                                                                   FilterBlock block) {
    wordFilter(text, false, std::move(block));
}

bool QVChatContentParse::stringContainsEmoji(const std::string& text) {
    if (text.empty())
        return false;
    // Pango wants valid UTF-8; a bad byte stands for itself as U+FFFD.
    std::u32string cps;
    // Each bad byte becomes one U+FFFD, so cps and the re-encoded text have the same number of
    // characters, which keeps the Pango attributes aligned with cps.
    for (size_t i = 0; i < text.size();)
        cps.push_back(chatDecode(text, i));
    std::string valid;
    for (char32_t cp : cps) {
        char buf[6];
        // NUL is also replaced by U+FFFD.
        int n = g_unichar_to_utf8(cp == 0 ? 0xFFFD : static_cast<gunichar>(cp), buf);
        valid.append(buf, static_cast<size_t>(n));
    }
    // Pango needs one attribute more than the number of characters, for the position after the
    // last one.
    std::vector<PangoLogAttr> attrs(cps.size() + 1);
    pango_get_log_attrs(valid.data(), static_cast<int>(valid.size()), -1, pango_language_from_string("en"),
                        attrs.data(), static_cast<int>(attrs.size()));
    bool found = false;
    size_t start = 0;
    for (size_t i = 1; i <= cps.size(); ++i) {
        // Clusters are cut at each cursor position, and the last cluster ends at the end of the
        // text; the scan continues after an emoji is found.
        if (i == cps.size() || attrs[i].is_cursor_position) {
            if (chatClusterIsEmoji(cps.substr(start, i - start)))
                found = true;
            start = i;
        }
    }
    return found;
}

// One entry per word of kChatWords; the key is nullopt when text2key is not loaded or lacks the
// word, and the path is nullopt when no PNG exists.
std::vector<QVBaseEmotion> QVChatContentParse::allEmotions() {
    std::vector<QVBaseEmotion> out;
    std::shared_ptr<os::Bundle> bundle = resourceBundle();
    for (const std::string& word : keyemot())
        out.emplace_back(word, chatStripBrackets(word), chatLookup(text2key(), word),
                         chatEmotionPath(bundle.get(), chatStripBrackets(word)), "");
    return out;
}

// One entry per text2key pair, in the table's iteration order; the result is empty when the table
// cannot be loaded.
std::vector<QVBaseEmotion> QVChatContentParse::all36Emotions() {
    std::vector<QVBaseEmotion> out;
    std::shared_ptr<os::Bundle> bundle = resourceBundle();
    if (!text2key())
        return out;
    for (const auto& [word, key] : *text2key())
        out.emplace_back(word, chatStripBrackets(word), key,
                         chatEmotionPath(bundle.get(), chatStripBrackets(word)), "");
    return out;
}

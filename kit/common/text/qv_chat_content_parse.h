// Chat emotion text: converts between the chat HTML that travels between
// participants (an emotion is an IMG tag whose src is its key) and what the
// user types and sees (bracketed words such as "【你好】"), builds attributed
// text with inline emotion images and lists the picker's emotions. The tables
// come from the property lists "key2file", "text2file" and "text2key" of the
// resource bundle ("Drovel", else "Velmora"), read on first use.
// Main thread only (the word-filtered variants answer where the filter does).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/common/records/qv_api_records.h"
#include "kit/common/text/qv_emotion.h"
#include "os/graphics/attributed_string.h"
#include "os/graphics/bundle.h"
#include "os/graphics/font.h"

class QVChatContentParse : public std::enable_shared_from_this<QVChatContentParse> {
public:
    using Table = std::map<std::string, std::string>;
    // The filtered text and its HTML (absent once the converter is gone).
    using FilterBlock = std::function<void(const std::string& text, const std::optional<std::string>& html)>;

    static std::shared_ptr<QVChatContentParse> sharedInstance();
    static std::shared_ptr<QVChatContentParse> make() {
        return std::shared_ptr<QVChatContentParse>(new QVChatContentParse);
    }

    // The HTML unescaped and cut to the content of its last SPAN element, the
    // feedback words removed from it.
    std::optional<std::string> escapeSPANString(const std::optional<std::string>& html);
    // Displayable text with emotion images; imageType is not used.
    std::optional<os::AttributedString> attributeStringFromHtml(const std::optional<std::string>& html,
                                                                const std::shared_ptr<os::Font>& textFont,
                                                                long imageType = 0);
    // Text and image items in reading order.
    std::optional<std::vector<QVChatItem>> arrayFromHtml(const std::optional<std::string>& html);
    // Typed text escaped for HTML, known emotion words as IMG tags.
    std::string htmlFromEmotionText(const std::string& text);
    // The same for text that is already escaped.
    std::string htmlFromEmotionTextWithoutTrans(const std::string& text);
    void htmlFromEmotionTextWordFilter(const std::string& text, FilterBlock block);
    void htmlFromEmotionTextWordFilterWithoutTrans(const std::string& text, FilterBlock block);

    static bool stringContainsEmoji(const std::string& text);
    // Whether the text holds a SPAN element (the chat HTML pattern, any
    // letter case); the live chat calls wrap a text without one.
    static bool containsSPANElement(const std::string& text);

    std::vector<QVBaseEmotion> allEmotions();
    std::vector<QVBaseEmotion> all36Emotions();
    std::shared_ptr<os::Bundle> resourceBundle() const;
    static std::vector<std::string> keyemot();
    static std::vector<std::string> valueEmt();

    const std::optional<Table>& key2file();
    void setKey2file(std::optional<Table> t) { m_key2file = std::move(t); }
    const std::optional<Table>& text2file();
    void setText2file(std::optional<Table> t) { m_text2file = std::move(t); }
    const std::optional<Table>& text2key();
    void setText2key(std::optional<Table> t) { m_text2key = std::move(t); }
    const std::string& urlPattern();
    void setUrlPattern(std::string p) { m_urlPattern = std::move(p); }
    std::map<std::string, std::shared_ptr<os::Image>>& emotionsData() { return m_emotionsData; }

    // A string-to-string table from a property list (XML or binary); absent
    // when the file is missing or is not a dictionary.
    static std::optional<Table> readTable(const std::string& path);

private:
    QVChatContentParse() = default;
    const std::optional<Table>& loadTable(std::optional<Table>& table, const char* name);
    std::shared_ptr<os::Image> emotionImage(const std::string& name);
    std::string emotionWordsToTags(std::string text);
    void wordFilter(const std::string& text, bool escape, FilterBlock block);

    std::optional<Table> m_key2file;
    std::optional<Table> m_text2file;
    std::optional<Table> m_text2key;
    std::map<std::string, std::shared_ptr<os::Image>> m_emotionsData;
    std::string m_urlPattern;
    std::shared_ptr<os::Font> m_lineHeightFont; // the font last measured
    double m_lineHeight = 0;
    std::map<std::string, std::shared_ptr<os::Image>> m_images; // by name; null when there is none
    std::string m_imageFolder;                                  // the resources folder they came from
};

// The chat HTML converter on arbitrary bytes: unescaping, the attributed
// text, the item list, the typed-text path and the pictograph test must
// neither crash nor hang, and the item list must keep every byte it shows.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/common/text/qv_chat_content_parse.h"
#include "os/log.h"
#include "os/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::shared_ptr<QVChatContentParse> parser = [] {
        os::setLogSink([](const std::string&) {});
        os::paths::setResourcesDirectory("/nonexistent-chat-fuzz-resources"); // no images: tags stay text
        auto p = QVChatContentParse::make();
        p->setText2key(QVChatContentParse::Table{{"【你好】", "k1"}, {"【鼓掌】", "k2"}});
        p->setKey2file(QVChatContentParse::Table{{"k1", "你好"}, {"k2", "鼓掌"}});
        return p;
    }();
    std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> plain = parser->escapeSPANString(text);
    if (!plain)
        std::abort(); // text in, text out
    auto attributed = parser->attributeStringFromHtml(text, nullptr);
    if (!attributed)
        std::abort();
    auto items = parser->arrayFromHtml(text);
    if (!items)
        std::abort();
    // Without images every tag stays in the text: one item, the whole text.
    if (!plain->empty() &&
        (items->size() != 1 || std::any_cast<std::string>(items->front().itemData) != *plain))
        std::abort();
    parser->htmlFromEmotionText(text);
    parser->htmlFromEmotionTextWithoutTrans(text);
    QVChatContentParse::stringContainsEmoji(text);
    return 0;
}

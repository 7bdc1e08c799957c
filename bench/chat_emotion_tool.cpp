// Timing driver of bench/chat_emotion.sh: every line of a file is one chat
// message's HTML; each goes through the attributed-text conversion and its
// typed form (the line with its tags as bracketed words) through the
// typed-text conversion. Prints the messages per second and the count of
// emotion images made, to compare with the script's.
// Usage: chat_emotion_tool MESSAGES TYPED
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kit/common/text/qv_chat_content_parse.h"
#include "os/graphics/attributed_string.h"
#include "os/graphics/text_measurer.h"
#include "os/log.h"
#include "os/paths.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MESSAGES TYPED\n", argv[0]);
        return 2;
    }
    os::setLogSink([](const std::string&) {});
    os::paths::setResourcesDirectory("/nonexistent-bench-resources");
    std::vector<std::string> messages, typed;
    std::ifstream in(argv[1], std::ios::binary), typedIn(argv[2], std::ios::binary);
    for (std::string line; std::getline(in, line);)
        messages.push_back(line);
    for (std::string line; std::getline(typedIn, line);)
        typed.push_back(line);
    auto parser = QVChatContentParse::make();
    QVChatContentParse::Table text2key, key2file;
    const auto words = QVChatContentParse::valueEmt();
    for (size_t i = 0; i < words.size(); ++i) {
        text2key["【" + words[i] + "】"] = "e" + std::to_string(i);
        key2file["e" + std::to_string(i)] = words[i];
    }
    parser->setText2key(text2key);
    parser->setKey2file(key2file);
    auto font = os::Font::systemFont(12);
    // An application has drawn text before its first chat message arrives
    // (the chat view's own labels), so fontconfig's configuration and Pango's
    // font map, with the CJK fallback font, are loaded then. The first
    // measurement in a process loads them (30-60 ms here), which is not a
    // cost of converting messages: one label is laid out before the timer.
    // The parser's own line height, a cost of its first message, stays in.
    os::TextAttributes label;
    label.font = font;
    (void)os::TextMeasurer::current().measure("\xE8\x81\x8A\xE5\xA4\xA9 chat", label, os::Size(320, 100));

    size_t images = 0, tags = 0;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < messages.size(); ++i) {
        auto text = parser->attributeStringFromHtml(messages[i], font);
        for (const auto& run : text->runs())
            images += run.attachment ? 1 : 0;
        std::string html = parser->htmlFromEmotionText(i < typed.size() ? typed[i] : "");
        for (size_t at = html.find("<IMG"); at != std::string::npos; at = html.find("<IMG", at + 1))
            ++tags;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("messages=%zu seconds=%.3f messages_per_s=%.0f images=%zu tags=%zu\n", messages.size(),
                seconds, double(messages.size()) / seconds, images, tags);
    return 0;
}

// VodRequireNet: fetches a URL with HTTP GET and hands the answer to a
// callback on the main thread, as text, raw data or parsed JSON. The session
// mode (httpMode NO) uses a URL session per request (30 s, certificates and
// host names always verified; a failed check is a failed request); the
// thread mode reads the URL synchronously on a tracked worker thread. Each
// request stores its callback in the field of its kind, replacing the
// previous one: the object serves one request of each kind at a time.
// requestCancel is final: afterwards nothing is reported.
// Called on the main thread; callbacks run there, except the immediate
// (NO, nil) for an absent URL, which runs on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/vod/bridge/vod_worker_threads.h"

class VodRequireNet : public std::enable_shared_from_this<VodRequireNet> {
public:
    using TextBlock = std::function<void(bool ok, const std::optional<std::string>& text)>;
    using DataBlock = std::function<void(bool ok, const std::optional<std::vector<uint8_t>>& data)>;
    // A failure hands a null value.
    using JsonBlock = std::function<void(bool ok, const nlohmann::json& object)>;

    static std::shared_ptr<VodRequireNet> shareNet();
    static std::shared_ptr<VodRequireNet> create();
    VodRequireNet(const VodRequireNet&) = delete;
    VodRequireNet& operator=(const VodRequireNet&) = delete;

    // Text: session mode turns every "http://" into "https://" and succeeds
    // on status 200 only.
    void requireUrl(const std::optional<std::string>& url, TextBlock responseBlock);
    // Text, always thread mode.
    void requireUrlEx(const std::optional<std::string>& url, TextBlock responseBlock);
    // Bytes, always thread mode.
    void requireUrlImageData(const std::optional<std::string>& url, DataBlock responseBlock);
    // JSON object or list; in session mode an "xmlUrl" ending in a ".xml"
    // file stores the https address of the recording's "chat.xml" under
    // "quorvaneChatXML".
    void requireUrlFinishBlock(const std::optional<std::string>& url, JsonBlock finishBlock);
    void requestCancel();

    bool isCancel() const { return m_isCancel; }
    // Worker threads started and not yet joined.
    size_t workerCount() const { return m_threads.count(); }

private:
    VodRequireNet() = default;
    void sessionText(const std::string& url);
    void sessionJson(const std::string& url);
    void threadRead(const std::string& url, int kind);
    void deliver(int kind, bool ok, std::vector<uint8_t> body, nlohmann::json parsed);

    std::atomic<bool> m_isCancel{false};
    JsonBlock m_dblock;
    TextBlock m_rblock;
    DataBlock m_datablock;
    VodWorkerThreads m_threads; // mThread's role; joined when the object goes
};

// The chat-file address for a record XML URL: its last component replaced
// by "chat.xml" (every occurrence) and "http://" by "https://"; absent when
// that component does not end in ".xml".
std::optional<std::string> qvVodChatXMLForRecordURL(const std::string& xmlUrl);

// VodPlayer: the chat of a playing recording, the chat history (the chat
// file, or the client API page by page) and the Q&A history, and the lookup
// that plays (play(param, audioOnly, completion)).
#include "kit/vod/player/vod_player.h"

#include <fstream>
#include <sstream>

#include "kit/common/qvp_log.h"
#include "kit/vod/downloads/qv_vod_manager.h"
#include "kit/vod/downloads/vod_https.h"
#include "kit/vod/player/chat_xml_parse_operation.h"
#include "kit/vod/player/vod_history_answer.h"
#include "kit/vod/records/vod_globale_config.h"
#include "kit/vod/records/vod_recording_id.h"
#include "os/dispatch_queue.h"
#include "os/log.h"
#include "os/paths.h"

// What one client-API request needs, copied on the main thread so that the
// worker threads never read the player.
struct VodPlayer::HistoryRequest {
    std::string url;
    std::string body;
    // Set by historyRequest to the opposite of VodGlobaleConfig's httpMode. It decides whether
    // requestEx uses a URLSession task or a blocking fetch on a worker thread.
    bool https = true;
};

// Forwards the sink delegate's chat and censorship events to the application's delegate. Both
// lambdas hold the player weakly, so the sink never keeps it alive. Events are dropped once the
// player is gone or guarded() refuses the call.
void VodPlayer::wireChatCallbacks() {
    std::weak_ptr<VodPlayer> weak = weak_from_this();
    m_sinkDelegate->OnChat = [weak](const std::vector<std::shared_ptr<VodChatInfo>>& chats) {
        auto self = weak.lock();
        if (!self || self->guarded("OnChat")) {
            return;
        }
        if (auto app = self->appDelegate(); app && app->OnChat) {
            app->OnChat(chats);
        }
    };
    // OnChatCensor takes a list, so the single censorship object is passed as a one-element
    // vector.
    m_sinkDelegate->OnCensorship = [weak](const nlohmann::json& censor) {
        auto self = weak.lock();
        if (!self || self->guarded("OnCensorship")) {
            return;
        }
        if (auto app = self->appDelegate(); app && app->OnChatCensor) {
            app->OnChatCensor({censor});
        }
    };
}

// Looks the recording up through QVVodManager. On code 1 with an item, that item becomes playItem
// and online play starts with the given audioOnly. The completion gets the item and code in every
// case where the player still lives and is not guarded, failures included.
void VodPlayer::play(const std::shared_ptr<QVConnectInfo>& param, bool audioOnly,
                     std::function<void(const std::shared_ptr<downItem>&, unsigned long)> completion) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    std::weak_ptr<VodPlayer> weak = weak_from_this();
    QVVodManager::sharedInstance()->request(
        param, false,
        [weak, audioOnly, completion](const std::shared_ptr<downItem>& item, unsigned long code) {
            auto self = weak.lock();
            if (!self || self->guarded("play:audioOnly:completion:")) {
                return;
            }
            // Any other code, or a null item, is only passed on to the completion; playback is not
            // started.
            if (code == 1 && item) {
                self->playItem = item;
                self->OnlinePlay(true, audioOnly);
            }
            if (completion) {
                completion(item, code);
            }
        });
}

// Creates the recording's download folder when it is missing. An empty folder name is returned as
// it is, and nothing is created for it.
std::string VodPlayer::vodDownloadPath(const std::string& downloadID) {
    const std::string folder = qvVodDownloadFolder(downloadID);
    if (!folder.empty() && !os::paths::fileExists(folder)) {
        os::paths::createDirectories(folder);
    }
    return folder;
}

// Online, fetches this player's chat file; a 200 answer is parsed as the whole chat. Any other
// outcome (an error, another status, no response) falls back to the client-API page given by page.
// Offline, reads chat.xml from the download folder; page is not used there.
void VodPlayer::getChatListWithPageIndex(int32_t page) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    if (m_isOnlinePlay) {
        // This player's own chat file: another player's open, or a lookup
        // since, does not change it.
        os::URLRequest request;
        request.url = m_chatXMLURL;
        request.timeoutInterval = 10;
        // A new session is made for each fetch. It is captured by its own handler so it lives
        // until the answer arrives.
        auto session = os::URLSession::create(qvVodSessionConfiguration(10));
        std::weak_ptr<VodPlayer> weak = weak_from_this();
        auto task = session->dataTask(
            std::move(request),
            [weak, session, page](std::vector<uint8_t> data, std::optional<os::URLResponse> response,
                                  std::optional<os::URLError> error) {
                // The session is invalidated first, so it is released even when the player is
                // already gone.
                session->finishTasksAndInvalidate();
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                // An error is only logged. It comes without a response, so control reaches the
                // fallback below.
                if (error) {
                    os::log("error: %s", error->description.c_str());
                }
                if (response) {
                    QVP_LOG("statusCode = %ld", response->statusCode);
                    if (response->statusCode == 200) {
                        self->handlerChatData(std::string(data.begin(), data.end()));
                        return;
                    }
                } else {
                    QVP_LOG("Not HTTP Request");
                }
                // The index is stored before the request so that chatListContent puts it in the
                // body. For example, a 404 for the file with page 1 posts a chatHistory body with
                // page="1".
                self->m_chatPageIndex = page;
                self->getChatlistAction();
            });
        task->resume();
        return;
    }
    if (m_isOfflinePlay) {
        // With no play item or no download id, the path is empty and the stream fails to open.
        // That case is logged, and the delegate hears nothing.
        const std::string id = playItem ? playItem->strDownloadID : std::string();
        const std::string folder = id.empty() ? std::string() : vodDownloadPath(id);
        std::ifstream file(folder.empty() ? std::string() : folder + "/chat.xml", std::ios::binary);
        if (!file) {
            QVP_LOG("[VodPlayer] download xml file not exist");
            return;
        }
        std::ostringstream contents;
        contents << file.rdbuf();
        handlerChatData(contents.str());
    }
}

// Parses chat XML on the lazily created "VodPlayer.chatXML" operation queue. It then reports on
// the main thread: first the chat list, then the censor list.
void VodPlayer::handlerChatData(const std::string& data) {
    if (!m_chatXMLOpq) {
        m_chatXMLOpq = std::make_shared<os::OperationQueue>("VodPlayer.chatXML");
    }
    auto operation = std::make_shared<ChatXMLParseOperation>(data);
    // Parse errors are not reported. The delegate gets whatever the operation's result arrays
    // hold.
    operation->errorHandler = [](const QVPXmlParseError&) {};
    // The completion block is stored on the operation, so it captures the operation weakly rather
    // than owning it.
    std::weak_ptr<ChatXMLParseOperation> weakOperation = operation;
    std::weak_ptr<VodPlayer> weak = weak_from_this();
    operation->setCompletionBlock([weak, weakOperation] {
        auto op = weakOperation.lock();
        if (!op) {
            return;
        }
        // Unset results become empty lists, so both reports below are still made.
        auto chats = op->resultChatArray.value_or(std::vector<std::shared_ptr<VodChatInfo>>());
        auto censors = op->censorArray.value_or(std::vector<nlohmann::json>());
        os::DispatchQueue::main()->async([weak, chats = std::move(chats), censors = std::move(censors)] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            auto app = self->appDelegate();
            if (app && app->vodRecChatList) {
                // A chat file is always reported as one whole page: more false, page 1.
                app->vodRecChatList(chats, false, 1);
            }
            // The censor list follows the chat list even when it is empty.
            if (app && app->OnChatCensor) {
                app->OnChatCensor(censors);
            }
        });
    });
    m_chatXMLOpq->addOperation(std::move(operation));
}

// Builds the chatHistory request body from playItem, or from a default downItem when there is
// none. With site 11, id "r1", user 22 and page 1, this yields the body the test expects.
// reportHistoryFailure compares bodies byte for byte, so the same page must always give the same
// string.
std::string VodPlayer::chatListContent() const {
    const downItem empty;
    const downItem& item = playItem ? *playItem : empty;
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><chatHistory  siteid=\"" +
           std::to_string(item.llSiteID) + "\" confid=\"" + item.strDownloadID + "\" userid=\"" +
           std::to_string(item.llUserID) + "\" live=\"false\" page=\"" +
           std::to_string(m_chatPageIndex.load()) + "\"></chatHistory>";
}

// Like chatListContent, but with a qaHistory root and m_qaPageIndex. The two spaces before page
// belong to this body.
std::string VodPlayer::QaListContent() const {
    const downItem empty;
    const downItem& item = playItem ? *playItem : empty;
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><qaHistory  siteid=\"" + std::to_string(item.llSiteID) +
           "\" confid=\"" + item.strDownloadID + "\" userid=\"" + std::to_string(item.llUserID) +
           "\" live=\"false\"  page=\"" + std::to_string(m_qaPageIndex.load()) + "\"></qaHistory>";
}

// The index is set before the request, so the body carries it and a later failure can be matched
// to it.
void VodPlayer::getQaListWithPageIndex(int32_t page) {
    m_qaPageIndex = page;
    getQalistAction();
}

// Asks for both lists at their current page indices, chat first.
void VodPlayer::getChatAndQalistAction() {
    getChatlistAction();
    getQalistAction();
}

void VodPlayer::getChatlistAction() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    requestEx(chatListContent());
}

void VodPlayer::getQalistAction() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    requestEx(QaListContent());
}

// Dereferences playItem, so callers must have checked it, as requestEx does. The scheme follows
// httpMode, the host is mDomain, and sc goes in the query.
VodPlayer::HistoryRequest VodPlayer::historyRequest(const std::string& body) const {
    HistoryRequest r;
    r.https = !VodGlobaleConfig::sharedInstance().httpMode;
    r.url = std::string(r.https ? "https" : "http") + "://" + playItem->mDomain +
            "/clientapi/apichannel?sc=" + std::to_string(playItem->sc);
    r.body = body;
    return r;
}

// POSTs the body as text/xml to the client API. Without a play item or domain it returns silently,
// with no failure report. Over http it uses a blocking fetch on m_historyThreads (60 s); over
// https it uses a URLSession task (10 s).
void VodPlayer::requestEx(const std::string& body) {
    if (guarded(__PRETTY_FUNCTION__) || !playItem || playItem->mDomain.empty()) {
        return;
    }
    const HistoryRequest r = historyRequest(body);
    os::URLRequest request;
    request.url = r.url;
    request.httpMethod = "POST";
    request.setValue("text/xml", "Content-Type");
    request.httpBody.assign(body.begin(), body.end());
    std::weak_ptr<VodPlayer> weak = weak_from_this();
    if (!r.https) {
        // Synchronous on a worker thread; the answer is parsed there and the
        // reports are posted to main.
        m_historyThreads->start([weak, request, body](const std::shared_ptr<std::atomic<bool>>& cancelled) {
            // The cancel flag that m_historyThreads hands to the job is passed through to the
            // fetch.
            QVVodFetchResult result = qvVodBlockingFetch(request, 60, cancelled);
            // No response counts as status 0, which falls outside 2xx and is treated as a failure.
            const long status = result.response ? result.response->statusCode : 0;
            if (result.error || status < 200 || status > 299) {
                // The failure report and the parse are posted to main, so the page indices and the
                // delegate are read there, never on the worker.
                os::DispatchQueue::main()->async([weak, body] {
                    if (auto self = weak.lock()) {
                        self->reportHistoryFailure(body);
                    }
                });
                return;
            }
            // The answer is copied into a string before posting, so the main-thread block does not
            // depend on the worker's result.
            const std::string answer(result.data.begin(), result.data.end());
            os::DispatchQueue::main()->async([weak, answer] {
                if (auto self = weak.lock()) {
                    self->parseHistoryAnswer(answer);
                }
            });
        });
        return;
    }
    request.timeoutInterval = 10;
    auto session = os::URLSession::create(qvVodSessionConfiguration(10));
    auto task =
        session->dataTask(std::move(request), [weak, session, body](std::vector<uint8_t> data,
                                                                    std::optional<os::URLResponse> response,
                                                                    std::optional<os::URLError> error) {
            session->finishTasksAndInvalidate();
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (error) {
                os::log("error: %s", error->description.c_str());
            }
            const long status = response ? response->statusCode : 0;
            // Only a 2xx status without an error is parsed; a 500, for example, is reported as a
            // failure.
            if (error || status < 200 || status > 299) {
                self->reportHistoryFailure(body);
                return;
            }
            self->parseHistoryAnswer(std::string(data.begin(), data.end()));
        });
    task->resume();
}

// Reports a failure only if body still equals the current Q&A or chat body. For example, if page 2
// is asked and then page 3, the page-2 failure matches neither body and is dropped. The Q&A body
// is checked first.
void VodPlayer::reportHistoryFailure(const std::string& body) {
    auto app = appDelegate();
    // Only while the page asked for is still the current one.
    if (body == QaListContent()) {
        if (app && app->vodRecQaListFailedcurrentPageIndex) {
            app->vodRecQaListFailedcurrentPageIndex(m_qaPageIndex);
        }
    } else if (body == chatListContent()) {
        if (app && app->vodRecChatListFailedCurrentPageIndex) {
            app->vodRecChatListFailedCurrentPageIndex(m_chatPageIndex);
        }
    }
}

// The answer's kind picks the reports. A chat answer is always passed on, even when empty. A Q&A
// answer passes its questions and its chats separately, each only when non-empty, both with the
// same more and page. Any other kind reports nothing.
void VodPlayer::parseHistoryAnswer(const std::string& answer) {
    const VodHistoryAnswer read = qvVodReadHistoryAnswer(answer);
    auto app = appDelegate();
    if (read.kind == VodHistoryAnswer::Kind::Chat) {
        if (app && app->vodRecChatList) {
            app->vodRecChatList(read.chats, read.more, read.page);
        }
    } else if (read.kind == VodHistoryAnswer::Kind::Qa) {
        if (!read.questions.empty() && app && app->vodRecQaList) {
            app->vodRecQaList(read.questions, read.more, read.page);
        }
        if (!read.chats.empty() && app && app->vodRecChatList) {
            app->vodRecChatList(read.chats, read.more, read.page);
        }
    }
}

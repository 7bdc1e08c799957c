// IOfflinePlayerSinkIOS: the recorded player's sink on the core's side. The
// core calls it on its main task thread (the heartbeat thread), and
// OnVideoBegin/OnVideoEnd also from its video decode thread. Declared here
// only: the class implements a core interface and must not appear in an
// installed header or the deliverable's exports.
#include "kit/vod/bridge/vod_av_doc_sink.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qvp_log.h"
#include "kit/common/text/qv_text_codec.h"
#include "kit/live/log_report_net.h"
#include "kit/vod/player/chat_xml_parse_operation.h"
#include "os/operation_queue.h"

#pragma GCC visibility push(hidden)
#include "core/play/live_types.h" // the player interface uses its integer names
#include "core/vod/offline_player.h"
#pragma GCC visibility pop

namespace {

// A fixed-size name field of the core read up to its first NUL.
template <size_t N> std::string field(const char (&bytes)[N]) {
    // strnlen stops at N, so a field filled to its last byte with no NUL still ends at the array's
    // bound. Bytes that fail qvValidUTF8OrEmpty give an empty string, so a bad name never reaches
    // the JSON.
    return qvValidUTF8OrEmpty(std::string(bytes, strnlen(bytes, N)));
}

// The core's buffer is valid only during the callback, so its bytes are copied into a vector that
// the posted block keeps. Null data or zero length gives an empty vector, never a null pointer, so
// a delegate can always dereference it; len is still passed separately and may then be nonzero.
QVVodData copy(const unsigned char* data, unsigned length) {
    if (!data || length == 0) {
        return std::make_shared<const std::vector<uint8_t>>();
    }
    return std::make_shared<const std::vector<uint8_t>>(data, data + length);
}

// Picture buffers, each handed out again once every holder has let it go: a
// new block of megabytes per frame costs a page fault at every first touch.
class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    // Takes a spare vector from the free list under the lock, or makes a new one when the list is
    // empty. The returned pointer's deleter hands the vector back instead of freeing it, so a
    // later frame of the same size reuses its pages.
    QVVodData copy(const unsigned char* data, unsigned length) {
        if (!data || length == 0) {
            return std::make_shared<const std::vector<uint8_t>>();
        }
        std::unique_ptr<std::vector<uint8_t>> buffer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_free.empty()) {
                buffer = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        if (!buffer) {
            buffer = std::make_unique<std::vector<uint8_t>>();
        }
        // assign keeps the vector's capacity when the new frame fits, so a reused buffer only
        // reallocates when a frame grows.
        buffer->assign(data, data + length);
        // The deleter holds the pool only weakly, so frames still held by a delegate never keep
        // the pool alive. Once the pool is gone, a released frame is simply freed.
        std::weak_ptr<FramePool> weak = weak_from_this();
        return QVVodData(buffer.release(), [weak](const std::vector<uint8_t>* released) {
            // The vector was allocated non-const, and only the shared pointer's type adds const.
            // Taking it back as a unique_ptr means it is either returned to the list or deleted
            // when owned leaves scope.
            std::unique_ptr<std::vector<uint8_t>> owned(const_cast<std::vector<uint8_t>*>(released));
            if (auto pool = weak.lock()) {
                pool->giveBack(std::move(owned));
            }
        });
    }

private:
    // Past kKept spare buffers, the extra one is not kept and is freed when buffer goes out of
    // scope. This bounds the idle memory at six frames however many were in flight at once.
    void giveBack(std::unique_ptr<std::vector<uint8_t>> buffer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.size() < kKept) {
            m_free.push_back(std::move(buffer));
        }
    }
    // Enough for the pictures in flight (four at most in the player) and the
    // one on show.
    static constexpr size_t kKept = 6;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_free; // guarded by m_mutex
};

} // namespace

// VodConvert getDocAry: one document record as a dictionary; null for none.
struct QV_HIDDEN VodConvert {
    // A null page pointer gives an empty pages array whatever m_dwPageCount says; the test's
    // document "B" shows this as "pages":[]. Each page timestamp stays unsigned, so 4294967295
    // survives as-is.
    static nlohmann::json getDocAry(const CDocumentPageInfo* info) {
        if (!info) {
            return nullptr;
        }
        nlohmann::json pages = nlohmann::json::array();
        for (DWORD i = 0; info->m_pPages && i < info->m_dwPageCount; ++i) {
            pages.push_back({{"title", field(info->m_pPages[i].m_szTitle)},
                             {"timestamp", static_cast<uint32_t>(info->m_pPages[i].m_dwTimeStamp)}});
        }
        return {{"docName", field(info->m_szDocName)}, {"pages", std::move(pages)}};
    }

    // Null infos, or a count of zero or less, gives an empty array, as OnInit(…, nullptr, 0, …)
    // shows with "[]". Otherwise there is one entry per record, in index order.
    static nlohmann::json docArray(const CDocumentPageInfo* infos, int count) {
        nlohmann::json array = nlohmann::json::array();
        for (int i = 0; infos && i < count; ++i) {
            array.push_back(getDocAry(&infos[i]));
        }
        return array;
    }
};

// Most callbacks convert their inputs on the calling thread, while the core's pointers are still
// valid, then post one block that checks its delegate member before calling it. Chat, the audio
// queue length and tracking take other routes.
class QV_HIDDEN IOfflinePlayerSinkIOS final : public IOfflinePlayerSink {
public:
    explicit IOfflinePlayerSinkIOS(std::shared_ptr<VodAVDocSink> owner) : m_owner(std::move(owner)) {}
    ~IOfflinePlayerSinkIOS() { QVP_LOG("IOfflinePlayerSinkIOS dealloc"); }
    IOfflinePlayerSinkIOS(const IOfflinePlayerSinkIOS&) = delete;
    IOfflinePlayerSinkIOS& operator=(const IOfflinePlayerSinkIOS&) = delete;

    // The final unnamed bool is ignored. docInfos is converted before the post because it belongs
    // to the core and is valid only during this call.
    void OnInit(int nResult, bool bHaveVideo, unsigned dwTotalLength, const CDocumentPageInfo* docInfos,
                int ndocnum, bool) override {
        auto docs = VodConvert::docArray(docInfos, ndocnum);
        post([=, docs = std::move(docs)](VodAVDocSinkDelegate& d) {
            if (d.OnInit) {
                d.OnInit(nResult, bHaveVideo, dwTotalLength, docs, ndocnum);
            }
        });
    }
    void OnVideoBegin() override {
        post([](VodAVDocSinkDelegate& d) {
            if (d.onVideoBegin) {
                d.onVideoBegin();
            }
        });
    }
    void OnVideoEnd() override {
        post([](VodAVDocSinkDelegate& d) {
            if (d.onVideoEnd) {
                d.onVideoEnd();
            }
        });
    }
    void OnFirstFrameNfy() override {
        post([](VodAVDocSinkDelegate& d) {
            if (d.OnFirstFrameNfy) {
                d.OnFirstFrameNfy();
            }
        });
    }
    void OnAudio(unsigned dwTimeStamp, const unsigned char* pData, unsigned dwLen,
                 unsigned short wLevel) override {
        // Audio uses the plain copy. Video frames, which are far larger, go through the pool
        // instead.
        post([=, data = copy(pData, dwLen)](VodAVDocSinkDelegate& d) {
            if (d.onAudio) {
                d.onAudio(dwTimeStamp, data, dwLen, wLevel);
            }
        });
    }
    void OnVideo(unsigned dwTimeStamp, const unsigned char* pData, unsigned dwLen) override {
        post([=, data = m_frames->copy(pData, dwLen)](VodAVDocSinkDelegate& d) {
            if (d.onVideo) {
                d.onVideo(dwTimeStamp, data, dwLen);
            }
        });
    }
    void OnVideoParam(unsigned dwTimeStamp, unsigned dwHeight, unsigned dwWidth, bool bRealSize) override {
        post([=](VodAVDocSinkDelegate& d) {
            if (d.onVideoParam) {
                d.onVideoParam(dwTimeStamp, dwHeight, dwWidth, bRealSize);
            }
        });
    }
    // Only onPage answers this form; a delegate that sets only onPageStrAnimations drops it, as
    // the test's first OnPage shows.
    void OnPage(unsigned dwTimeStamp, const unsigned char* pPath, unsigned dwLen, unsigned dwPageW,
                unsigned dwPageH) override {
        post([=, data = copy(pPath, dwLen)](VodAVDocSinkDelegate& d) {
            if (d.onPage) {
                d.onPage(dwTimeStamp, data, dwLen, dwPageW, dwPageH);
            }
        });
    }
    void OnPage(unsigned dwTimeStamp, const unsigned char* pPath, unsigned dwLen, unsigned dwPageW,
                unsigned dwPageH, const std::string& strAnimations) override {
        post([=, data = copy(pPath, dwLen),
              animations = qvValidUTF8OrEmpty(strAnimations)](VodAVDocSinkDelegate& d) {
            if (d.onPageStrAnimations) {
                d.onPageStrAnimations(dwTimeStamp, data, dwLen, dwPageW, dwPageH, animations);
            }
        });
    }
    // dwStep is cast to int32_t, so a step above INT32_MAX would reach the delegate as a negative
    // number.
    void OnAnimation(unsigned dwStep) override {
        post([=](VodAVDocSinkDelegate& d) {
            if (d.vodGoToAnimationStep) {
                d.vodGoToAnimationStep(static_cast<int32_t>(dwStep));
            }
        });
    }
    void OnAnnotaion(unsigned, const char* pXml) override {
        std::string xml = qvValidUTF8OrEmpty(pXml);
        // The drawing parser stops at vertical tabs, which the recorder leaves
        // in some annotations.
        std::erase(xml, '\v');
        // Only '\v' is removed. For example, "\v<anno a=\"1\">\vx\t y\v</anno>\n" reaches the
        // delegate as "<anno a=\"1\">x\t y</anno>\n", with the tab and newline kept.
        post([xml = std::move(xml)](VodAVDocSinkDelegate& d) {
            if (d.vodDrawAnno) {
                d.vodDrawAnno(xml);
            }
        });
    }
    void OnChat(const char* pXml) override;
    void OnBroadCast(const char* pXml) override;
    void OnLayoutSet(unsigned dwTimeStamp, unsigned dwLayout) override {
        QVP_LOG("OnLayoutSet %d %d", static_cast<int>(dwTimeStamp), static_cast<int>(dwLayout));
        post([=](VodAVDocSinkDelegate& d) {
            if (d.onVodLayoutSet) {
                d.onVodLayoutSet(dwTimeStamp, static_cast<int32_t>(dwLayout));
            }
        });
    }
    void OnSeek(unsigned dwPosition) override {
        post([=](VodAVDocSinkDelegate& d) {
            if (d.onSeek) {
                d.onSeek(static_cast<int32_t>(dwPosition));
            }
        });
    }
    void OnBuffer(bool bBuffering) override {
        post([=](VodAVDocSinkDelegate& d) {
            if (d.OnBuffer) {
                d.OnBuffer(bBuffering);
            }
        });
    }
    void OnStop() override {
        post([](VodAVDocSinkDelegate& d) {
            if (d.onStop) {
                d.onStop();
            }
        });
    }
    void OnDocIndex(const CDocumentPageInfo* pIndex, int nDocNum) override {
        // The index is the reader's: converted here, before the hop.
        auto docs = VodConvert::docArray(pIndex, nDocNum);
        post([=, docs = std::move(docs)](VodAVDocSinkDelegate& d) {
            if (d.onDocIndex) {
                d.onDocIndex(docs, nDocNum);
            }
        });
    }
    // Answered synchronously on the calling thread while the core waits, not posted. It gives 0
    // when the delegate is gone or does not set the member, as the test with the reset delegate
    // expects.
    int OnGetAudioQueueLen() override {
        auto delegate = m_owner->delegate();
        return delegate && delegate->OnGetAudioQueueLen ? delegate->OnGetAudioQueueLen() : 0;
    }
    // The three strings are validated once and shared, so the block and the delegate pass a
    // pointer around instead of copying strings.
    void OnRecordInfo(CRecordInfo info) override {
        auto record = std::make_shared<QVRecordInfo>(QVRecordInfo{qvValidUTF8OrEmpty(info.m_strStartTime),
                                                                  qvValidUTF8OrEmpty(info.m_strDuration),
                                                                  qvValidUTF8OrEmpty(info.m_strStorage)});
        post([record](VodAVDocSinkDelegate& d) {
            if (d.onRecordInfo) {
                d.onRecordInfo(record);
            }
        });
    }
    // Not posted: the report leaves from the calling thread at once, and no delegate member is
    // involved.
    void OnReportDataTracking(const std::string& strUrl, const std::string& strJson) override {
        LogReportNet::reportWithUrl(qvValidUTF8OrEmpty(strUrl), qvValidUTF8OrEmpty(strJson));
    }
    void OnPagePngFile(const std::string& strPath) override {
        std::string path = qvValidUTF8OrEmpty(strPath);
        QVP_LOG("OnPagePngFile %s", path.c_str());
        post([path = std::move(path)](VodAVDocSinkDelegate& d) {
            if (d.OnPagePngFile) {
                d.OnPagePngFile(path);
            }
        });
    }

private:
    // Each block is given a copy of m_owner, so the owner outlives destroy() until the queued
    // blocks have run. Which delegate, if any, a block reaches is decided when it runs, not when
    // it is posted.
    template <typename Fn> void post(Fn fn) { qvPostToDelegate(m_owner, std::move(fn)); }

    std::shared_ptr<VodAVDocSink> m_owner;
    // One pool per adapter. Shared ownership lets frames handed out keep a weak link to it.
    std::shared_ptr<FramePool> m_frames = std::make_shared<FramePool>();
    // Made on the first chat; heartbeat thread only.
    std::unique_ptr<os::OperationQueue> m_chatQueue;
};

// Parsing runs on m_chatQueue, and results reach the delegate on that queue's thread, not main.
// The empty error handler means malformed XML yields neither chats nor a censor dictionary, so
// nothing is delivered, as with "<chat><ems>broken" in the test.
void IOfflinePlayerSinkIOS::OnChat(const char* pXml) {
    std::string xml = qvValidUTF8OrEmpty(pXml);
    QVP_LOG("%s", xml.c_str());
    if (!m_chatQueue) {
        m_chatQueue = std::make_unique<os::OperationQueue>("IOfflinePlayerSinkIOS.chat");
    }
    auto operation = std::make_shared<ChatXMLParseOperation>(std::move(xml));
    operation->errorHandler = [](const QVPXmlParseError&) {};
    // The operation owns its completion block, so a strong capture would make it own itself. The
    // weak pointer is locked only while the block runs.
    std::weak_ptr<ChatXMLParseOperation> weakOperation = operation;
    operation->setCompletionBlock([weakOperation, owner = m_owner] {
        auto operation = weakOperation.lock();
        auto delegate = owner->delegate();
        if (!operation || !delegate) {
            return;
        }
        // Chats win. The censor dictionary is delivered only when the chat array is null or empty,
        // which is how a <chatcensor> document reaches OnCensorship.
        if (operation->resultChatArray && !operation->resultChatArray->empty()) {
            if (delegate->OnChat) {
                delegate->OnChat(*operation->resultChatArray);
            }
        } else if (operation->censorDic.is_object() && !operation->censorDic.empty()) {
            if (delegate->OnCensorship) {
                delegate->OnCensorship(operation->censorDic);
            }
        }
    });
    m_chatQueue->addOperation(std::move(operation));
}

void IOfflinePlayerSinkIOS::OnBroadCast(const char* pXml) {
    // An empty result means no post at all. The test shows this for a lone empty <ems>, no
    // broadcast and text that is not XML, while two empty <ems> elements still post an empty
    // vector ("broadcast 0").
    auto messages = qvVodBroadcastMessages(qvValidUTF8OrEmpty(pXml));
    if (!messages) {
        return;
    }
    post([messages = std::move(*messages)](VodAVDocSinkDelegate& d) {
        if (d.onVodReceiveBroadcastMessage) {
            d.onVodReceiveBroadcastMessage(messages);
        }
    });
}

// The owner must exist before the adapter, which holds it. The pointer is cast to the base type
// before it is stored untyped, so psink()'s cast back to the base gives the right address.
std::shared_ptr<VodAVDocSink> VodAVDocSink::create() {
    std::shared_ptr<VodAVDocSink> owner(new VodAVDocSink());
    owner->m_psink = static_cast<IOfflinePlayerSink*>(new IOfflinePlayerSinkIOS(owner));
    return owner;
}

VodAVDocSink::~VodAVDocSink() {
    QVP_LOG("VodAVDocSink dealloc");
}

// A second call does nothing, because the first leaves m_psink null.
void VodAVDocSink::destroy() {
    if (!m_psink) {
        return;
    }
    QVP_LOG("destroy dealloc");
    // The adapter holds this owner: keep it alive past the delete.
    auto self = shared_from_this();
    // This reverses create's casts: from void* to the base type it was stored as, then to the
    // concrete type, so the adapter's own destructor runs. std::exchange nulls m_psink first, so
    // psink() returns null from here on.
    delete static_cast<IOfflinePlayerSinkIOS*>(
        static_cast<IOfflinePlayerSink*>(std::exchange(m_psink, nullptr)));
}

// Returns null once the delegate's last shared owner has let it go. Blocks that run after that
// drop their message.
std::shared_ptr<VodAVDocSinkDelegate> VodAVDocSink::delegate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delegate.lock();
}

void VodAVDocSink::setDelegate(std::weak_ptr<VodAVDocSinkDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delegate = std::move(delegate);
}

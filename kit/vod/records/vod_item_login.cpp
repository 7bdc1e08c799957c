/*
 * Runs one recorded-session login. A factory builds a vodItem from the parameters and starts the
 * login; checkVodDomainEx posts its URL, and handleAnswer copies the JSON answer into the item,
 * the user defaults and sc. When vodTimeFlag is set, requireMoreByXml then fetches the record XML
 * and adds its conf attributes; otherwise the values complete at once. Every path ends in
 * complete, whose flag lets the block run at most once, and each request callback holds a
 * shared_ptr so the object lives until its answer arrives.
 */
#include "kit/vod/records/vod_item_login.h"

#include <chrono>
#include <cstdlib>

#include "kit/common/qv_dictionary.h"
#include "kit/common/qv_param_keys.h"
#include "kit/common/records/qv_request.h"
#include "kit/common/text/qv_secret_redaction.h"
#include "kit/vod/downloads/vod_https.h"
#include "kit/vod/player/xml_pharse.h"
#include "kit/vod/records/vod_globale_config.h"
#include "os/log.h"
#include "os/user_defaults.h"

namespace {

// Reads leading decimal digits in base 10. Absent text, or text that does not start with a number,
// gives 0: "88" gives 88 and "x1" gives 0.
int64_t loginNumber64(const QVLoginText& text) {
    return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

// A text value of the answer; a number gives its decimal text; absent otherwise.
QVLoginText loginText(const nlohmann::json& answer, const char* key) {
    QVLoginText out;
    QVTakeValue(answer, key, out);
    return out;
}

} // namespace

// The three factories differ only in how they call vodItem::init and what they set after it. Each
// stores the block before login(), so a completion can find it. The object must already be owned
// by the shared_ptr, because checkVodDomainEx calls shared_from_this.
std::shared_ptr<VodItem> VodItem::initVod(const QVLoginText& domain, const QVLoginText& number,
                                          const QVLoginText& loginName, const QVLoginText& vodPassword,
                                          const QVLoginText& loginPassword, const QVLoginText& serType,
                                          Block block, bool oldVersion, const QVLoginText& kToken,
                                          int64_t customUserID, int32_t downFlag) {
    std::shared_ptr<VodItem> login(new VodItem());
    login->item = vodItem::init(domain, number, loginName, vodPassword, loginPassword, serType, oldVersion,
                                kToken, customUserID, downFlag);
    login->mBlock = std::move(block);
    login->login();
    return login;
}

std::shared_ptr<VodItem> VodItem::initVod(const QVLoginText& domain, const QVLoginText& number,
                                          const QVLoginText& loginName, const QVLoginText& vodPassword,
                                          const QVLoginText& loginPassword, const QVLoginText& serType,
                                          const QVLoginText& vodid, Block block, bool oldVersion,
                                          const QVLoginText& kToken, int64_t customUserID, int32_t downFlag) {
    std::shared_ptr<VodItem> login(new VodItem());
    login->item = vodItem::init(domain, number, loginName, vodPassword, loginPassword, serType, oldVersion,
                                kToken, customUserID, downFlag);
    // The recording id replaces whatever init set, and it is set before login() builds the URL.
    login->item->vodId = vodid;
    login->mBlock = std::move(block);
    login->login();
    return login;
}

std::shared_ptr<VodItem> VodItem::initVod(const QVLoginText& domain, const QVLoginText& number,
                                          const QVLoginText& loginName, const QVLoginText& nickName,
                                          const QVLoginText& vodPassword, const QVLoginText& loginPassword,
                                          const QVLoginText& serType, bool isBox, Block block,
                                          bool oldVersion, const QVLoginText& kToken, int64_t customUserID,
                                          int32_t downFlag, const QVLoginText& vodid) {
    std::shared_ptr<VodItem> login(new VodItem());
    login->item = vodItem::init(domain, number, loginName, nickName, vodPassword, loginPassword, serType,
                                oldVersion, kToken, customUserID, downFlag);
    login->item->vodId = vodid;
    login->isBox = isBox;
    login->mBlock = std::move(block);
    login->login();
    return login;
}

void VodItem::login() {
    checkVodDomainEx();
}

void VodItem::checkVodDomainEx() {
    const std::string url = item->GetStringOfVodLoginEx();
    auto self = shared_from_this(); // held by the request's blocks until it answers
    // Both outcomes end in a completion: any transport failure maps to 14, the same code
    // handleAnswer gives an answer that is not an object.
    QVRequest::classHTTPMethod(
        "POST", url, std::nullopt, {}, [self](const nlohmann::json& answer) { self->handleAnswer(answer); },
        [self](const std::optional<os::URLError>&) { self->showErrorMsg(14); });
}

void VodItem::handleAnswer(const nlohmann::json& answer) {
    if (!answer.is_object()) {
        showErrorMsg(14);
        return;
    }
    // The answer is passed through QVRedactJsonSecrets before it is logged.
    os::log("%s", QVRedactJsonSecrets(answer).dump().c_str());
    int32_t result = 0;
    // If "result" is missing or cannot be taken, it stays 0, which is not 1, so the login fails
    // with code 0.
    QVTakeValue(answer, "result", result);
    if (result != 1) {
        showErrorMsg(result);
        return;
    }
    vodItem& v = *item;
    // vodId is replaced only when the answer carries it, so the id from the request survives an
    // answer without one. The fields below are overwritten and become absent when their keys are
    // missing.
    if (answer.contains("vodId")) {
        v.vodId = loginText(answer, "vodId");
    }
    v.userId = loginText(answer, "userId");
    v.tid = loginText(answer, "tid");
    v.siteId = loginText(answer, "siteId");
    v.subject = loginText(answer, "vodSubject");
    const std::string connect = loginText(answer, "connectSvr").value_or("");
    v.albServer = connect.rfind("http", 0) == 0 ? connect : "http://" + connect;
    const QVLoginText xmlUrl = loginText(answer, "xmlUrl");
    if (xmlUrl) {
        const size_t slash = xmlUrl->rfind('/');
        const std::string last = slash == std::string::npos ? *xmlUrl : xmlUrl->substr(slash + 1);
        const size_t cut = xmlUrl->find("/" + last);
        v.httpUrl = cut == std::string::npos ? *xmlUrl : xmlUrl->substr(0, cut);
    } else {
        v.httpUrl.reset();
    }
    // confId is the answer's vodId, absent when the answer has none; v.vodId above keeps the
    // request's id in that case.
    v.confId = loginText(answer, "vodId");
    // loopFlag is reset before the take, so an answer without "loop" gives 0 rather than an
    // earlier value.
    v.loopFlag = 0;
    QVTakeValue(answer, "loop", v.loopFlag);
    // An explicit "sc" wins, for example 7. Otherwise the service type decides: "training" gives
    // 1, and any other word or an absent type gives 0.
    if (answer.contains("sc")) {
        sc = 0;
        QVTakeValue(answer, "sc", sc);
    } else {
        sc = v.serverType.value_or("") == "training" ? 1 : 0;
    }
    // streamurl keeps the full XML URL, file name included, and values() reports it as streamURL.
    v.streamurl = xmlUrl;

    os::UserDefaults& defaults = os::UserDefaults::standard();
    // Only present values are written; an absent one leaves that key's earlier default in place.
    // The nickname comes from the item, not from the answer.
    const std::pair<const QVLoginText*, const char*> entries[] = {{&v.nickName, QVParamUsername},
                                                                  {&v.vodId, QVParamWebcastID},
                                                                  {&v.subject, QVParamSubject},
                                                                  {&v.userId, QVParamUserID},
                                                                  {&v.siteId, QVParamSiteID}};
    for (const auto& [text, key] : entries) {
        if (*text) {
            defaults.setString(**text, key);
        }
    }
    // With vodTimeFlag set, the completion waits for the XML fetch; a missing xmlUrl is passed on
    // as an empty string.
    if (VodGlobaleConfig::sharedInstance().vodTimeFlag) {
        requireMoreByXml(xmlUrl.value_or(""));
        return;
    }
    complete(values());
}

void VodItem::requireMoreByXml(const std::string& url) {
    // Set again here because requireMoreByXml is public and can be called without handleAnswer
    // having run.
    item->streamurl = url;
    os::log("~~~requireMoreByXml, begin ,time: %f",
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    // Each fetch gets a fresh session, and the record time-out applies to both session and
    // request. The task's block captures the session and invalidates it once the answer arrives.
    auto session = os::URLSession::create(qvVodSessionConfiguration(recordTimeout));
    os::URLRequest request;
    request.url = url;
    request.timeoutInterval = recordTimeout;
    auto self = shared_from_this();
    auto task = session->dataTask(std::move(request), [self, session](std::vector<uint8_t> data,
                                                                      std::optional<os::URLResponse>,
                                                                      std::optional<os::URLError> error) {
        session->finishTasksAndInvalidate();
        // values() is read when the fetch answers, so the result starts from the item's state at
        // that moment, with storage and times absent.
        VodItemLoginResult result = self->values();
        // A failed fetch still completes with result 1: the login succeeded, and only the XML
        // values stay absent.
        if (error) {
            self->complete(result);
            return;
        }
        // A body that is not XML leaves the times absent: the login itself
        // succeeded, and the completion still runs exactly once.
        XmlPharse parse;
        parse.pharseXml(std::string(data.begin(), data.end()), [&](std::shared_ptr<XMLElement> root) {
            os::log("access xml data : %s", root ? root->name.c_str() : "(null)");
            // Only a root named "conf" contributes; any attribute it lacks stays absent.
            if (root && root->name == "conf") {
                auto attribute = [&](const char* name) -> QVLoginText {
                    auto it = root->attributes.find(name);
                    return it == root->attributes.end() ? QVLoginText() : QVLoginText(it->second);
                };
                result.storage = attribute("storage");
                result.startTime = attribute("starttime");
                result.endTime = attribute("endtime");
            }
        });
        self->complete(result);
    });
    task->resume();
}

// Builds a success result from the current item, so result is 1 here. siteId and userId go through
// loginNumber64, so non-numeric text becomes 0. Storage and the times are left for
// requireMoreByXml to fill.
VodItemLoginResult VodItem::values() const {
    VodItemLoginResult r;
    r.result = 1;
    r.streamURL = item->streamurl;
    r.vodId = item->vodId;
    r.subject = item->subject;
    r.siteId = loginNumber64(item->siteId);
    r.userId = loginNumber64(item->userId);
    r.loginName = item->loginName;
    r.albServer = item->albServer;
    r.tid = item->tid;
    r.sc = sc;
    r.hostId = item->hostId;
    r.cdnList = item->cdnList;
    r.loopFlag = item->loopFlag;
    return r;
}

// Every other field keeps its default, so on failure only result carries meaning.
void VodItem::showErrorMsg(int32_t code) {
    VodItemLoginResult r;
    r.result = code;
    complete(r);
}

void VodItem::complete(const VodItemLoginResult& result) {
    // Once set, the flag turns later calls into no-ops, so the block runs at most once. A missing
    // block still marks the login as completed.
    if (m_completed) {
        return;
    }
    m_completed = true;
    if (mBlock) {
        mBlock(result);
    }
}

// A JSON null gives absent; any other value, even an empty object, gives its dump indented by two
// spaces.
std::optional<std::string> VodItem::dictionaryToJson(const nlohmann::json& dictionary) {
    if (dictionary.is_null()) {
        return std::nullopt;
    }
    return dictionary.dump(2);
}

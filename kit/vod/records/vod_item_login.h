// VodItem: one self-contained recorded-session login. Made with the
// parameters and a completion, it posts the login URL (every parameter in
// the query, empty body), reads the JSON answer, writes the main values to
// the user defaults, optionally fetches the record XML for its storage size
// and times, and calls the completion exactly once, on the main thread.
// Main thread; the request keeps the object alive until it has answered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/vod/records/vod_item_params.h"

// The sixteen values of a login, in the order the completion lists them; on
// failure only result is meaningful.
struct VodItemLoginResult {
    int32_t result = 0; // 1 success; 14 transport or non-JSON; else the answer's "result"
    QVLoginText streamURL;
    QVLoginText vodId;
    QVLoginText subject;
    int64_t siteId = 0;
    int64_t userId = 0;
    QVLoginText loginName;
    QVLoginText albServer;
    QVLoginText tid;
    QVLoginText storage; // from the record XML; absent without its fetch
    QVLoginText startTime;
    QVLoginText endTime;
    int64_t sc = 0;
    int64_t hostId = 0;
    QVLoginText cdnList;
    int32_t loopFlag = 0;
};

class VodItem : public std::enable_shared_from_this<VodItem> {
public:
    using Block = std::function<void(const VodItemLoginResult& result)>;

    // Nickname = login name; starts the login.
    static std::shared_ptr<VodItem> initVod(const QVLoginText& domain, const QVLoginText& number,
                                            const QVLoginText& loginName, const QVLoginText& vodPassword,
                                            const QVLoginText& loginPassword, const QVLoginText& serType,
                                            Block block, bool oldVersion, const QVLoginText& kToken,
                                            int64_t customUserID, int32_t downFlag);
    // The same with a recording id.
    static std::shared_ptr<VodItem> initVod(const QVLoginText& domain, const QVLoginText& number,
                                            const QVLoginText& loginName, const QVLoginText& vodPassword,
                                            const QVLoginText& loginPassword, const QVLoginText& serType,
                                            const QVLoginText& vodid, Block block, bool oldVersion,
                                            const QVLoginText& kToken, int64_t customUserID,
                                            int32_t downFlag);
    // Its own nickname, the box flag and a recording id.
    static std::shared_ptr<VodItem> initVod(const QVLoginText& domain, const QVLoginText& number,
                                            const QVLoginText& loginName, const QVLoginText& nickName,
                                            const QVLoginText& vodPassword, const QVLoginText& loginPassword,
                                            const QVLoginText& serType, bool isBox, Block block,
                                            bool oldVersion, const QVLoginText& kToken, int64_t customUserID,
                                            int32_t downFlag, const QVLoginText& vodid);

    void login();
    void checkVodDomainEx();
    // Fetches the record XML and completes with its "conf" times.
    void requireMoreByXml(const std::string& url);
    // Completes with the code alone.
    void showErrorMsg(int32_t code);
    static std::optional<std::string> dictionaryToJson(const nlohmann::json& dictionary);

    int64_t sc = 0;
    bool isBox = false;
    std::shared_ptr<vodItem> item; // the vodItem of this login
    Block mBlock;

    // The record XML's time-out (30 s); tests shorten it.
    double recordTimeout = 30;

private:
    VodItem() = default;
    VodItemLoginResult values() const;
    void handleAnswer(const nlohmann::json& answer);
    void complete(const VodItemLoginResult& result);

    bool m_completed = false;
};

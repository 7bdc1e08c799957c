// Fetches a live session's login parameters from the site web API outside the
// join road: looks the room number up or logs in with the webcast id, parses
// the answer, stores plain user-defaults keys ("userId", "userName", ...) and
// hands the answer to completionHandler or a code to errorHander.
//
// Transport: with QVPLiveGlobalConfig's httpAPIEnabled the room-number lookup
// and the webcast-id login are sent over http and awaited on a private worker
// queue; otherwise over https on an asynchronous session. The connect-info
// login is always asynchronous. Certificates are always verified, with the
// bundled CA beside the system's anchors.
//
// Threads: call from the main thread; both callbacks run on it. Held through
// std::shared_ptr (create()); a request in flight keeps it alive.
//
// Codes given to errorHander: 1 transport failure or an answer that is not
// UTF-8; 2 the lookup failed (no usable answer, a "result" other than 1, or
// neither a webcast id nor a room number to log in with); 10 the session
// admits no mobile clients; site "result" 5, 2, 3, 4, 6, 10 give 4, 6, 3, 5,
// 11, 9; any other refusal 8.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kit/common/records/qv_connect_info.h"
#include "os/dispatch_queue.h"
#include "os/url_session.h"

class QVPBroadcastInitHelper : public std::enable_shared_from_this<QVPBroadcastInitHelper> {
public:
    static std::shared_ptr<QVPBroadcastInitHelper> create(std::shared_ptr<QVConnectInfo> joinParam);
    QVPBroadcastInitHelper(const QVPBroadcastInitHelper&) = delete;
    QVPBroadcastInitHelper& operator=(const QVPBroadcastInitHelper&) = delete;

    std::function<void(const nlohmann::json& answer)> completionHandler;
    std::function<void(int code)> errorHander;
    // "webcast" for service type 0, "training" for 1, none otherwise.
    std::optional<std::string> service;
    std::shared_ptr<QVConnectInfo> joinParam;

    // false (and nothing sent) when the record has no domain; else starts the
    // connect-info login.
    bool startFetching();
    void fetchBroadcastInitParamWithConnectInfo(const std::shared_ptr<QVConnectInfo>& info);
    void fetchBroadcastInitParamWithRoomNumber(const std::string& roomNumber);
    void fetchBroadcastInitParamWithWebcastID(const std::string& webcastID);

    // The code of a refused login's "result".
    static int loginErrorCode(int result);
    // The answer text as JSON: parsed as received, or, when that fails, once
    // more with raw carriage returns, line feeds, tabs and vertical tabs
    // removed. Backslash escapes are never touched. Null when neither parses,
    // and (logged) when the text to be parsed, received or cleaned, nests
    // deeper than kQVMaxJsonDepth.
    static nlohmann::json parseAnswer(const std::string& text);

private:
    using Handler =
        std::function<void(const std::vector<uint8_t>& body, const std::optional<os::URLError>& error)>;

    explicit QVPBroadcastInitHelper(std::shared_ptr<QVConnectInfo> joinParam);
    // Posts the form; the handler runs on the main queue.
    void send(const std::string& url, const std::string& form, const os::HTTPHeaders& headers,
              bool synchronous, Handler handler);
    void loginSucceeded(nlohmann::json answer, bool connectInfo);
    void fail(int code);
    int roleNumber() const { return service == std::string("training") ? 7 : 8; }

    std::shared_ptr<os::DispatchQueue> m_worker; // the synchronous path's waits
};

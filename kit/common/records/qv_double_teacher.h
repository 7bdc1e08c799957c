// Double-teacher class records: a master class relayed to sub-classes that may
// be split into groups. Built from the login answer; plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct QVDTGroupInfo {
    std::optional<std::string> clazzName;
    std::optional<std::string> groupCode;
    std::optional<std::string> groupName;
    std::optional<std::string> roomId;
    int64_t siteId = 0;
    static QVDTGroupInfo initWithDictionary(const nlohmann::json& dict);
};

struct QVDTJoinParams {
    std::shared_ptr<QVDTGroupInfo> dtGroupInfo;
    std::optional<std::string> subClassId;
    std::string masterRoomId;
    std::string masterSubject;
    std::string groupCode;
    bool isGroups = false;
    int64_t dtStatus = 0;
    int64_t scene = 0;
    // Scenes 5 and 6 are double-teacher classes.
    bool isDoubleTeacher() const { return scene == 5 || scene == 6; }
};

struct QVDTSubClass {
    std::optional<std::string> code;
    bool completed = false;
    bool deleted = false;
    std::optional<std::string> descriptionAsHtml;
    std::optional<std::string> descriptionAsMobileHtml;
    std::optional<std::string> quorvaneVs;
    bool groupEnabled = false;
    std::optional<std::string> roomId;
    bool invalid = false;
    bool loginRequired = false;
    bool notStarted = false;
    bool opened = false;
    bool phoningEnabled = false;
    bool published = false;
    bool realtime = false;
    int64_t runStatus = 0;
    int64_t scene = 0;
    std::optional<std::string> scheduleInfoAsHtml;
    std::optional<std::string> scheduleInfoAsMobileHtml;
    bool shareUrl = false;
    std::optional<std::string> speakerInfoAsHtml;
    std::optional<std::string> speakerInfoAsMobileHtml;
    bool started = false;
    int64_t status = 0;
    std::optional<std::string> subject;
    bool switchClient = false;
    int64_t webOnly = 0;
    // Builds by key, then takes roomId from the entry "id" (absent without one).
    static QVDTSubClass initWithDictionary(const nlohmann::json& dict);
};

struct QVCountDownCmd {
    int64_t status = 0;
    int64_t userId = 0;
    int32_t time = 0;
};

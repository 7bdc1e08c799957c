// Diagnosis report records, written as the JSON object of the diagnosis info
// file: each record becomes an object keyed by its field names; absent fields
// and sub-records get no entry.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct QVPHardWare {
    std::optional<std::string> device, cpu, mem;
    nlohmann::json toDictionary() const;
};

struct QVPOs {
    std::optional<std::string> type, version, apilevel;
    nlohmann::json toDictionary() const;
};

struct QVPApp {
    std::optional<std::string> name, version;
    nlohmann::json toDictionary() const;
};

struct QVPConf {
    std::optional<std::string> id, name, siteid, sitename;
    nlohmann::json toDictionary() const;
};

struct QVPUser {
    std::optional<std::string> id, name, role;
    nlohmann::json toDictionary() const;
};

struct QVReport {
    std::optional<std::string> timeStr;
    std::shared_ptr<QVPHardWare> hardWare;
    std::shared_ptr<QVPOs> os;
    std::shared_ptr<QVPApp> app;
    std::shared_ptr<QVPConf> conf;
    std::shared_ptr<QVPUser> user;
    nlohmann::json toDictionary() const;
};

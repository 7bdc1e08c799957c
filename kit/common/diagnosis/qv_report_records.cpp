/*
 * Turns the diagnosis records into JSON objects. Each toDictionary starts from an empty object and
 * adds one entry per field through QV_PUT, and QVReport nests the object of each sub-record that
 * is set under that sub-record's own name.
 */
#include "kit/common/diagnosis/qv_report_records.h"

#include "kit/common/qv_dictionary.h"

// #field turns the member name into the key, so renaming a member changes the JSON key too.
#define QV_PUT(field) QVPutValue(d, #field, field)

nlohmann::json QVPHardWare::toDictionary() const {
    nlohmann::json d = nlohmann::json::object();
    QV_PUT(device);
    QV_PUT(cpu);
    QV_PUT(mem);
    return d;
}

nlohmann::json QVPOs::toDictionary() const {
    nlohmann::json d = nlohmann::json::object();
    QV_PUT(type);
    QV_PUT(version);
    QV_PUT(apilevel);
    return d;
}

nlohmann::json QVPApp::toDictionary() const {
    nlohmann::json d = nlohmann::json::object();
    QV_PUT(name);
    QV_PUT(version);
    return d;
}

nlohmann::json QVPConf::toDictionary() const {
    nlohmann::json d = nlohmann::json::object();
    QV_PUT(id);
    QV_PUT(name);
    QV_PUT(siteid);
    QV_PUT(sitename);
    return d;
}

nlohmann::json QVPUser::toDictionary() const {
    nlohmann::json d = nlohmann::json::object();
    QV_PUT(id);
    QV_PUT(name);
    QV_PUT(role);
    return d;
}

nlohmann::json QVReport::toDictionary() const {
    nlohmann::json d = nlohmann::json::object();
    QV_PUT(timeStr);
// A null sub-record pointer adds no key; the macro is undefined right after use so it stays local
// to this function.
#define QV_PUT_RECORD(field)                                                                                 \
    if (field) {                                                                                             \
        d[#field] = field->toDictionary();                                                                   \
    }
    QV_PUT_RECORD(hardWare);
    QV_PUT_RECORD(os);
    QV_PUT_RECORD(app);
    QV_PUT_RECORD(conf);
    QV_PUT_RECORD(user);
#undef QV_PUT_RECORD
    return d;
}

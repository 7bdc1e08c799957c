/*
 * Builds double-teacher group and sub-class records from dictionaries, taking each field from the
 * key of the same name. The one exception is the sub-class room id, which comes from id.
 */
#include "kit/common/records/qv_double_teacher.h"

#include "kit/common/qv_dictionary.h"

QVDTGroupInfo QVDTGroupInfo::initWithDictionary(const nlohmann::json& dict) {
    QVDTGroupInfo g;
    QVTakeValue(dict, "clazzName", g.clazzName);
    QVTakeValue(dict, "groupCode", g.groupCode);
    QVTakeValue(dict, "groupName", g.groupName);
    // Groups, unlike sub-classes, take roomId from the roomId key.
    QVTakeValue(dict, "roomId", g.roomId);
    QVTakeValue(dict, "siteId", g.siteId);
    return g;
}

QVDTSubClass QVDTSubClass::initWithDictionary(const nlohmann::json& dict) {
    QVDTSubClass s;
// The macro's #field turns each field name into its key text, so every field and its key must
// share one spelling.
#define QV_TAKE(field) QVTakeValue(dict, #field, s.field)
    QV_TAKE(code);
    QV_TAKE(completed);
    QV_TAKE(deleted);
    QV_TAKE(descriptionAsHtml);
    QV_TAKE(descriptionAsMobileHtml);
    QV_TAKE(quorvaneVs);
    QV_TAKE(groupEnabled);
    QV_TAKE(invalid);
    QV_TAKE(loginRequired);
    QV_TAKE(notStarted);
    QV_TAKE(opened);
    QV_TAKE(phoningEnabled);
    QV_TAKE(published);
    QV_TAKE(realtime);
    QV_TAKE(runStatus);
    QV_TAKE(scene);
    QV_TAKE(scheduleInfoAsHtml);
    QV_TAKE(scheduleInfoAsMobileHtml);
    QV_TAKE(shareUrl);
    QV_TAKE(speakerInfoAsHtml);
    QV_TAKE(speakerInfoAsMobileHtml);
    QV_TAKE(started);
    QV_TAKE(status);
    QV_TAKE(subject);
    QV_TAKE(switchClient);
    QV_TAKE(webOnly);
#undef QV_TAKE
    // roomId comes from "id" only: set to what "id" holds, absent without it.
    s.roomId.reset();
    QVTakeValue(dict, "id", s.roomId);
    return s;
}

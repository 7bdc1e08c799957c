/*
 * Implements downItem::requestMoreInfo. A one-off URL session fetches strURL, and XmlPharse parses
 * the body. The root element's storage, starttime and endtime attributes then overwrite the item's
 * fields, and the item is written back with VodDataBase::updataVodItem. The callback holds the
 * item and the session, so both outlive the call that started the request.
 */
#include "kit/vod/downloads/down_item.h"

#include "kit/vod/downloads/vod_data_base.h"
#include "kit/vod/player/xml_pharse.h"
#include "os/log.h"
#include "os/url_session.h"

namespace {
QVVodText rootAttribute(const XMLElement& root, const char* name) {
    auto it = root.attributes.find(name);
    // A missing attribute yields no value, so the matching field becomes absent rather than empty.
    return it == root.attributes.end() ? QVVodText() : QVVodText(it->second);
}
} // namespace

void downItem::requestMoreInfo(MoreInfoCompletion completion) {
    os::log("voditem requestMoreInfo url: %s", strURL.value_or("(null)").c_str());
    os::URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = 5;
    auto session = os::URLSession::create(configuration);
    os::URLRequest request;
    // An absent strURL is requested as an empty URL.
    request.url = strURL.value_or("");
    request.timeoutInterval = 5;
    // The item and the session stay alive until the request has ended.
    auto self = shared_from_this();
    auto task = session->dataTask(request, [self, session, completion](std::vector<uint8_t> data,
                                                                       std::optional<os::URLResponse>,
                                                                       std::optional<os::URLError> error) {
        // The session was made for this one request; it is finished here, in the handler that
        // holds the last capture of it.
        session->finishTasksAndInvalidate();
        const QVVodText empty = std::string();
        if (error) {
            if (completion) {
                completion(false, empty, empty, empty);
            }
            return;
        }
        XmlPharse parse;
        // The by-reference capture relies on the parse callback running before pharseXml returns,
        // as XmlPharseTest checks with its call count.
        parse.pharseXml(std::string(data.begin(), data.end()), [&](std::shared_ptr<XMLElement> root) {
            if (!root) {
                // Not a record XML: reported as a failed fetch, the item untouched.
                if (completion) {
                    completion(false, empty, empty, empty);
                }
                return;
            }
            self->fileSize = rootAttribute(*root, "storage");
            self->starttime = rootAttribute(*root, "starttime");
            self->endtime = rootAttribute(*root, "endtime");
            // A failed store update is only logged; the completion still reports success with the
            // new values.
            if (!VodDataBase::shareMyDdataBase().updataVodItem(*self)) {
                os::log("voditem requestMoreInfo update to local database failed");
            }
            if (completion) {
                completion(true, self->fileSize, self->starttime, self->endtime);
            }
        });
    });
    task->resume();
}

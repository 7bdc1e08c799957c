// QVVodObject: plays one recorded session per object, several objects side
// by side. Each object looks its session up on the site web API by itself
// (no item cache, record store or download queue) and owns at most one
// multi-instance VodPlayer (private bridge, own audio unit), which it
// destroys on request or when it goes. hardwareAccelerate, isHttps and
// setAutoRequestMore write the process-wide VodGlobaleConfig.
// Main thread; the web access completion arrives there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kit/common/records/qv_web_access.h"
#include "kit/vod/downloads/down_item.h"
#include "kit/vod/downloads/qv_vod_manager.h"
#include "kit/vod/player/vod_player.h"

class QVVodObject : public std::enable_shared_from_this<QVVodObject> {
public:
    using Completion = std::function<void(const std::shared_ptr<downItem>& item, unsigned long code)>;

    static std::shared_ptr<QVVodObject> init();
    // Destroys the player.
    ~QVVodObject();
    QVVodObject(const QVVodObject&) = delete;
    QVVodObject& operator=(const QVVodObject&) = delete;

    bool isFlv() const { return m_isFlv; }
    void setIsFlv(bool flv);
    bool isHttps() const { return m_isHttps; }
    // YES: https for the lookup and for the client API (httpMode NO).
    void setIsHttps(bool https);
    bool hardwareAccelerate() const { return m_hardwareAccelerate; }
    void setHardwareAccelerate(bool on);
    bool isAutoRequestMore() const { return m_isAutoRequestMore; }
    // Also writes vodTimeFlag; setIsAutoRequestMore stores only.
    void setAutoRequestMore(bool more);
    void setIsAutoRequestMore(bool more) { m_isAutoRequestMore = more; }
    // Below 1 gives the player 10.
    int32_t cacheNum_Max = 10;
    uint64_t sessionCategoryOption() const { return m_sessionCategoryOption; }
    // Reaches the player (which adds 4) now or when it is made.
    void setSessionCategoryOption(uint64_t option);
    const std::shared_ptr<VodPlayer>& player() const { return m_player; }
    std::weak_ptr<QVVodManagerDelegate> delegate; // stored only
    const std::shared_ptr<QVWebAccess>& webaccess() const { return m_webaccess; }

    // The lookup (download NO): the item and 1, or null and the code (2
    // when this object went before the answer came).
    void request(const std::shared_ptr<QVConnectInfo>& param, Completion completion);
    // Makes the player when needed, gives it the delegate, and opens the
    // item online (paused after its first frame until resume). A null item
    // only prepares the player.
    void createVodPlayerWithDownItem(const std::shared_ptr<downItem>& item,
                                     std::weak_ptr<VodPlayDelegate> vodPlayDelegate);
    void destroyVodPlayer();

    // "<documents>/onLine/" (not created here).
    static std::string getVodOnlineFilesPath();
    // Playback with options 13, mode Default, active; the activation result.
    static bool vodSetDefaultAudioSessionCategory();

private:
    QVVodObject() = default;

    bool m_isFlv = false;
    bool m_isHttps = false;
    bool m_hardwareAccelerate = false;
    bool m_isAutoRequestMore = false;
    uint64_t m_sessionCategoryOption = 0;
    std::shared_ptr<VodPlayer> m_player;
    std::shared_ptr<QVWebAccess> m_webaccess;
};

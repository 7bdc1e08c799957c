/*
 * Bridges the slide engine's sink interface to the document view layer. The engine reports to a
 * QVSwfPlayerSink, which forwards through a weak pointer to the QVSwfPlayer that made it. The
 * player turns the engine's timer requests into a repeating main-run-loop timer whose ticks call
 * back into the engine, and passes redraw and open-complete notices on to its delegate. Each
 * public method that uses the engine checks that it exists first, so after releaseSwfRender they
 * do nothing or return -1.
 */
#include "kit/docview/qv_swf_player.h"

#include "os/log.h"

// Holds the receiver only weakly, so the sink never keeps the player alive.
QVSwfPlayerSink::QVSwfPlayerSink(std::weak_ptr<QVDocSwfDelegate> receiver) : m_receiver(std::move(receiver)) {
    os::log("[QVDocView QVSwfPlayerSink new %p]", static_cast<void*>(this));
}

QVSwfPlayerSink::~QVSwfPlayerSink() {
    os::log("[QVDocView ~QVSwfPlayerSink %p]", static_cast<void*>(this));
    m_receiver.reset();
}

// Each slot locks the receiver only for the length of the call; if the receiver is gone, the
// engine's call is dropped.
void QVSwfPlayerSink::OnBeginDraw(SwfPlayerBase* player) {
    if (auto r = m_receiver.lock())
        r->OnBeginDraw(player);
}

void QVSwfPlayerSink::OnEndDraw(SwfPlayerBase* player) {
    if (auto r = m_receiver.lock())
        r->OnEndDraw(player);
}

void QVSwfPlayerSink::OnSetTimer(SwfPlayerBase* player) {
    if (auto r = m_receiver.lock())
        r->OnSetTimer(player);
}

void QVSwfPlayerSink::OnKillTimer(SwfPlayerBase* player) {
    if (auto r = m_receiver.lock())
        r->OnKillTimer(player);
}

void QVSwfPlayerSink::NeedDraw(SwfPlayerBase* player) {
    if (auto r = m_receiver.lock())
        r->NeedDraw(player);
}

void QVSwfPlayerSink::OnOpenComplete(SwfPlayerBase* player, int id) {
    if (auto r = m_receiver.lock())
        r->OnOpenComplete(player, id);
}

std::shared_ptr<QVSwfPlayer> QVSwfPlayer::sharedSwfPlayer() {
    // Never freed: the engine outlives every view and the GL it drew with.
    static std::shared_ptr<QVSwfPlayer>* const instance = new std::shared_ptr<QVSwfPlayer>(create());
    // The function-local static is initialized once, even with concurrent first calls, and every
    // caller then shares that one player.
    return *instance;
}

std::shared_ptr<QVSwfPlayer> QVSwfPlayer::create() {
    // Built with new because the constructor is protected, which make_shared cannot reach.
    std::shared_ptr<QVSwfPlayer> player(new QVSwfPlayer());
    // init runs only once a shared_ptr owns the player, because weak_from_this is empty before
    // that. The sink would otherwise get a receiver that never locks, and every engine notice
    // would be lost.
    player->init();
    return player;
}

void QVSwfPlayer::init() {
    // Each part is made only if it is missing, so a second init keeps the existing engine and
    // sink.
    if (!m_qvSwfPlayer)
        m_qvSwfPlayer = CreateSwfPlayer();
    if (!m_qvSwfPlayerSink)
        m_qvSwfPlayerSink = new QVSwfPlayerSink(weak_from_this());
    m_qvSwfPlayer->SetSink(m_qvSwfPlayerSink);
    // The background starts white; setBackgroundColor changes it later.
    m_qvSwfPlayer->SetBkColor(255, 255, 255);
    os::log("%s _swfPlayer:%p _swfPlayerSink:%p", "QVSwfPlayer::init", static_cast<void*>(m_qvSwfPlayer),
            static_cast<void*>(m_qvSwfPlayerSink));
}

QVSwfPlayer::~QVSwfPlayer() {
    // The timer is invalidated first, so no tick reaches a player being destroyed. The engine is
    // then destroyed while the sink it was given still exists.
    if (m_timer)
        m_timer->invalidate();
    if (m_qvSwfPlayer)
        DestorySwfPlayer(m_qvSwfPlayer);
    delete m_qvSwfPlayerSink;
}

void QVSwfPlayer::setLimitTextureCount(uint64_t limitTextureCount) {
    os::log("%s limitTextureCount:%zu", "QVSwfPlayer::setLimitTextureCount",
            static_cast<size_t>(limitTextureCount));
    if (m_qvSwfPlayer)
        m_qvSwfPlayer->SetLimitTextureCount(static_cast<int>(static_cast<uint32_t>(limitTextureCount)));
}

void QVSwfPlayer::setBackgroundColor(int32_t red, int32_t green, int32_t blue) {
    os::log("%s red:%d green:%d blue:%d", "QVSwfPlayer::setBackgroundColor", red, green, blue);
    if (m_qvSwfPlayer)
        m_qvSwfPlayer->SetBkColor(red, green, blue);
}

void QVSwfPlayer::openFileWithPath(const std::string& filePath, const std::string& aniCfg,
                                   const OpenBlock& block) {
    os::log("%s openFileWithPath filePath : %s aniCfg :%s", "QVSwfPlayer::openFileWithPath", filePath.c_str(),
            aniCfg.c_str());
    if (!m_qvSwfPlayer)
        return;
    // An empty animation config is passed as a null pointer rather than an empty string.
    const bool opened =
        m_qvSwfPlayer->OpenFile(filePath.c_str(), aniCfg.empty() ? nullptr : aniCfg.c_str(), 0);
    // The open is synchronous: notices the engine sends while opening, such as open-complete and
    // the timer start, have already run by the time the block is called.
    if (block)
        block(opened);
}

void QVSwfPlayer::openFileWithData(const std::vector<uint8_t>& data, const std::vector<uint8_t>& aniCfg,
                                   const OpenBlock& block) {
    os::log("%s openFileWithData ", "QVSwfPlayer::openFileWithData");
    if (!m_qvSwfPlayer)
        return;
    // The engine takes non-const pointers, hence the const_cast. Sizes are narrowed through
    // uint32_t to int, just like the texture count.
    const bool opened = m_qvSwfPlayer->OpenFile(
        const_cast<uint8_t*>(data.data()), static_cast<int>(static_cast<uint32_t>(data.size())),
        aniCfg.empty() ? nullptr : const_cast<uint8_t*>(aniCfg.data()),
        static_cast<int>(static_cast<uint32_t>(aniCfg.size())), 0);
    if (block)
        block(opened);
}

void QVSwfPlayer::goToAnimationStep(int32_t step, bool animate) {
    os::log("%s step : %d animate:%d ", "QVSwfPlayer::goToAnimationStep", step, animate ? 1 : 0);
    if (m_qvSwfPlayer)
        m_qvSwfPlayer->GotoAnimation(step, animate);
}

int32_t QVSwfPlayer::getFrameCount() {
    os::log("%s ", "QVSwfPlayer::getFrameCount");
    if (!m_qvSwfPlayer)
        return -1;
    const int32_t count = m_qvSwfPlayer->GetFrameCount();
    os::log("%s count:%d", "QVSwfPlayer::getFrameCount", count);
    return count;
}

void QVSwfPlayer::setViewPortX(float viewPortX, float viewPortY, float viewPortWidth, float viewPortHeight) {
    os::log("%s viewPortX:%f viewPortY:%f viewPortWidth:%f viewPortHeight:%f", "QVSwfPlayer::setViewPortX",
            static_cast<double>(viewPortX), static_cast<double>(viewPortY),
            static_cast<double>(viewPortWidth), static_cast<double>(viewPortHeight));
    if (m_qvSwfPlayer)
        m_qvSwfPlayer->SetViewPort(viewPortX, viewPortY, viewPortWidth, viewPortHeight);
}

void QVSwfPlayer::draw() {
    os::log("%s ", "QVSwfPlayer::draw");
    if (m_qvSwfPlayer)
        m_qvSwfPlayer->Draw(nullptr);
}

int32_t QVSwfPlayer::nextAnimation() {
    os::log("%s ", "QVSwfPlayer::nextAnimation");
    if (!m_qvSwfPlayer)
        return -1;
    const int32_t step = m_qvSwfPlayer->NextAnimation();
    os::log("%s nextStep:%d", "QVSwfPlayer::nextAnimation", step);
    return step;
}

void QVSwfPlayer::releaseSwfRender() {
    os::log("%s ", "QVSwfPlayer::releaseSwfRender");
    if (m_qvSwfPlayer) {
        // The pointers are nulled so the destructor and later calls find nothing to destroy or
        // use; init is not rerun, so the player stays without an engine.
        DestorySwfPlayer(m_qvSwfPlayer);
        m_qvSwfPlayer = nullptr;
    }
    if (m_qvSwfPlayerSink) {
        delete m_qvSwfPlayerSink;
        m_qvSwfPlayerSink = nullptr;
    }
}

void QVSwfPlayer::OnSetTimer(SwfPlayerBase*) {
    os::log("%s ", "QVSwfPlayer::OnSetTimer");
    // The run loop holds the timer; the timer holds the player only weakly.
    std::weak_ptr<QVSwfPlayer> weak = weak_from_this();
    // Each request schedules a new repeating timer every kTimerInterval (66 ms) and replaces
    // m_timer. After the player is freed, the lock fails and the tick does nothing.
    m_timer = os::RunLoop::main().scheduleTimer(kTimerInterval, true, [weak](os::Timer&) {
        if (auto self = weak.lock())
            self->_startTimer();
    });
}

void QVSwfPlayer::OnKillTimer(SwfPlayerBase*) {
    os::log("%s ", "QVSwfPlayer::OnKillTimer");
    if (m_timer)
        m_timer->invalidate();
    // Reset as well as invalidated, so timer() returns null once the engine stops its clock.
    m_timer.reset();
}

void QVSwfPlayer::NeedDraw(SwfPlayerBase*) {
    // Dropped when no delegate is set or the delegate has been freed.
    if (auto d = m_delegate.lock())
        d->swfPlayerNeedDraw();
}

void QVSwfPlayer::OnOpenComplete(SwfPlayerBase*, int32_t userID) {
    if (auto d = m_delegate.lock())
        d->swfPlayerOnOpenComplete(userID);
}

void QVSwfPlayer::_startTimer() {
    if (!m_qvSwfPlayer)
        return;
    // Logged only once an engine is known to exist, so a count of this line counts the ticks that
    // reached the engine.
    os::log("%s address:%p", "QVSwfPlayer::_startTimer", static_cast<void*>(this));
    m_qvSwfPlayer->CallOnTimer();
}

// CLiveAliveToken: lets a message that comes back from another thread find
// out whether the player that sent it still exists. The player keeps the
// token as a member; every message it (or its decode thread) posts carries a
// CLiveAliveWatch taken from it. Destroying the player expires every watch.
// Watches may be copied on any thread; Alive is meaningful on the player's
// thread, where the player is also destroyed.
#pragma once

#include <memory>

class CLiveAliveWatch {
public:
    CLiveAliveWatch() = default;
    bool Alive() const { return !m_alive.expired(); }

private:
    friend class CLiveAliveToken;
    explicit CLiveAliveWatch(std::weak_ptr<const char> alive) : m_alive(std::move(alive)) {}
    std::weak_ptr<const char> m_alive;
};

class CLiveAliveToken {
public:
    CLiveAliveToken() : m_alive(std::make_shared<const char>(0)) {}
    CLiveAliveToken(const CLiveAliveToken&) = delete;
    CLiveAliveToken& operator=(const CLiveAliveToken&) = delete;

    CLiveAliveWatch Watch() const { return CLiveAliveWatch(m_alive); }

private:
    std::shared_ptr<const char> m_alive;
};

// Exceptions the platform raises (NSException's role) for programming errors
// that the caller is not meant to recover from, such as a main-thread-only
// call made on another thread. The kit itself reports failures with result
// codes; only these deliberate raises throw.
#pragma once

#include <stdexcept>
#include <string>

namespace os {

class Exception : public std::runtime_error {
public:
    Exception(std::string name, std::string reason)
        : std::runtime_error(name + ": " + reason), m_name(std::move(name)), m_reason(std::move(reason)) {}

    const std::string& name() const { return m_name; }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_name;
    std::string m_reason;
};

// The name of the exception raised by main-thread-only calls.
inline constexpr const char* kThreadErrorException = "thread error";

// Throws os::Exception{"thread error", reason} unless the calling thread is
// the one running os::RunLoop::main() (inside run() or runUntil()).
void requireMainThread(const std::string& reason);

} // namespace os

/*
 * Formats log records and prints them to stderr, and sets up the per-user log file through the
 * log-file manager. CRecorder builds text in a caller's fixed buffer, keeping kRecorderReserve
 * bytes unused, and a HEX marker changes the format of the next integer only. CLogWrapper is a
 * lazily created singleton whose level and module names and switches sit under its recursive
 * mutex; WriteLog filters by level and module before taking the lock. CFuncExeTick logs how long a
 * scope took when level 2 is enabled.
 */
#include "core/base/log/log_wrapper.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/base/log/log_file.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"

const char* CLogWrapper::modulename = "Log";

namespace {

// Lines keep this many bytes of the recorder free.
constexpr uint64_t kRecorderReserve = 64;

} // namespace

// ---- CRecorder ----------------------------------------------------------

void CLogWrapper::CRecorder::reset() {
    m_length = 0;
    m_hex = FALSE;
    // Zeroes the whole buffer so the text stays terminated wherever it ends; Advance writes no
    // terminator itself.
    if (m_buffer && m_capacity)
        memset(m_buffer, 0, m_capacity);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::Advance(const char* text) {
    // Nothing is added once fewer than kRecorderReserve bytes would remain; with capacity 100 and
    // length 30 the room for text is 6.
    if (!text || !m_buffer || m_capacity < m_length + kRecorderReserve)
        return *this;
    uint64_t room = m_capacity - m_length - kRecorderReserve;
    uint64_t n = strnlen(text, room);
    memcpy(m_buffer + m_length, text, n);
    m_length += n;
    return *this;
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(char c) {
    // A one-character string, so a char goes through the same room check.
    char text[2] = {c, 0};
    return Advance(text);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::AppendNumber(const char* decFmt, const char* hexFmt, ...) {
    char text[32];
    va_list args;
    va_start(args, hexFmt);
    // 32 bytes hold any 64-bit value in decimal or hex.
    vsnprintf(text, sizeof(text), m_hex ? hexFmt : decFmt, args);
    va_end(args);
    m_hex = FALSE; // the flag steers one integer only
    return Advance(text);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(int v) {
    return AppendNumber("%d", "%x", v);
}
CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(unsigned int v) {
    return AppendNumber("%u", "%x", v);
}
CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(long v) {
    return AppendNumber("%ld", "%lx", v);
}
CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(unsigned long v) {
    return AppendNumber("%lu", "%lx", v);
}
CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(long long v) {
    return AppendNumber("%lld", "%llx", v);
}
CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(unsigned long long v) {
    return AppendNumber("%llu", "%llx", v);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(double v) {
    char text[64];
    // snprintf cuts very long %f output at 63 characters.
    snprintf(text, sizeof(text), "%f", v);
    return Advance(text);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(const void* p) {
    char text[32];
    snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return Advance(text);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(Ordix o) {
    // Other Ordix values leave the flag as it is.
    if (o == HEX)
        m_hex = TRUE;
    else if (o == DEC)
        m_hex = FALSE;
    return *this;
}

// ---- CLogWrapper ----------------------------------------------------------

CLogWrapper* CLogWrapper::Instance() {
    // Built once, thread-safely, and never deleted: threads that still log
    // while the process exits keep a valid logger.
    static CLogWrapper* s_rtLog = [] {
        CLogWrapper* log = new CLogWrapper();
        // The log file is set up once, after the constructor has read the config.
        log->CreateLogFile();
        return log;
    }();
    return s_rtLog;
}

CLogWrapper::CLogWrapper() {
    ReadLogConfig();
}

void CLogWrapper::ReadLogConfig() {
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    for (auto& name : m_levelNames)
        name[0] = 0;
    for (auto& name : m_moduleNames)
        name[0] = 0;
    for (auto& on : m_levelSwitch)
        on = TRUE;
    for (auto& on : m_moduleSwitch)
        on = TRUE;
    // With the names just cleared, this fills indexes 0 to 4 with the default level names.
    if (m_levelNames[0][0] == 0) {
        static const char* const kNames[] = {"ERROR", "WARN", "INFO", "STATE", "FUNC"};
        for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i)
            snprintf(m_levelNames[i], NAME_LEN, "%s", kNames[i]);
    }
}

const char* CLogWrapper::GetLevelName(uint32_t level) const {
    // Levels past MAX_LEVEL give an empty name instead of reading past the array.
    return level <= MAX_LEVEL ? m_levelNames[level] : "";
}

void CLogWrapper::SetLogLevel(int level) {
    // Relaxed order suffices: only this value is shared, and no other data is published with it.
    m_level.store(static_cast<uint32_t>(level), std::memory_order_relaxed);
}

int CLogWrapper::RegisterModule(uint32_t module, const char* name) {
    // 0 and values past m_maxModule are refused before locking.
    if (module == 0 || module > m_maxModule)
        return RV_ERROR_INVALID_ARG;
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    snprintf(m_moduleNames[module], NAME_LEN, "%s", name ? name : "");
    return RV_OK;
}

void CLogWrapper::WriteLog(uint32_t level, uint32_t module, const char* text) {
    // Quick filter without the lock: levels above the current one and unknown modules are dropped.
    if (level > GetLogLevel() || module > m_maxModule)
        return;
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    char line[LINE_SIZE];
    line[0] = 0;
    // level <= MAX_LEVEL guards the switch and name arrays; a disabled level or module leaves the
    // line empty, and nothing is printed.
    if (level <= MAX_LEVEL && m_levelSwitch[level] && m_moduleSwitch[module]) {
        // The wall clock is right here: the stamp is for people reading the log.
        CTimeValueWrapper now = CTimeValueWrapper::GetTimeOfDay();
        time_t secs = static_cast<time_t>(now.GetSec());
        struct tm local;
        localtime_r(&secs, &local);
        int tid = static_cast<int>(syscall(SYS_gettid));
        // Text longer than LINE_SIZE is cut by snprintf.
        snprintf(line, sizeof(line), "[%04d-%02d-%02d %02d:%02d:%02d.%03d][t=%d][%s]%s\n",
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec, static_cast<int>(now.GetUsec() / 1000), tid, m_levelNames[level],
                 text ? text : "");
    }
    if (line[0])
        fputs(line, stderr);
}

int CLogWrapper::CreateLogFile(void* handle, BOOL /*unused*/) {
    // Returns 1 on every path, including when file logging is off.
    if (!m_fileLogging)
        return 1;
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    // With no handle and a main file already open, nothing is done.
    if (!handle && m_mainFile)
        return 1;
    std::string dir = GetLogDir();
    if (dir.empty())
        return 1; // no private directory: no file at all
    snprintf(m_logPath, sizeof(m_logPath), "%s/quorvane.log", dir.c_str());
    // A handle other than the main file only leads to the settings refresh.
    if (!handle || handle == m_mainFile)
        m_mainFile = CLogFileMgr::Instance().Open(m_logPath, m_maxFileSize);
    // Applies settings to each file not yet set, including the one just opened.
    CLogFileMgr::Instance().RefreshSettings(m_maxFileSize, m_linesPerFlush);
    return 1;
}

std::string CLogWrapper::GetLogDir() {
    // Per user and private: a fixed name in the shared /tmp could be a link
    // planted by someone else.
    char dir[64];
    // The effective uid in the name gives each user a separate directory, which
    // EnsurePrivateDirectory then checks.
    snprintf(dir, sizeof(dir), "/tmp/quorvane-%u", static_cast<unsigned>(geteuid()));
    return EnsurePrivateDirectory(dir) ? std::string(dir) : std::string();
}

// ---- free functions ---------------------------------------------------------

std::string methodName(const std::string& signature) {
    // Worked case: "void CFoo::Bar(int)" gives "CFoo::Bar"; "Bar(int)" with no space gives "Bar";
    // text with no "(" is returned whole.
    size_t paren = signature.find('(');
    if (paren == std::string::npos)
        return signature;
    size_t blank = signature.rfind(' ', paren);
    if (blank == std::string::npos)
        return signature.substr(0, paren);
    return signature.substr(blank + 1, paren - blank - 1);
}

CFuncExeTick::CFuncExeTick(const std::string& name) : m_start(get_tick_count64()), m_name(name) {}

CFuncExeTick::~CFuncExeTick() {
    CLogWrapper* log = CLogWrapper::Instance();
    // Nothing is formatted when level 2 is off; index 2 holds INFO among the default names.
    if (!log->IsLevelEnabled(2))
        return;
    char buf[CLogWrapper::LINE_SIZE];
    CLogWrapper::CRecorder rec(buf, sizeof(buf));
    rec << m_name << " cost " << static_cast<long long>(get_tick_count64() - m_start) << "ms.";
    log->WriteLog(2, 0, buf);
}

extern "C" void set_log_level(int level) {
    // Only levels 0 to 3 are accepted; other values are ignored.
    if (level >= 0 && level <= 3)
        CLogWrapper::Instance()->SetLogLevel(level);
}

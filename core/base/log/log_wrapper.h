// The process-wide logger and the line idiom of the core. CLogWrapper is created
// on first use and lives until the process ends (it is never deleted, so threads
// that log during exit are safe). WriteLog may be called from any thread.
#pragma once

#include "core/base/util/export.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"

class CLogWrapper {
public:
    enum { MAX_LEVEL = 8, MAX_MODULE = 16, NAME_LEN = 64, LINE_SIZE = 4096 };
    enum Ordix { HEX = 0, DEC = 1 };

    // Builds one line into a caller-owned buffer (normally 4096 bytes on the
    // stack). 64 bytes always stay free, so a 4096-byte line holds 4032 chars.
    class CRecorder {
    public:
        CRecorder() = default;
        CRecorder(char* buffer, uint64_t capacity) : m_buffer(buffer), m_capacity(capacity) { reset(); }
        virtual ~CRecorder() = default;

        void SetBuffer(char* buffer, uint64_t capacity) {
            m_buffer = buffer;
            m_capacity = capacity;
        }
        // Length 0, hex off, buffer zero-filled.
        void reset();
        // Appends as much of the text as fits; a null text is ignored.
        CRecorder& Advance(const char* text);

        CRecorder& operator<<(const char* text) { return Advance(text); }
        CRecorder& operator<<(const std::string& text) { return Advance(text.c_str()); }
        CRecorder& operator<<(char c);
        CRecorder& operator<<(bool v) { return *this << static_cast<int>(v); }
        CRecorder& operator<<(signed char v) { return *this << static_cast<int>(v); }
        CRecorder& operator<<(unsigned char v) { return *this << static_cast<unsigned int>(v); }
        CRecorder& operator<<(short v) { return *this << static_cast<int>(v); }
        CRecorder& operator<<(unsigned short v) { return *this << static_cast<unsigned int>(v); }
        // Integers are decimal, or hex for one integer after HEX.
        CRecorder& operator<<(int v);
        CRecorder& operator<<(unsigned int v);
        CRecorder& operator<<(long v);
        CRecorder& operator<<(unsigned long v);
        CRecorder& operator<<(long long v);
        CRecorder& operator<<(unsigned long long v);
        CRecorder& operator<<(float v) { return *this << static_cast<double>(v); }
        CRecorder& operator<<(double v);
        // "0x" and the address in lowercase hex.
        CRecorder& operator<<(const void* p);
        CRecorder& operator<<(Ordix o);

        void SetHexFlag(BOOL flag) { m_hex = flag; }
        BOOL GetHexFlag() const { return m_hex; }
        const char* GetBuffer() const { return m_buffer; }
        uint64_t GetLength() const { return m_length; }

    private:
        CRecorder& AppendNumber(const char* decFmt, const char* hexFmt, ...);

        char* m_buffer = nullptr;
        uint64_t m_capacity = 0;
        uint64_t m_length = 0;
        BOOL m_hex = FALSE;
    };

    // The logger; created once, thread-safely, on the first call; never null.
    static CLogWrapper* Instance();

    // Writes "[stamp][t=tid][LEVEL]text\n" to standard error when the level is
    // at most the current level and the module is at most MAX_MODULE.
    void WriteLog(uint32_t level, uint32_t module, const char* text);
    // Takes effect for every later WriteLog on any thread.
    void SetLogLevel(int level);
    uint32_t GetLogLevel() const { return m_level.load(std::memory_order_relaxed); }
    // Cheap pre-check used by the macros, so dropped lines cost no formatting.
    bool IsLevelEnabled(uint32_t level) const { return level <= GetLogLevel(); }
    // 0, or RV_ERROR_INVALID_ARG for module 0 or above MAX_MODULE.
    int RegisterModule(uint32_t module, const char* name);
    // Opens the main log file (see log_file.h) when file logging is on. Returns 1.
    int CreateLogFile(void* handle = nullptr, BOOL unused = FALSE);
    // The private per-user log directory ("/tmp/quorvane-<uid>").
    static std::string GetLogDir();
    // Reads key of section "log" in the configuration file (setup_config.h):
    // 1 for a value shorter than 4 characters; 0 when it does not end in
    // "TRUE" (any case); else 1, with the text before "<sep>TRUE" in out
    // (64 bytes, zero-filled first).
    static int GetLogSetting(const char* key, char out[64]);
    void RemoveOldLogs() {}

    const char* GetLevelName(uint32_t level) const;
    const char* GetLogFilePath() const { return m_logPath; }

    static const char* modulename;

private:
    CLogWrapper();
    ~CLogWrapper() = delete; // lives to the end of the process
    void ReadLogConfig();

    const char* m_module = modulename;
    void* m_mainFile = nullptr; // guarded by m_mutex; owned by the log-file manager
    BOOL m_fileLogging = TRUE;
    int m_linesPerFlush = 1;
    uint64_t m_maxFileSize = 52428800;
    char m_logPath[512] = {};
    CRecursiveMutexWrapper m_mutex;
    std::atomic<uint32_t> m_level{MAX_LEVEL};
    uint32_t m_maxModule = MAX_MODULE;
    // Tables below are guarded by m_mutex.
    char m_levelNames[MAX_LEVEL + 1][NAME_LEN] = {};
    char m_moduleNames[MAX_MODULE + 1][NAME_LEN] = {};
    BOOL m_levelSwitch[MAX_LEVEL + 1] = {};
    BOOL m_moduleSwitch[MAX_MODULE + 1] = {};
};

// The "Class::Method" part of a compiler-made signature (__PRETTY_FUNCTION__).
std::string methodName(const std::string& signature);

// On destruction writes "<name> cost <ms>ms." at level 2.
class CFuncExeTick {
public:
    explicit CFuncExeTick(const std::string& name);
    ~CFuncExeTick();
    CFuncExeTick(const CFuncExeTick&) = delete;
    CFuncExeTick& operator=(const CFuncExeTick&) = delete;

private:
    int64_t m_start;
    std::string m_name;
};

// Exported entry point: 0 to 3 set the level; any other value is ignored.
extern "C" QV_EXPORT void set_log_level(int level);

// ---- line macros -------------------------------------------------------
// `msg` is a << chain into a CRecorder: QV_LOG_INFO_THIS("flag=" << m_flag).

#define QV_LOG_LINE_(level, prefix, msg)                                                                     \
    do {                                                                                                     \
        CLogWrapper* qv_log_ = CLogWrapper::Instance();                                                      \
        if (qv_log_->IsLevelEnabled(level)) {                                                                \
            char qv_buf_[CLogWrapper::LINE_SIZE];                                                            \
            CLogWrapper::CRecorder qv_rec_(qv_buf_, sizeof(qv_buf_));                                        \
            prefix;                                                                                          \
            qv_rec_ << "[" << methodName(__PRETTY_FUNCTION__) << ":" << __LINE__ << "][" << msg << "]";      \
            qv_log_->WriteLog(level, 0, qv_buf_);                                                            \
        }                                                                                                    \
    } while (0)

#define QV_LOG_NO_PREFIX_ ((void)0)
#define QV_LOG_THIS_PREFIX_ (qv_rec_ << "[this=" << static_cast<const void*>(this) << "]")

#define QV_LOG_ERROR(msg) QV_LOG_LINE_(0, QV_LOG_NO_PREFIX_, msg)
#define QV_LOG_WARN(msg) QV_LOG_LINE_(1, QV_LOG_NO_PREFIX_, msg)
#define QV_LOG_INFO(msg) QV_LOG_LINE_(2, QV_LOG_NO_PREFIX_, msg)
#define QV_LOG_ERROR_THIS(msg) QV_LOG_LINE_(0, QV_LOG_THIS_PREFIX_, msg)
#define QV_LOG_WARN_THIS(msg) QV_LOG_LINE_(1, QV_LOG_THIS_PREFIX_, msg)
#define QV_LOG_INFO_THIS(msg) QV_LOG_LINE_(2, QV_LOG_THIS_PREFIX_, msg)

// A failed assertion logs "[Class::Method:line][file:line Assert failed: expr]"
// at level 0; execution goes on.
#define QV_ASSERT_LOG_(exprText)                                                                             \
    QV_LOG_LINE_(0, QV_LOG_NO_PREFIX_, __FILE__ << ":" << __LINE__ << " Assert failed: " << exprText)

#define QV_ASSERT(expr)                                                                                      \
    do {                                                                                                     \
        if (!(expr))                                                                                         \
            QV_ASSERT_LOG_(#expr);                                                                           \
    } while (0)

#define QV_ASSERT_RETURN(expr, rv)                                                                           \
    do {                                                                                                     \
        if (!(expr)) {                                                                                       \
            QV_ASSERT_LOG_(#expr);                                                                           \
            return rv;                                                                                       \
        }                                                                                                    \
    } while (0)

#define QV_ASSERT_RETURN_VOID(expr)                                                                          \
    do {                                                                                                     \
        if (!(expr)) {                                                                                       \
            QV_ASSERT_LOG_(#expr);                                                                           \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)

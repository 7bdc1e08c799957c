// The core's INI-style configuration file "conf/setup.cfg" under the run home:
// CConfigReader finds the run home and the file, reads single values (the file
// is scanned on every read) and records written values in a CConfigureMgr until
// Save writes them back. GetRPHome gives the cache and record homes.
// Reads may run on any thread; writes, Save and Clear take a process-wide lock.
#pragma once

#include "core/base/util/export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/base/base_types.h"

// The in-memory table of sections and keys behind writes; names match exactly
// (case-sensitive). Owned by CConfigReader; not locked itself.
class CConfigureMgr {
public:
    // Byte-wise less-than, shorter first when one is a prefix of the other.
    struct strltcompare {
        bool operator()(const std::string& a, const std::string& b) const { return a < b; }
    };
    typedef std::map<std::string, std::string, strltcompare> KeyMap;
    typedef std::map<std::string, std::unique_ptr<KeyMap>, strltcompare> SectionMap;

    CConfigureMgr() = default;
    ~CConfigureMgr() { RemoveAll(); }
    CConfigureMgr(const CConfigureMgr&) = delete;
    CConfigureMgr& operator=(const CConfigureMgr&) = delete;

    // Adds or replaces a value. FALSE for a null argument, and for names or a
    // value that the file could not hold as given: a line break anywhere, an
    // empty section or key, a key with '=' or starting with '#' or '['.
    BOOL UpdateConfigure(const char* section, const char* key, const char* value);
    // FALSE when absent; a section left without keys goes too.
    BOOL RemoveConfigure(const char* section, const char* key);
    // Merges every section and entry of the file. 1 when it cannot be opened
    // (nothing changes), 0 otherwise (also for a null path).
    int ReadConfigureFromFile(const char* path);
    // Replaces the file with the table, sorted, "[section]" and "key=value"
    // lines; empty keys and values are left out. TRUE empties the table;
    // FALSE (the file could not be written) keeps it whole.
    BOOL Save2File(const char* path);
    int RemoveAll();
    // Deletes the file. TRUE.
    BOOL Clear(const char* path);

    // The value recorded for section/key, or null.
    const std::string* Find(const std::string& section, const std::string& key) const;
    const SectionMap& Sections() const { return m_sections; }

private:
    SectionMap m_sections;
};

class CConfigReader {
public:
    // Longest path (or path-like value) taken from the environment or the file.
    enum { MAX_PATH_LEN = 4095, CONFIG_NAME_BUFFER = 512 };

    CConfigReader() = default;
    ~CConfigReader() = default;

    // HOME without one trailing '/' when it is set, exists and is not too
    // long, else "/tmp". Worked out once per process; never null.
    static const char* GetProcRunHome();
    // Names the variable that may point to another home ("QV_RUN_HOME" by
    // default). Returns the stored name, or null for null (nothing changes).
    static const char* SetHomeEvn(const char* name);
    // "<run home>/conf/setup.cfg" when that file exists (result 0); otherwise,
    // when the variable of SetHomeEvn is set and not empty, its value (one
    // trailing '/' dropped) followed by "/conf/setup.cfg", and the result is
    // the value's length; otherwise the run-home path and 0. A value longer
    // than MAX_PATH_LEN is refused (logged) as if unset.
    static int GetConfigFilePath(std::string& path);
    // The same into a buffer of CONFIG_NAME_BUFFER bytes; a path that does not
    // fit leaves the buffer empty and returns RV_ERROR_INVALID_ARG (logged).
    static int GetConfigFileName(char* buffer);
    // The process's command line up to its first NUL (at most 511 bytes); may be empty.
    static const char* GetEexecName();
    // GetEexecName after its last '/'.
    static const char* GetProcessName();
    // Cuts blanks, tabs, CR and LF from the end in place; returns the first
    // character that is not one of them; null for null.
    static char* TrimString(char* text);
    // TRUE when the trimmed line starts with '#'.
    static BOOL IsCommentLine(char* text);

    // Reading: section and key compare without case; the first section of that
    // name is searched, up to the next header. Missing file: not found.
    static BOOL ReadConfigValue(const char* section, const char* key, std::string& value);
    // Copies at most size - 1 characters and a NUL into buffer (size counts the NUL).
    static BOOL ReadConfigFile(const char* section, const char* key, char* buffer, DWORD size);
    // The value read as "%d"; the default when absent or not a number.
    static int ReadIntFromConfigFile(const char* section, const char* key, int def);
    // Found: the value; else the default when given, else buffer untouched.
    // Returns the length of the buffer's text (0 when nothing was stored).
    static int ReadStringFromConfigFile(const char* section, const char* key, const char* def, char* buffer,
                                        DWORD size);
    static int GetStringParam(const char* section, const char* key, char* buffer, DWORD size,
                              const char* def);
    static int GetIntParam(const char* section, const char* key, int def);
    static WORD GetWordParam(const char* section, const char* key, WORD def);
    static DWORD GetDWordParam(const char* section, const char* key, DWORD def);
    // "true" (any case) or "1" give TRUE, other non-empty values FALSE.
    static BOOL GetBOOLParam(const char* section, const char* key, BOOL def);
    // The value's leading decimal number (0 when none); default when absent or empty.
    static int64_t GetLongLongParam(const char* section, const char* key, int64_t def);

    // Writing: recorded in memory (first loading the file) until Save; readers
    // keep reading the file meanwhile. An empty value removes the key at Save.
    static BOOL WriteStringParam(const char* section, const char* key, const char* value);
    static BOOL WriteDWORDParam(const char* section, const char* key, DWORD value);
    static BOOL WriteBOOLParam(const char* section, const char* key, BOOL value);
    static BOOL WriteLongLongParam(const char* section, const char* key, int64_t value);
    // Writes the recorded values to the file and forgets them. 0 (also when
    // nothing was recorded), or RV_ERROR_FAILURE when the file could not be
    // written: the values are then kept for a later Save.
    static int Save();
    // Deletes the file and forgets recorded values; the next Save writes only
    // what is written after.
    static void Clear();
};

// The cache home ("<run home>/cache/recordplay/", both directories created)
// with a non-zero flag, else the record home: "recordpath" of section
// "general", else QV_RECORD_HOME, else "/tmp", ending in '/'. Each is worked
// out once per process; over-long values are refused (logged).
extern "C" QV_EXPORT const char* GetRPHome(BOOL cache);

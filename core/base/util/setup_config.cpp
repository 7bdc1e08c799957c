/*
 * Reads and writes a sectioned "key = value" configuration file found under the run home, or else
 * under a directory named by a settable environment variable. Every read rescans the file,
 * matching names case-insensitively, so values written but not yet saved are not seen by reads.
 * Writes collect in one process-wide CConfigureMgr, created on the first write and seeded from the
 * file, all under one mutex. Save rewrites the whole file from that table and then drops it; Clear
 * deletes the file and empties the table.
 */
#include "core/base/util/setup_config.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/result_codes.h"

namespace {

const char kConfigFile[] = "conf/setup.cfg";

// Guards the variable name and the table of written values.
CMutexWrapper& ConfigLock() {
    // A function-local static is built on first use, so it exists even when called during other
    // static initialisation.
    static CMutexWrapper s_lock;
    return s_lock;
}

// Name of the fallback variable; SetHomeEvn replaces it, and GetConfigFilePath copies it under the
// lock.
std::string& EnvName() { // guarded by ConfigLock()
    static std::string s_env = "QV_RUN_HOME";
    return s_env;
}

// Null until the first write; Save resets it after a successful write, so the next write reloads
// the file.
std::unique_ptr<CConfigureMgr>& Manager() { // guarded by ConfigLock()
    static std::unique_ptr<CConfigureMgr> s_configure_mgr;
    return s_configure_mgr;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// For example, "  a b \r\n" becomes "a b"; an all-blank string becomes empty.
std::string Trim(const std::string& text) {
    size_t from = 0;
    size_t to = text.size();
    while (from < to && IsBlank(text[from]))
        ++from;
    while (to > from && IsBlank(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

struct ConfigLine {
    enum Kind { SKIP, SECTION, ENTRY } kind = SKIP;
    std::string name; // section name or key
    std::string value;
};

// One line of the file syntax: comments, "[section]", "key = value".
ConfigLine ParseLine(const std::string& raw) {
    ConfigLine line;
    const std::string text = Trim(raw);
    if (text.empty() || text[0] == '#')
        return line;
    // The name is taken as is between the brackets, so "[ net ]" names " net ", not "net".
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        line.kind = ConfigLine::SECTION;
        line.name = text.substr(1, text.size() - 2);
        return line;
    }
    // A line without '=' is skipped; the split is at the first '=', so a value may hold '=' but a
    // key cannot.
    const size_t eq = text.find('=');
    if (eq == std::string::npos)
        return line;
    line.kind = ConfigLine::ENTRY;
    line.name = Trim(text.substr(0, eq));
    line.value = Trim(text.substr(eq + 1));
    std::string& v = line.value;
    // Quotes go only when both ends carry the same kind: "a b" in double quotes reads as a b,
    // while a value opening with ' and closing with " is kept whole.
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '\'' || v.front() == '"'))
        v = Trim(v.substr(1, v.size() - 2));
    // One trailing ';' is dropped after the quotes: "k = 5;" reads as 5.
    if (!v.empty() && v.back() == ';')
        v.pop_back();
    return line;
}

// Calls visit(line) for every line of the file; false when it cannot be opened.
template <class Visit> bool ForEachLine(const char* path, Visit visit) {
    FILE* fp = fopen(path, "r");
    if (!fp)
        return false;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    // getline grows buf as needed, and n counts the newline, which Trim removes; a visit returning
    // false stops the scan, yet the result is still true.
    while ((n = getline(&buf, &cap, fp)) >= 0) {
        if (!visit(ParseLine(std::string(buf, static_cast<size_t>(n)))))
            break;
    }
    free(buf);
    fclose(fp);
    return true;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A path-like value from the environment; empty when unset, empty or too long.
std::string PathFromEnv(const char* variable) {
    const char* value = getenv(variable);
    if (!value || !*value)
        return std::string();
    // MAX_PATH_LEN counts characters, not including the terminating NUL.
    if (strlen(value) > CConfigReader::MAX_PATH_LEN) {
        QV_LOG_ERROR("value of " << variable << " is longer than "
                                 << static_cast<int>(CConfigReader::MAX_PATH_LEN) << " characters: ignored");
        return std::string();
    }
    return value;
}

void MakeDirectory(const std::string& path) {
    // EEXIST is accepted, so repeated calls for one directory stay silent; only the last path
    // component is created, and a missing parent fails and is logged.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        const int err = errno; // logging may change errno
        QV_LOG_ERROR("mkdir failed,path=" << path << ",err=" << strerror(err));
    }
}

bool ParseLeadingInt64(const std::string& value, int64_t& out) {
    const char* text = value.c_str();
    char* end = nullptr;
    errno = 0;
    // errno is cleared first because strtoll sets it only on error. Leading blanks are accepted
    // and parsing stops at the first non-digit: "42abc" gives 42, "abc" fails, and an out-of-range
    // number fails through ERANGE.
    const long long v = strtoll(text, &end, 10);
    if (end == text || errno == ERANGE)
        return false;
    out = v;
    return true;
}

void CopyBounded(const std::string& value, char* buffer, DWORD size) {
    if (size == 0)
        return;
    // A size of 0 writes nothing; otherwise the text is cut to size-1 and always terminated:
    // "hello" into 4 bytes gives "hel".
    const size_t n = std::min<size_t>(value.size(), size - 1);
    memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
}

} // namespace

// ---- CConfigureMgr ----

BOOL CConfigureMgr::UpdateConfigure(const char* section, const char* key, const char* value) {
    if (!section || !key || !value)
        return FALSE;
    // Text that would read back as other lines, a comment or a header is refused.
    if (!*section || !*key || strpbrk(section, "\r\n") || strpbrk(key, "\r\n=") || strpbrk(value, "\r\n") ||
        key[0] == '#' || key[0] == '[') {
        QV_LOG_WARN("refused,section=" << section << ",key=" << key);
        return FALSE;
    }
    // operator[] creates an empty slot for a new section, which is then given a map; a repeated
    // key overwrites its value.
    std::unique_ptr<KeyMap>& keys = m_sections[section];
    if (!keys)
        keys = std::make_unique<KeyMap>();
    (*keys)[key] = value;
    return TRUE;
}

BOOL CConfigureMgr::RemoveConfigure(const char* section, const char* key) {
    if (!section || !key)
        return FALSE;
    auto s = m_sections.find(section);
    if (s == m_sections.end())
        return FALSE;
    if (s->second->erase(key) == 0)
        return FALSE;
    // A section is erased once its last key goes, so every entry in the table keeps at least one
    // key.
    if (s->second->empty())
        m_sections.erase(s);
    return TRUE;
}

int CConfigureMgr::ReadConfigureFromFile(const char* path) {
    if (!path)
        return 0;
    // Parsed into a separate table first; entries before any header have no current section and
    // are ignored, and repeated sections of one name merge, with later values winning.
    SectionMap read;
    KeyMap* current = nullptr;
    const bool opened = ForEachLine(path, [&](const ConfigLine& line) {
        if (line.kind == ConfigLine::SECTION) {
            std::unique_ptr<KeyMap>& keys = read[line.name];
            if (!keys)
                keys = std::make_unique<KeyMap>();
            current = keys.get();
        } else if (line.kind == ConfigLine::ENTRY && current) {
            (*current)[line.name] = line.value;
        }
        return true;
    });
    if (!opened)
        return 1;
    // Sections without keys are skipped; file values overwrite keys of the same name already in
    // the table.
    for (auto& [name, keys] : read) {
        if (keys->empty())
            continue;
        std::unique_ptr<KeyMap>& mine = m_sections[name];
        if (!mine)
            mine = std::make_unique<KeyMap>();
        for (auto& [key, value] : *keys)
            (*mine)[key] = value;
    }
    return 0;
}

BOOL CConfigureMgr::Save2File(const char* path) {
    if (!path)
        return FALSE;
    // "w" truncates the file. On failure the parent directory is created, one level only, and the
    // open retried; a path with no slash or directly under "/" gets no retry.
    FILE* fp = fopen(path, "w");
    if (!fp) {
        const char* slash = strrchr(path, '/');
        if (slash && slash != path) {
            MakeDirectory(std::string(path, static_cast<size_t>(slash - path)));
            fp = fopen(path, "w");
        }
    }
    if (!fp) {
        const int err = errno; // logging may change errno
        QV_LOG_ERROR("cannot write,path=" << path << ",err=" << strerror(err));
        return FALSE;
    }
    bool ok = true;
    for (const auto& [section, keys] : m_sections) {
        bool headerDone = false;
        // Empty keys and values are not written, and the header is written just before the first
        // written key, so a section with nothing to write leaves no header.
        for (const auto& [key, value] : *keys) {
            if (key.empty() || value.empty())
                continue;
            if (!headerDone) {
                // Once ok is false the short-circuit skips every further fprintf.
                ok = ok && fprintf(fp, "[%s]\n", section.c_str()) > 0;
                headerDone = true;
            }
            ok = ok && fprintf(fp, "%s=%s\n", key.c_str(), value.c_str()) > 0;
        }
    }
    // Buffered data is written at fclose, so its result counts as part of the write.
    ok = (fclose(fp) == 0) && ok;
    if (!ok) {
        const int err = errno; // logging may change errno
        QV_LOG_ERROR("write failed,path=" << path << ",err=" << strerror(err));
        return FALSE;
    }
    // The table is emptied only after a full, successful write.
    RemoveAll();
    return TRUE;
}

int CConfigureMgr::RemoveAll() {
    m_sections.clear();
    return 0;
}

BOOL CConfigureMgr::Clear(const char* path) {
    // The result of unlink is ignored: the call returns TRUE whether or not a file was deleted.
    if (path)
        unlink(path);
    return TRUE;
}

const std::string* CConfigureMgr::Find(const std::string& section, const std::string& key) const {
    auto s = m_sections.find(section);
    if (s == m_sections.end())
        return nullptr;
    auto k = s->second->find(key);
    return k == s->second->end() ? nullptr : &k->second;
}

// ---- CConfigReader: homes and names ----

const char* CConfigReader::GetProcRunHome() {
    // Computed once per process: HOME when it names an existing path, without a trailing slash
    // ("/srv/app/" gives "/srv/app"), otherwise "/tmp". Later changes to HOME are not seen.
    static const std::string s_run_home = [] {
        std::string home = PathFromEnv("HOME");
        if (!home.empty() && !PathExists(home))
            home.clear();
        if (!home.empty() && home.back() == '/')
            home.pop_back();
        return home.empty() ? std::string("/tmp") : home;
    }();
    return s_run_home.c_str();
}

const char* CConfigReader::SetHomeEvn(const char* name) {
    if (!name)
        return nullptr;
    // Changes only which variable GetConfigFilePath consults next; the returned pointer refers to
    // the stored name.
    CLockObjT<CMutexWrapper> guard(ConfigLock());
    EnvName() = name;
    return EnvName().c_str();
}

int CConfigReader::GetConfigFilePath(std::string& path) {
    std::string home = GetProcRunHome();
    // GetProcRunHome never returns an empty string, since "/tmp" is its fallback.
    if (home.back() != '/')
        home += '/';
    path = home + kConfigFile;
    if (PathExists(path))
        return 0;
    std::string variable;
    {
        CLockObjT<CMutexWrapper> guard(ConfigLock());
        variable = EnvName();
    }
    // If the variable is unset or empty, path keeps the run-home candidate even though it does not
    // exist, and 0 is returned. Otherwise the result is the length of the raw value: "/opt/qv/"
    // gives 8 and the path "/opt/qv/conf/setup.cfg".
    std::string other = PathFromEnv(variable.c_str());
    if (other.empty())
        return 0;
    const int length = static_cast<int>(other.size());
    if (other.back() == '/')
        other.pop_back();
    path = other + "/" + kConfigFile;
    return length;
}

int CConfigReader::GetConfigFileName(char* buffer) {
    if (!buffer)
        return RV_ERROR_INVALID_ARG;
    std::string path;
    const int rv = GetConfigFilePath(path);
    // The buffer must hold CONFIG_NAME_BUFFER bytes; a longer path leaves an empty string and an
    // error code.
    if (path.size() >= CONFIG_NAME_BUFFER) {
        QV_LOG_ERROR("configuration path longer than " << static_cast<int>(CONFIG_NAME_BUFFER - 1)
                                                       << " characters: " << path);
        buffer[0] = '\0';
        return RV_ERROR_INVALID_ARG;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return rv;
}

const char* CConfigReader::GetEexecName() {
    // Read once per process. cmdline holds the NUL-separated arguments, so the first 511 bytes cut
    // at the first NUL give argv[0]; if the file cannot be opened, the name is empty.
    static const std::string s_name = [] {
        char file[64];
        snprintf(file, sizeof(file), "/proc/%d/cmdline", static_cast<int>(getpid()));
        std::string name;
        if (FILE* fp = fopen(file, "r")) {
            char buf[512];
            const size_t n = fread(buf, 1, sizeof(buf) - 1, fp);
            buf[n] = '\0';
            name = buf; // up to the first NUL: the program's path
            fclose(fp);
        }
        return name;
    }();
    return s_name.c_str();
}

const char* CConfigReader::GetProcessName() {
    const char* name = GetEexecName();
    const char* slash = strrchr(name, '/');
    // For example, "/usr/bin/tool" gives "tool".
    return slash ? slash + 1 : name;
}

// Works in place: the result points into the same buffer past the leading blanks, and trailing
// blanks are overwritten with NULs.
char* CConfigReader::TrimString(char* text) {
    if (!text)
        return nullptr;
    while (IsBlank(*text))
        ++text;
    size_t len = strlen(text);
    while (len > 0 && IsBlank(text[len - 1]))
        text[--len] = '\0';
    return text;
}

// Trims the caller's buffer as a side effect.
BOOL CConfigReader::IsCommentLine(char* text) {
    const char* line = TrimString(text);
    return line && line[0] == '#' ? TRUE : FALSE;
}

// ---- CConfigReader: reading ----

BOOL CConfigReader::ReadConfigValue(const char* section, const char* key, std::string& value) {
    if (!section || !key)
        return FALSE;
    std::string path;
    // The result of GetConfigFilePath is not needed here; if the file cannot be opened,
    // ForEachLine visits nothing and found stays false.
    GetConfigFilePath(path);
    bool inSection = false;
    bool found = false;
    ForEachLine(path.c_str(), [&](const ConfigLine& line) {
        if (line.kind == ConfigLine::SECTION) {
            // The scan ends at the first header after the matching section, and the first matching
            // key in that section wins.
            if (inSection)
                return false; // only the first section of that name is searched
            inSection = strcasecmp(line.name.c_str(), section) == 0;
        } else if (line.kind == ConfigLine::ENTRY && inSection && strcasecmp(line.name.c_str(), key) == 0) {
            value = line.value;
            found = true;
            return false;
        }
        return true;
    });
    return found ? TRUE : FALSE;
}

BOOL CConfigReader::ReadConfigFile(const char* section, const char* key, char* buffer, DWORD size) {
    if (!buffer)
        return FALSE;
    std::string value;
    // On a miss the buffer is left untouched.
    if (!ReadConfigValue(section, key, value))
        return FALSE;
    CopyBounded(value, buffer, size);
    return TRUE;
}

int CConfigReader::ReadStringFromConfigFile(const char* section, const char* key, const char* def,
                                            char* buffer, DWORD size) {
    if (!buffer || size == 0)
        return 0;
    std::string value;
    if (ReadConfigValue(section, key, value))
        CopyBounded(value, buffer, size);
    else if (def)
        CopyBounded(def, buffer, size);
    else
        return 0;
    // Returns the copied length, which is 0 both when there is neither a value nor a default and
    // when the stored value is empty.
    return static_cast<int>(strlen(buffer));
}

int CConfigReader::GetStringParam(const char* section, const char* key, char* buffer, DWORD size,
                                  const char* def) {
    return ReadStringFromConfigFile(section, key, def, buffer, size);
}

int CConfigReader::ReadIntFromConfigFile(const char* section, const char* key, int def) {
    std::string value;
    int64_t number;
    // A value is taken only when its leading number fits an int: "12ms" gives 12, while
    // "3000000000" falls back to def.
    if (!ReadConfigValue(section, key, value) || !ParseLeadingInt64(value, number) || number < INT_MIN ||
        number > INT_MAX)
        return def;
    return static_cast<int>(number);
}

int CConfigReader::GetIntParam(const char* section, const char* key, int def) {
    return ReadIntFromConfigFile(section, key, def);
}

WORD CConfigReader::GetWordParam(const char* section, const char* key, WORD def) {
    std::string value;
    int64_t number;
    if (!ReadConfigValue(section, key, value) || !ParseLeadingInt64(value, number))
        return def;
    return static_cast<WORD>(number);
}

DWORD CConfigReader::GetDWordParam(const char* section, const char* key, DWORD def) {
    std::string value;
    int64_t number;
    if (!ReadConfigValue(section, key, value) || !ParseLeadingInt64(value, number))
        return def;
    return static_cast<DWORD>(number);
}

BOOL CConfigReader::GetBOOLParam(const char* section, const char* key, BOOL def) {
    std::string value;
    if (!ReadConfigValue(section, key, value) || value.empty())
        return def;
    // Only "true" in any letter case, or "1", gives TRUE, so "yes" reads as FALSE; an absent or
    // empty value gives def.
    return strcasecmp(value.c_str(), "true") == 0 || value == "1" ? TRUE : FALSE;
}

int64_t CConfigReader::GetLongLongParam(const char* section, const char* key, int64_t def) {
    std::string value;
    if (!ReadConfigValue(section, key, value) || value.empty())
        return def;
    // strtoll's own limits apply: on overflow it returns LLONG_MAX or LLONG_MIN.
    return strtoll(value.c_str(), nullptr, 10); // 0 when it holds no number
}

// ---- CConfigReader: writing ----

BOOL CConfigReader::WriteStringParam(const char* section, const char* key, const char* value) {
    CLockObjT<CMutexWrapper> guard(ConfigLock());
    std::unique_ptr<CConfigureMgr>& mgr = Manager();
    // The first write loads the existing file so that Save keeps its entries; if the file cannot
    // be read, the table starts empty.
    if (!mgr) {
        mgr = std::make_unique<CConfigureMgr>();
        std::string path;
        GetConfigFilePath(path);
        mgr->ReadConfigureFromFile(path.c_str());
    }
    return mgr->UpdateConfigure(section, key, value);
}

BOOL CConfigReader::WriteDWORDParam(const char* section, const char* key, DWORD value) {
    char text[16];
    // Written in decimal; 16 bytes hold the ten digits a DWORD can need.
    snprintf(text, sizeof(text), "%u", static_cast<unsigned>(value));
    return WriteStringParam(section, key, text);
}

BOOL CConfigReader::WriteBOOLParam(const char* section, const char* key, BOOL value) {
    // The same spellings that GetBOOLParam reads back as TRUE and FALSE.
    return WriteStringParam(section, key, value ? "true" : "false");
}

BOOL CConfigReader::WriteLongLongParam(const char* section, const char* key, int64_t value) {
    char text[32];
    snprintf(text, sizeof(text), "%" PRId64, value);
    return WriteStringParam(section, key, text);
}

int CConfigReader::Save() {
    CLockObjT<CMutexWrapper> guard(ConfigLock());
    std::unique_ptr<CConfigureMgr>& mgr = Manager();
    // Without pending writes the file is not touched.
    if (!mgr)
        return RV_OK;
    std::string path;
    GetConfigFilePath(path);
    // Save2File replaces the whole file with the table, so comment lines and entries with empty
    // values from the old file are not carried over.
    if (!mgr->Save2File(path.c_str()))
        return RV_ERROR_FAILURE; // the values stay recorded for another try
    mgr.reset();
    return RV_OK;
}

void CConfigReader::Clear() {
    CLockObjT<CMutexWrapper> guard(ConfigLock());
    std::string path;
    GetConfigFilePath(path);
    // Values recorded before (and those loaded from the file) go as well, so
    // that the next Save writes only what is written after this call.
    if (Manager())
        Manager()->RemoveAll();
    else
        Manager() = std::make_unique<CConfigureMgr>();
    // Because the manager now exists, the next write does not reload the file just deleted.
    Manager()->Clear(path.c_str());
}

// ---- record homes ----

extern "C" const char* GetRPHome(BOOL cache) {
    if (cache) {
        // Computed once per process: run home + "/cache/recordplay/", with each level created in
        // turn, since MakeDirectory makes only one level.
        static const std::string s_cache_home = [] {
            std::string home = std::string(CConfigReader::GetProcRunHome()) + "/cache";
            MakeDirectory(home);
            home += "/recordplay";
            MakeDirectory(home);
            return home + "/";
        }();
        return s_cache_home.c_str();
    }
    // Computed once per process: "recordpath" in section "general", then QV_RECORD_HOME, then
    // "/tmp", always ending in '/'. Changes to the file after the first call are not seen.
    static const std::string s_rp_home = [] {
        std::string home;
        if (CConfigReader::ReadConfigValue("general", "recordpath", home) &&
            home.size() > CConfigReader::MAX_PATH_LEN) {
            QV_LOG_ERROR("recordpath is longer than " << static_cast<int>(CConfigReader::MAX_PATH_LEN)
                                                      << " characters: ignored");
            home.clear();
        }
        if (home.empty())
            home = PathFromEnv("QV_RECORD_HOME");
        if (home.empty())
            home = "/tmp";
        if (home.back() != '/')
            home += '/';
        return home;
    }();
    return s_rp_home.c_str();
}

// ---- the logger's settings lookup ----

int CLogWrapper::GetLogSetting(const char* key, char out[64]) {
    // One extra byte lets a 64-character value be read whole.
    char value[65] = {};
    const int len = CConfigReader::GetStringParam("log", key, value, sizeof(value), nullptr);
    memset(out, 0, 64);
    // A missing value, or one shorter than four characters, returns 1 with out left zeroed.
    if (len < 4)
        return 1;
    if (strcasecmp(value + len - 4, "TRUE") != 0)
        return 0;
    if (len > 4)
        memcpy(out, value, static_cast<size_t>(len - 5 > 0 ? len - 5 : 0));
    return 1;
}

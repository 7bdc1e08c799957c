/*
 * Keeps a bounded, least recently used set of recording folders under one root. The index is
 * loaded into a name-to-stamp map and a (stamp, name) set ordered oldest first, and Forget keeps
 * the two in step. AddNewDir restamps a folder, cleanCache evicts the oldest other folders until
 * the count fits, and rewriteList saves the set. Names are checked with IsSafeCacheFolderName when
 * read from the index and again before removal.
 */
#include "core/vod/cache_mgr.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <vector>

#include "core/base/log/log_wrapper.h"
#include "core/base/util/util_api.h"
#include "core/record/number_text.h"
#include "core/record/safe_join_path.h"

namespace {

long SystemNow() {
    return static_cast<long>(std::time(nullptr));
}

CacheMgr::NowSource g_nowSource = &SystemNow;

const char kListName[] = "cache_list";

} // namespace

void CacheMgr::SetNowSourceForTest(NowSource source) {
    // A null source restores the system clock.
    g_nowSource = source ? source : &SystemNow;
}

bool IsSafeCacheFolderName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c <= ' ' || c == 0x7F)
            return false;
    std::string joined;
    return qv_record::SafeJoinPath("/cache/", name, joined) == 0;
}

std::string CacheFolderNameForBaseUrl(const std::string& aBaseUrl) {
    std::string name;
    if (aBaseUrl.size() >= 2 && aBaseUrl.back() == '/') {
        size_t prev = aBaseUrl.rfind('/', aBaseUrl.size() - 2);
        if (prev != std::string::npos)
            name = aBaseUrl.substr(prev + 1, aBaseUrl.size() - prev - 2);
    }
    if (IsSafeCacheFolderName(name))
        return name;
    std::string md5;
    // An empty or unsafe segment falls back to the hex MD5 of the whole base URL.
    CUtilAPI::HexMD5(aBaseUrl.data(), static_cast<DWORD>(aBaseUrl.size()), md5);
    return md5;
}

CacheMgr::CacheMgr(std::string root, int maxCacheNum) : m_strRootPath(std::move(root)) {
    if (!m_strRootPath.empty() && m_strRootPath.back() != '/')
        m_strRootPath += '/';
    m_nMaxCacheNum = maxCacheNum < 0 ? 0 : maxCacheNum;
    QV_LOG_INFO_THIS("max_cache_num: " << m_nMaxCacheNum);
    // A parse that fails part-way may already have filled both containers, so they are cleared and
    // the index counts as empty.
    if (!parseListFile()) {
        m_setByTime.clear();
        m_mapDirToTime.clear();
    }
}

bool CacheMgr::parseListFile() {
    std::FILE* fp = std::fopen((m_strRootPath + kListName).c_str(), "rb");
    if (!fp)
        return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), fp)) > 0)
        text.append(buf, n);
    std::fclose(fp);

    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line, '\n')) {
        std::istringstream words(line);
        std::vector<std::string> pieces;
        std::string w;
        while (words >> w)
            pieces.push_back(w);
        if (pieces.empty())
            continue;
        // A name that is not one plain component would make eviction remove
        // something outside the cache: the whole index is distrusted.
        if (pieces.size() != 2 || !IsSafeCacheFolderName(pieces[1])) {
            QV_LOG_INFO_THIS("parse failed, format error");
            return false;
        }
        const long t = static_cast<long>(static_cast<int32_t>(qv_record::ParseInt64(pieces[0])));
        // When a name repeats, the first line's stamp wins, so each container keeps one entry per
        // name.
        if (m_mapDirToTime.emplace(pieces[1], t).second)
            m_setByTime.emplace(t, pieces[1]);
    }
    QV_LOG_INFO_THIS("parse result: ");
    for (const auto& [t, name] : m_setByTime)
        QV_LOG_INFO_THIS("time: " << t << " dir name: " << name);
    return true;
}

void CacheMgr::Forget(const std::string& name) {
    auto it = m_mapDirToTime.find(name);
    if (it == m_mapDirToTime.end())
        return;
    m_setByTime.erase({it->second, name});
    m_mapDirToTime.erase(it);
}

std::string CacheMgr::AddNewDir(const std::string& name) {
    const long now = g_nowSource();
    if (m_mapDirToTime.count(name))
        QV_LOG_INFO_THIS("find dir in cache: " << name);
    // Removing the old entry first keeps the set from holding the folder twice under two stamps.
    Forget(name);
    m_mapDirToTime[name] = now;
    m_setByTime.emplace(now, name);
    cleanCache(name);
    const std::string dir = m_strRootPath + name;
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        QV_LOG_WARN_THIS("cannot make " << dir << ", errno=" << errno);
    return dir + "/";
}

void CacheMgr::cleanCache(const std::string& keep) {
    // With a maximum of 0 and only keep listed, begin is keep, ++ reaches end and the loop breaks.
    while (m_mapDirToTime.size() > static_cast<size_t>(m_nMaxCacheNum)) {
        // The folder being opened may look oldest (an index stamped later
        // than the clock): it stays, on disk and in the index, or it would
        // be cached outside the index where no eviction reaches it.
        auto oldest = m_setByTime.begin();
        if (oldest != m_setByTime.end() && oldest->second == keep)
            ++oldest;
        if (oldest == m_setByTime.end())
            break;
        const std::string name = oldest->second;
        // Only folders directly under the root were ever admitted (names are
        // checked on the way in), so this stays inside the cache.
        if (IsSafeCacheFolderName(name) && !m_strRootPath.empty())
            CUtilAPI::RemoveAllFiles(m_strRootPath + name, TRUE);
        QV_LOG_INFO_THIS("remove the lru dir: " << name);
        // The entry is dropped even when the name failed the check, so an unsafe name leaves the
        // index without touching the disk.
        Forget(name);
    }
    rewriteList();
}

void CacheMgr::rewriteList() {
    const std::string tmp = m_strRootPath + kListName + ".tmp";
    std::FILE* fp = std::fopen(tmp.c_str(), "wb");
    if (!fp) {
        QV_LOG_INFO_THIS("open cache file list tmp failed: " << tmp);
        return;
    }
    bool ok = true;
    for (const auto& [t, name] : m_setByTime) {
        const std::string line = std::to_string(t) + " " + name + "\n";
        ok = ok && std::fwrite(line.data(), 1, line.size(), fp) == line.size();
    }
    ok = std::fclose(fp) == 0 && ok;
    // Writing a temporary file and renaming it leaves the previous index untouched when any write
    // fails; the temporary file is then removed.
    if (!ok || std::rename(tmp.c_str(), (m_strRootPath + kListName).c_str()) != 0) {
        QV_LOG_WARN_THIS("cannot write " << m_strRootPath << kListName);
        std::remove(tmp.c_str());
    }
}

// CacheMgr: the recording cache of the recorded-session player. One folder
// per recording directly under the cache root, and a text index "cache_list"
// in the root ("<seconds> <name>\n" per folder, oldest first) that says when
// each folder was last used; opening a recording marks its folder and removes
// the least recently used folders beyond the maximum. Made by the player for
// one URL Play and used on the player's thread only.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

class CacheMgr {
public:
    // The root gets a trailing "/"; a negative maximum counts as 0. Loads the
    // index; a missing or malformed one counts as an empty cache.
    CacheMgr(std::string root, int maxCacheNum);

    // Loads "cache_list"; false when it cannot be opened or a line is not
    // "<number> <safe folder name>".
    bool parseListFile();
    // Marks the folder as used now, evicts others, rewrites the index and
    // makes the folder; root + name + "/". The name must pass
    // IsSafeCacheFolderName. The folder itself is never evicted, so with a
    // maximum of 0 it is the one folder left.
    std::string AddNewDir(const std::string& name);
    // Evicts the least recently used folders other than `keep` down to the
    // maximum, then rewriteList.
    void cleanCache(const std::string& keep = std::string());
    // Writes the index through "cache_list.tmp", moved over the old one.
    void rewriteList();

    // Seconds since 1970 as the cache sees them; tests replace the source.
    typedef long (*NowSource)();
    static void SetNowSourceForTest(NowSource source);

private:
    void Forget(const std::string& name);

    std::string m_strRootPath;
    int m_nMaxCacheNum = 0;
    // Least recently used first. Two folders stamped in the same second are
    // both kept, ordered by name.
    std::set<std::pair<long, std::string>> m_setByTime;
    std::map<std::string, long> m_mapDirToTime;
};

// A folder name the cache may make and later remove under its root: one
// plain path component (no "/" or "\", not "." or "..", no blank or control
// character, which the index could not hold), at most 255 bytes.
bool IsSafeCacheFolderName(const std::string& name);

// The cache folder of a recording whose record XML lies at aBaseUrl (ending
// in "/"): its last path segment when that is a safe name, otherwise the hex
// MD5 of the base URL, so a URL never picks a folder outside the root.
std::string CacheFolderNameForBaseUrl(const std::string& aBaseUrl);

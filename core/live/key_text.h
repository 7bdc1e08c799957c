// The sensitive-word filter: downloads a word list (UTF-8, one word a line)
// once, builds a trie of code points and masks every listed word in a text
// with one "*" per code point, ignoring ASCII case and letting separators
// (blanks, "-", "!", ...) stand inside a word.
//
// Created, downloaded into and deleted on the core's main task thread.
// Filter may run on any thread at the same time: it reads the trie under a
// shared lock that the rebuild takes exclusively, and when no list is built
// it posts the new download request to the main task thread.
#pragma once

#include "core/live/writer_first_lock.h"
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/smart_pointer.h"
#include "core/http/client/http_get_file.h"
#include "core/live/key_matcher.h"
#include "core/live/key_prefilter.h"

namespace SensiviteTextFilter {

class CKeyNode {
public:
    explicit CKeyNode(DWORD code) : m_code(code) {}
    ~CKeyNode();
    CKeyNode(const CKeyNode&) = delete;
    CKeyNode& operator=(const CKeyNode&) = delete;

    // The child for the code point; made when missing and `create` is set.
    CKeyNode* NextNode(DWORD code, BOOL create);
    bool HasChildren() const { return m_children && !m_children->empty(); }

    DWORD m_code;
    BYTE m_end = 0; // a listed word ends here
    // Owned, with its nodes; sorted by code point. A node has few children
    // and the filter looks one up per code point read: a short array
    // searched in halves beats a tree of separate allocations.
    std::vector<std::pair<DWORD, CKeyNode*>>* m_children = nullptr;
};

class CKeyText : public IHttpGetFileSink {
public:
    // Starts downloading the list from the address (main task thread).
    explicit CKeyText(const std::string& strURL);
    ~CKeyText() override;
    CKeyText(const CKeyText&) = delete;
    CKeyText& operator=(const CKeyText&) = delete;

    // Starts the download (main task thread). 0 for an empty address;
    // 10001 while a download is held or a list is built; the download's
    // refusal.
    int Request(const std::string& strURL);
    // Releases the download and empties the trie (main task thread). 0.
    int Clear();

    void OnDownloadResult(int result, IHttpGetFile* file) override;
    void OnDownloadPercent(BYTE percent, IHttpGetFile* file) override {}

    // Splits a list into words (blank lines skipped, CR, LF or both end a
    // line, a UTF-8 byte-order mark skipped, the last line taken without a
    // line end) and adds them; the caller holds the lock exclusively.
    void BuildKeys(const std::string& list);
    // Adds one word (the same lock rule); the matcher is compiled again
    // unless BuildKeys adds a whole list, which compiles it once at its end.
    void Save(const std::string& word);

    // Masks the listed words of strIn into strOut (strOut untouched for an
    // empty input). Any thread. Returns 0.
    int Filter(const std::string& strIn, std::string& strOut);

    static DWORD Up2Low(DWORD& code);
    static BOOL IsSkip(DWORD code);

    // Replaces the trie with the words of a list (the download, tests).
    void Rebuild(const std::string& list);
    // Whether Filter first finds the places where a word could start with
    // one pass of CKeyPrefilter (the default) or walks from every code
    // point. Both give the same result; tests and the fuzz target compare them.
    void UsePrefilter(bool use);
    // The posted request reached the main task thread.
    void OnRequestPosted();

private:
    void Clear_i();
    // Asks the main task thread to request the list again (once at a time).
    void PostRequest();

    std::string m_strURL;
    CSmartPointer<IHttpGetFile> m_file; // main task thread only
    mutable CWriterFirstLock m_lock;    // guards m_roots
    std::map<DWORD, CKeyNode*> m_roots; // owned
    // The roots of the Basic Multilingual Plane by code point (the same
    // nodes as m_roots; empty while no word is listed): one index per code
    // point read instead of a walk down the map.
    std::vector<CKeyNode*> m_bmpRoots;
    // The trie compiled for Filter; guarded by m_lock like the trie.
    CKeyMatcher m_matcher;
    // The words without their separators, for one pass over a text first;
    // guarded by m_lock like the trie.
    CKeyPrefilter m_prefilter;
    bool m_usePrefilter = true; // under m_lock
    bool m_building = false;    // BuildKeys is adding a list; under m_lock
    std::atomic<bool> m_requestPosted{false};
    // Liveness token for the posted request: reset by the destructor.
    std::shared_ptr<CKeyText*> m_self;
};

} // namespace SensiviteTextFilter

#include "core/live/key_text.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"

namespace SensiviteTextFilter {

namespace {

// IsSkip for the Latin-1 range by one table look-up: the filter asks it for
// every code point that does not continue a word.
struct CSkipTable {
    bool skip[0x100];
    CSkipTable() {
        for (DWORD c = 0; c < 0x100; ++c)
            skip[c] = CKeyText::IsSkip(c) != FALSE;
    }
};

inline bool IsSkipFast(DWORD code) {
    static const CSkipTable table;
    return code < 0x100 ? table.skip[code] : CKeyText::IsSkip(code) != FALSE;
}

// The largest per-thread code point buffer kept between calls.
constexpr size_t kKeptCodePoints = 65536;

std::vector<DWORD> ToCodePoints(const std::string& text) {
    int count = CUtilAPI::UTF82Unicode(text, nullptr, 0);
    std::vector<DWORD> codes(count > 0 ? static_cast<size_t>(count) : 0);
    if (count > 0)
        codes.resize(static_cast<size_t>(CUtilAPI::UTF82Unicode(text, codes.data(), count)));
    return codes;
}

// Runs the filter's Request on the main task thread, if the filter still lives.
class CKeyTextRequestMsg : public IMsg {
public:
    explicit CKeyTextRequestMsg(std::weak_ptr<CKeyText*> filter) : m_filter(std::move(filter)) {}
    int OnMsgHandled() override {
        if (std::shared_ptr<CKeyText*> self = m_filter.lock())
            (*self)->OnRequestPosted();
        return RV_OK;
    }

private:
    std::weak_ptr<CKeyText*> m_filter;
};

} // namespace

CKeyNode::~CKeyNode() {
    if (m_children) {
        for (auto& child : *m_children)
            delete child.second;
        delete m_children;
    }
}

CKeyNode* CKeyNode::NextNode(DWORD code, BOOL create) {
    auto byCode = [](const std::pair<DWORD, CKeyNode*>& child, DWORD c) { return child.first < c; };
    std::vector<std::pair<DWORD, CKeyNode*>>::iterator it;
    if (m_children) {
        it = std::lower_bound(m_children->begin(), m_children->end(), code, byCode);
        if (it != m_children->end() && it->first == code)
            return it->second;
    }
    if (!create)
        return nullptr;
    if (!m_children) {
        m_children = new std::vector<std::pair<DWORD, CKeyNode*>>;
        it = m_children->end();
    }
    CKeyNode* node = new CKeyNode(code);
    m_children->insert(it, {code, node});
    return node;
}

CKeyText::CKeyText(const std::string& strURL) : m_strURL(strURL), m_self(std::make_shared<CKeyText*>(this)) {
    QV_LOG_INFO_THIS("new begin strURL=" << strURL);
    (void)Request(strURL);
}

CKeyText::~CKeyText() {
    QV_LOG_INFO_THIS("destory begin");
    m_self.reset();
    Clear();
    QV_LOG_INFO_THIS("destory end");
}

int CKeyText::Request(const std::string& strURL) {
    if (strURL.empty())
        return RV_OK;
    if (m_file.Get() || !m_roots.empty()) {
        QV_ASSERT_LOG_("m_file.Get() == NULL && m_roots.empty()");
        return RV_ERROR_FAILURE;
    }
    m_file = CreateHttpGetFile();
    // Connection failures are retried every second; a 404 ends the download.
    int rv = m_file->Downlaod(strURL, this, "", TRUE, FALSE);
    if (rv != RV_OK) {
        QV_LOG_ERROR_THIS("Downlaod failed, rv=" << rv << ",strURL=" << strURL);
        m_file = nullptr;
    }
    return rv;
}

int CKeyText::Clear() {
    if (m_file.Get()) {
        m_file->Cancel();
        m_file = nullptr;
    }
    std::unique_lock<CWriterFirstLock> guard(m_lock);
    Clear_i();
    return RV_OK;
}

void CKeyText::Clear_i() {
    for (auto& root : m_roots)
        delete root.second;
    m_roots.clear();
    m_bmpRoots.clear();
    m_bmpRoots.shrink_to_fit();
    m_matcher.Clear();
    m_prefilter.Clear();
}

void CKeyText::OnDownloadResult(int result, IHttpGetFile* file) {
    if (result != RV_OK) {
        // The download stays held: the filter lets every text through.
        QV_LOG_ERROR_THIS("word list download failed, result=" << result << ",strURL=" << m_strURL);
        return;
    }
    CDataPackage* data = file ? file->GetFileData() : nullptr;
    if (!data) {
        QV_LOG_WARN_THIS("word list download gave no body, strURL=" << m_strURL);
        return;
    }
    std::string list = data->FlattenPackage();
    m_file = nullptr; // released from inside its own report, which it allows
    Rebuild(list);
    QV_LOG_INFO_THIS("word list built, bytes=" << list.size() << ",roots=" << m_roots.size());
}

void CKeyText::Rebuild(const std::string& list) {
    std::unique_lock<CWriterFirstLock> guard(m_lock);
    Clear_i();
    BuildKeys(list);
}

void CKeyText::BuildKeys(const std::string& list) {
    if (list.size() < 2)
        return;
    m_building = true;
    size_t pos = 0;
    if (list.size() > 3 && static_cast<unsigned char>(list[0]) == 0xEF &&
        static_cast<unsigned char>(list[1]) == 0xBB)
        pos = 3; // UTF-8 byte-order mark
    size_t start = 0;
    bool open = false;
    for (size_t i = pos; i < list.size(); ++i) {
        char c = list[i];
        if (c != '\n' && c != '\r') {
            if (!open) {
                open = true;
                start = i;
            }
        } else if (open) {
            Save(list.substr(start, i - start));
            open = false;
        }
    }
    // A list saved without a final line end still lists its last word.
    if (open)
        Save(list.substr(start));
    m_building = false;
    m_matcher.Build(m_roots);
    m_prefilter.Build(m_roots);
}

void CKeyText::Save(const std::string& word) {
    std::vector<DWORD> codes = ToCodePoints(word);
    if (codes.empty())
        return;
    for (DWORD& code : codes)
        Up2Low(code);
    CKeyNode*& root = m_roots[codes[0]];
    if (!root) {
        root = new CKeyNode(codes[0]);
        if (codes[0] < 0x10000) {
            if (m_bmpRoots.empty())
                m_bmpRoots.assign(0x10000, nullptr);
            m_bmpRoots[codes[0]] = root;
        }
    }
    CKeyNode* node = root;
    for (size_t k = 1; k < codes.size(); ++k)
        node = node->NextNode(codes[k], TRUE);
    node->m_end = 1;
    if (!m_building) {
        m_matcher.Build(m_roots);
        m_prefilter.Build(m_roots);
    }
}

void CKeyText::UsePrefilter(bool use) {
    std::unique_lock<CWriterFirstLock> guard(m_lock);
    m_usePrefilter = use;
}

DWORD CKeyText::Up2Low(DWORD& code) {
    if (code >= 'A' && code <= 'Z')
        code += 'a' - 'A';
    return code;
}

BOOL CKeyText::IsSkip(DWORD code) {
    DWORD mapped;
    if (code < 0x100)
        mapped = code;
    else if (code == 0x2014 || code == 0xFF01 || code == 0xFFE5)
        return TRUE;
    else if (code == 0x3000)
        mapped = 0x20;
    else if (code >= 0xFF02 && code <= 0xFF5E)
        mapped = code - 0xFEE0;
    else
        return FALSE;
    switch (mapped) {
    case ' ':
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '+':
    case '-':
    case '/':
    case '=':
    case '@':
    case '\\':
    case '^':
    case '_':
    case '|':
    case '~':
        return TRUE;
    default:
        return FALSE;
    }
}

void CKeyText::PostRequest() {
    if (m_requestPosted.exchange(true))
        return;
    CThreadManager* manager = CThreadManager::Peek();
    CTaskWrapper* main = manager ? manager->GetMainThread() : nullptr;
    IMsgQueue* queue = main ? main->GetMsgQueue() : nullptr;
    // The download object lives on the main task thread: ask it there.
    if (!queue || queue->Post(new CKeyTextRequestMsg(m_self)) != RV_OK)
        m_requestPosted = false;
}

void CKeyText::OnRequestPosted() {
    m_requestPosted = false;
    (void)Request(m_strURL);
}

int CKeyText::Filter(const std::string& strIn, std::string& strOut) {
    if (strIn.empty())
        return RV_OK;
    std::shared_lock<CWriterFirstLock> guard(m_lock);
    if (m_matcher.IsEmpty()) {
        guard.unlock();
        strOut = strIn;
        if (!m_strURL.empty())
            PostRequest();
        return RV_OK;
    }
    // Per-thread buffers: a chat text is filtered on every message, and
    // fresh vectors for each would cost more than the matching.
    thread_local std::vector<DWORD> in;
    // With the prefilter: each code point's byte offset, and the offsets
    // from which a walk may find a word (1); other walks cannot mask.
    thread_local std::vector<uint32_t> offsets;
    thread_local std::vector<uint8_t> possible;
    const size_t size = strIn.size();
    size_t from = 0; // the bytes before it stay as they are
    bool pre = false;
    if (m_usePrefilter && m_prefilter.IsUsable() && size < 0xFFFFFFFFu &&
        CKeyPrefilter::IsValidUtf8(strIn.data(), size)) {
        from = size;
        const bool found = m_prefilter.Scan(strIn.data(), size, [&](size_t runStart, size_t start) {
            if (!pre) {
                possible.assign(size, 0);
                pre = true;
            }
            // The separators before start may begin the word too: they
            // pass the check below as separators.
            possible[start] = 1;
            from = std::min(from, runStart);
        });
        if (!found) {
            strOut = strIn;
            return RV_OK;
        }
        // Walks that start before `from` cannot mask: each gives back its
        // first code point, so the text up to there is copied as it is.
        const auto* p = reinterpret_cast<const unsigned char*>(strIn.data());
        in.resize(size - from);
        offsets.resize(size - from);
        size_t n = 0;
        for (size_t i = from; i < size; ++n) {
            const unsigned char lead = p[i];
            offsets[n] = static_cast<uint32_t>(i);
            if (lead < 0x80) {
                in[n] = lead;
                ++i;
            } else if (lead < 0xE0) {
                in[n] = (static_cast<DWORD>(lead & 0x1F) << 6) | (p[i + 1] & 0x3F);
                i += 2;
            } else if (lead < 0xF0) {
                in[n] = (static_cast<DWORD>(lead & 0x0F) << 12) | (static_cast<DWORD>(p[i + 1] & 0x3F) << 6) |
                        (p[i + 2] & 0x3F);
                i += 3;
            } else {
                in[n] = (static_cast<DWORD>(lead & 0x07) << 18) |
                        (static_cast<DWORD>(p[i + 1] & 0x3F) << 12) |
                        (static_cast<DWORD>(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
                i += 4;
            }
        }
        in.resize(n);
    } else {
        in.resize(size); // never more code points than bytes
        in.resize(static_cast<size_t>(
            std::max(0, CUtilAPI::UTF82Unicode(strIn, in.data(), static_cast<int>(in.size())))));
        if (in.empty()) {
            strOut = strIn;
            return RV_OK;
        }
    }
    // The output is written through a pointer into a per-thread buffer that
    // holds the longest result (six bytes a code point), then copied once:
    // a check of the string's room for every code point would cost more than
    // the look-ups. The caller may filter a text into itself.
    thread_local std::vector<char> bytes;
    if (bytes.size() < from + in.size() * 6)
        bytes.resize(from + in.size() * 6);
    char* w = bytes.data();
    if (from) {
        std::memcpy(w, strIn.data(), from);
        w += from;
    }
    auto put = [&w](DWORD code) {
        if (code < 0x80) {
            *w++ = static_cast<char>(code);
            return;
        }
        // The two- and three-byte forms (Latin, CJK) inline: most of a
        // Chinese chat text is copied through here.
        if (code < 0x800) {
            w[0] = static_cast<char>(0xC0 | (code >> 6));
            w[1] = static_cast<char>(0x80 | (code & 0x3F));
            w += 2;
            return;
        }
        if (code < 0x10000) {
            w[0] = static_cast<char>(0xE0 | (code >> 12));
            w[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            w[2] = static_cast<char>(0x80 | (code & 0x3F));
            w += 3;
            return;
        }
        BYTE buf[6];
        int size = sizeof(buf);
        CUtilAPI::Unicode2UTF8(code, buf, size);
        std::memcpy(w, buf, static_cast<size_t>(size));
        w += size;
    };
    // The running candidate is in[candStart, i): the code points read since
    // a word's first one matched, separators included.
    const CKeyMatcher& m = m_matcher;
    uint32_t node = CKeyMatcher::kNone;
    bool matched = false;
    size_t candStart = 0;
    size_t matchEnd = 0; // input index of the match's last code point
    size_t matchLen = 0; // candidate code points of the match
    auto writeMasked = [&](size_t count) {
        for (size_t k = candStart; k < candStart + count; ++k)
            put(IsSkipFast(in[k]) ? in[k] : static_cast<DWORD>('*'));
    };
    // A candidate that ends without a word gives back only its first code
    // point: a word may start inside it (even across a skipped separator).
    auto giveBack = [&](size_t& i) {
        node = CKeyMatcher::kNone;
        if (!matched) {
            put(in[candStart]);
            i = candStart + 1;
        } else {
            writeMasked(matchLen);
            i = matchEnd + 1; // what followed the match is read again
        }
    };
    size_t i = 0;
    while (i < in.size() || node != CKeyMatcher::kNone) {
        if (i == in.size()) {
            giveBack(i);
            continue;
        }
        DWORD f = in[i];
        Up2Low(f);
        if (node == CKeyMatcher::kNone) {
            // A separator may begin a word; other code points begin one
            // only where the prefilter found it.
            if (pre && !possible[offsets[i]] && !IsSkipFast(in[i])) {
                put(in[i++]);
                continue;
            }
            const uint32_t root = m.Root(f);
            if (root == CKeyMatcher::kNone) {
                put(in[i++]);
                continue;
            }
            node = root;
            candStart = i;
            matched = m.IsEnd(node) || !m.HasChildren(node);
            matchEnd = i;
            matchLen = 1;
            ++i;
            continue;
        }
        const uint32_t child = m.Next(node, f);
        if (child != CKeyMatcher::kNone) {
            if (!m.HasChildren(child)) {
                writeMasked(i + 1 - candStart);
                node = CKeyMatcher::kNone;
            } else {
                node = child;
                if (m.IsEnd(child)) {
                    matched = true;
                    matchEnd = i;
                    matchLen = i + 1 - candStart;
                }
            }
            ++i;
        } else if (IsSkipFast(in[i])) {
            ++i;
        } else {
            giveBack(i);
        }
    }
    strOut.assign(bytes.data(), static_cast<size_t>(w - bytes.data()));
    if (in.capacity() > kKeptCodePoints || bytes.capacity() > kKeptCodePoints * 6) {
        // An unusually long text does not stay held.
        std::vector<DWORD>().swap(in);
        std::vector<char>().swap(bytes);
    }
    if (offsets.capacity() > kKeptCodePoints) {
        std::vector<uint32_t>().swap(offsets);
        std::vector<uint8_t>().swap(possible);
    }
    return RV_OK;
}

} // namespace SensiviteTextFilter

// Text search, file and path helpers and host queries of CUtilAPI.
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/setup_config.h"
#include "core/base/util/util_api.h"

namespace {

// Empties the directory open as dirFd (which it closes), working only with
// names relative to open descriptors: no path is ever built, so none can be
// cut, and O_NOFOLLOW keeps the walk inside the tree.
void EmptyDirectory(int dirFd) {
    // fdopendir takes over dirFd, so closedir closes it. On failure the descriptor is closed here,
    // so every path releases it.
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        struct stat st;
        // AT_SYMLINK_NOFOLLOW classifies a link as a link, never as the directory it points to.
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // The recursion holds one open descriptor per level. The child's own call closes it
            // before the now-empty entry is removed. Removal failures are ignored.
            const int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                EmptyDirectory(child);
            unlinkat(dirfd(dir), name, AT_REMOVEDIR);
        } else {
            unlinkat(dirfd(dir), name, 0); // a symbolic link goes, never its target
        }
    }
    closedir(dir);
}

} // namespace

const char* CUtilAPI::GetLastSubStrNoCase(const char* text, const char* part) {
    if (!text || !part || !*text || !*part)
        return nullptr;
    const size_t textLen = strlen(text);
    const size_t partLen = strlen(part);
    if (partLen > textLen)
        return nullptr;
    // Start positions are tried from the last possible one down to 0, and "i-- > 0" lets the
    // unsigned index stop at 0. For "abcABCabc" and "ABC" the first try, i = 6, matches.
    for (size_t i = textLen - partLen + 1; i-- > 0;) {
        if (strncasecmp(text + i, part, partLen) == 0)
            return text + i;
    }
    return nullptr;
}

char* CUtilAPI::CopyString(const char* text) {
    if (!text)
        return nullptr;
    const size_t len = strlen(text);
    // The copy comes from new[], so the caller releases it with delete[].
    char* copy = new char[len + 1];
    memcpy(copy, text, len + 1);
    return copy;
}

int CUtilAPI::RemoveAllFiles(const std::string& strPath, BOOL removeDir) {
    QV_ASSERT_RETURN(strPath.length() > 0, RV_ERROR_INVALID_ARG);
    std::string path = strPath;
    // Trailing slashes are removed but one is kept, so "///" becomes "/" and is refused.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path == "/") {
        QV_LOG_ERROR("refusing to empty the root directory");
        return RV_ERROR_INVALID_ARG;
    }
    // The directory itself must be a directory, not a link to one.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno; // logging may change errno
        QV_LOG_WARN("cannot open directory,path=" << path << ",err=" << strerror(err));
        return RV_ERROR_INVALID_ARG;
    }
    // RV_OK comes back even if some entries, or the directory itself, could not be removed.
    EmptyDirectory(fd);
    if (removeDir)
        rmdir(path.c_str());
    return RV_OK;
}

BOOL CUtilAPI::IsFileExist(const char* path) {
    struct stat st;
    // stat follows links, so a dangling link reports FALSE; any existing file type reports TRUE.
    return path && stat(path, &st) == 0 ? TRUE : FALSE;
}

BOOL CUtilAPI::IsPlainPathComponent(const std::string& name) {
    constexpr size_t kMaxComponent = 255; // NAME_MAX of the usual file systems
    if (name.empty() || name.size() > kMaxComponent || name == "." || name == "..")
        return FALSE;
    // The explicit length 3 puts the NUL into the set, which a plain literal would end at. '/',
    // '\\' and NUL are each rejected.
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos ? TRUE : FALSE;
}

BOOL CUtilAPI::CopyFile(const char* from, const char* to, BOOL flag) {
    return FALSE;
}

const char* CUtilAPI::GetCacheTmpPath() {
    // The lambda runs once, on first use. A failed mkdir other than EEXIST is only logged, and the
    // path is returned anyway.
    static const std::string s_path = [] {
        std::string path = std::string(CConfigReader::GetProcRunHome()) + "/cache";
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            const int err = errno; // logging may change errno
            QV_LOG_WARN("mkdir failed,path=" << path << ",err=" << strerror(err));
        }
        return path;
    }();
    return s_path.c_str();
}

const char* CUtilAPI::GetMaxFreeSpaceDisk() {
    return "/tmp";
}

DWORD CUtilAPI::GetLocalIP() {
    char host[257] = {};
    // The buffer is zeroed and gethostname gets one byte less, so the name always ends in NUL.
    if (gethostname(host, sizeof(host) - 1) != 0)
        return 0;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    struct addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result)
        return 0;
    DWORD ip = 0;
    for (struct addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            // The first IPv4 result is returned as sin_addr stores it, in network byte order.
            // Every failure returns 0.
            ip = reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(result);
    return ip;
}

DWORD CUtilAPI::GetIPValue(const char* text) {
    if (!text)
        return 0;
    DWORD value = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.')
                return 0;
            ++p;
        }
        int digits = 0;
        unsigned number = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            if (++digits > 3)
                return 0;
            number = number * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        if (digits == 0)
            return 0;
        value = (value << 8) | (number & 0xFF);
    }
    // Whatever follows a fourth part ('.' and more parts) is ignored.
    if (*p != '\0' && *p != '.')
        return 0;
    return value;
}

int CUtilAPI::GetMacAddress(std::string& mac) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

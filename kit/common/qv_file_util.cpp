/*
 * Implements the static file helpers and the device tables. The folder operations share
 * regularFiles, which lists every entry that is not a folder. The age-based purges take a
 * 14-character stamp from the name, parse it as local time, and compare it against now(), which
 * reads a replaceable clock under a mutex. Seconds from names and from file metadata pass through
 * timePointOfSeconds, which clamps them to the clock's range. Each device lookup scans a table in
 * order and returns the identifier itself when nothing matches.
 */
#include "kit/common/qv_file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <utility>

#include "os/device.h"
#include "os/log.h"
#include "os/paths.h"

namespace {

// Until setClock installs a clock, the empty g_clock makes now() fall back to the system clock.
std::mutex g_clockMutex;
QVFileUtil::Clock g_clock; // guarded by g_clockMutex

// name is what the extension and stamp checks look at; path is dir + "/" + name, used for stat and
// removal.
struct DirEntry {
    std::string name;
    std::string path;
};

// Every entry that is not a folder, in the order the system lists them.
std::vector<DirEntry> regularFiles(const std::string& dir) {
    std::vector<DirEntry> out;
    DIR* d = opendir(dir.c_str());
    if (!d) {
        return out;
    }
    // readdir gives no defined order and nothing here sorts, so callers see the system's listing
    // order.
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = dir + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a link to a folder, a dangling link and an entry that
        // cannot be statted are all kept.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        out.push_back({name, path});
    }
    closedir(d);
    return out;
}

std::string extensionOf(const std::string& name) {
    // Only the text after the last dot counts, and case matters: "a.tar.gz" gives "gz", "A.ZIP"
    // gives "ZIP", and a name without a dot gives "".
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The first 14 characters of the name's last "-"-separated part; empty when
// that part is shorter.
std::string stampOf(const std::string& name) {
    // E.g. "log-12345678901234.zip" leaves "12345678901234.zip" and gives "12345678901234";
    // "a-b.zip" leaves "b.zip", too short, and gives "". A name without "-" is used whole.
    size_t dash = name.rfind('-');
    std::string last = dash == std::string::npos ? name : name.substr(dash + 1);
    return last.size() < 14 ? std::string() : last.substr(0, 14);
}

void removeQuietly(const std::string& path) {
    std::error_code ec;
    // The error_code overload means a missing file or a refused removal is ignored rather than
    // thrown.
    std::filesystem::remove(path, ec);
}

std::string documentsPath(const std::string& relative) {
    return os::paths::documentsDirectory() + "/" + relative;
}

int64_t wholeSeconds(QVFileUtil::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The clock counts in nanoseconds and spans only the years 1677 to 2262; a
// stamp outside them (a name's year 4010, a file time set far ahead) stands at
// that end of the range instead of overflowing.
QVFileUtil::TimePoint timePointOfSeconds(int64_t seconds) {
    using TimePoint = QVFileUtil::TimePoint;
    if (seconds >= wholeSeconds(TimePoint::max())) {
        return TimePoint::max();
    }
    if (seconds <= wholeSeconds(TimePoint::min())) {
        return TimePoint::min();
    }
    return TimePoint(std::chrono::seconds(seconds));
}

using NameTable = std::vector<std::pair<const char*, std::vector<const char*>>>;

std::string lookUp(const NameTable& table, const std::string& machine) {
    // The first matching row wins, so row order decides when an identifier is listed twice; an
    // unlisted identifier comes back unchanged.
    for (const auto& [name, ids] : table) {
        for (const char* id : ids) {
            if (machine == id) {
                return name;
            }
        }
    }
    return machine;
}

} // namespace

void QVFileUtil::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}

QVFileUtil::TimePoint QVFileUtil::now() {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    // The lock is held while an installed clock runs, so that clock must not call now() or
    // setClock.
    return g_clock ? g_clock() : std::chrono::system_clock::now();
}

bool QVFileUtil::isFileExisted(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling link counts as missing here.
    return stat(path.c_str(), &st) == 0;
}

bool QVFileUtil::createFileAtPath(const std::string& relativePath) {
    std::string path = documentsPath(relativePath);
    struct stat st {};
    // Unlike isFileExisted, lstat also sees a dangling link, which makes the call return false.
    if (lstat(path.c_str(), &st) == 0) {
        return false;
    }
    // O_EXCL refuses to open a file that appeared between the lstat and this open.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
    }
    return true;
}

bool QVFileUtil::createDirectoryAtPath(const std::string& relativePath) {
    std::string path = documentsPath(relativePath);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        return false;
    }
    os::paths::createDirectories(path);
    return true;
}

void QVFileUtil::clearCachesWithFilePath(const std::string& path) {
    std::error_code ec;
    // remove_all reports a count; zero without an error means nothing was there, which is turned
    // into an error so it is logged instead of printed.
    auto removed = std::filesystem::remove_all(path, ec);
    if (!ec && removed == 0) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (!ec) {
        printf("*** remove log file : %s\n\n", path.c_str());
        fflush(stdout);
    } else {
        os::log("error : can`t remove path %s ,reason : %s", path.c_str(), ec.message().c_str());
    }
}

double QVFileUtil::sizeWithFilePath(const std::string& path) {
    struct stat st {};
    // A path that cannot be statted reports 0, the same as an empty file.
    if (stat(path.c_str(), &st) != 0) {
        return 0;
    }
    // 64-bit: logs of 2 GiB or more must not come out negative.
    return static_cast<double>(static_cast<int64_t>(st.st_size)) / (1024.0 * 1024.0);
}

std::string QVFileUtil::getDiagnosisRootFilePath() {
    return os::paths::documentsDirectory() + "/Diagnosis";
}

std::vector<std::string> QVFileUtil::getAllHistoryLogInDir(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& file : regularFiles(dir)) {
        std::string ext = extensionOf(file.name);
        if (ext == "json" || ext == "log" || ext == "pcm") {
            out.push_back(file.path);
        }
    }
    return out;
}

std::vector<std::string> QVFileUtil::getAllHistoryZipInDir(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& file : regularFiles(dir)) {
        // Both a "zip" extension and a "-" in the name are required before the stamp is looked at.
        if (extensionOf(file.name) != "zip" || file.name.find('-') == std::string::npos) {
            continue;
        }
        std::string stamp = stampOf(file.name);
        if (stamp.empty()) {
            continue;
        }
        // A 14-character stamp that is not all digits counts as 1970, so "x-abcdefghijklmn.zip" is
        // removed.
        if (isBeforeDays(3, stamp)) {
            removeQuietly(file.path);
        } else {
            out.push_back(file.path);
        }
    }
    return out;
}

void QVFileUtil::clearHistoryZipInDirOutDate(const std::string& dir) {
    for (const auto& file : regularFiles(dir)) {
        std::string ext = extensionOf(file.name);
        // No "-" is required here, so a whole name of 14 or more characters serves as the stamp;
        // e.g. "diagnosis_report.log" yields "diagnosis_repo", which is not digits, counts as 1970
        // and is removed.
        if (ext != "zip" && ext != "log" && ext != "json") {
            continue;
        }
        std::string stamp = stampOf(file.name);
        if (!stamp.empty() && isBeforeDays(3, stamp)) {
            removeQuietly(file.path);
            os::log("[QVFileUtil] remove log file : %s", file.path.c_str());
        }
    }
}

void QVFileUtil::clearJsonFileInDir(const std::string& dir) {
    for (const auto& file : regularFiles(dir)) {
        if (extensionOf(file.name) == "json") {
            removeQuietly(file.path);
        }
    }
}

void QVFileUtil::clearHistoryAnnoPicInDirOutDate() {
    for (const auto& file : regularFiles(getAnnoPicPath())) {
        // The creation (birth) time where the file system keeps one, else the
        // last modification.
        struct statx stx {};
        // With AT_SYMLINK_NOFOLLOW a link's own times are read; an entry statx cannot read is
        // skipped and kept.
        if (statx(AT_FDCWD, file.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0) {
            continue;
        }
        // stx_mask shows whether the file system filled in the birth time.
        int64_t seconds = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
        if (isBeforeDays(1, timePointOfSeconds(seconds))) {
            removeQuietly(file.path);
            os::log("[QVFileUtil] remove log file : %s", file.path.c_str());
        }
    }
}

std::string QVFileUtil::getAnnoPicPath() {
    return os::paths::documentsDirectory() + "/QuorvanePicture";
}

std::string QVFileUtil::getDocSwfPath() {
    std::string path = os::paths::cachesDirectory() + "/QuorvaneCaches";
    struct stat st {};
    // The folder is made when it is missing or something else holds its name; a failed creation is
    // only logged and the path is returned anyway.
    if ((stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) && !os::paths::createDirectories(path)) {
        os::log("Create Dv DocPage Directory Failed.");
    }
    return path;
}

void QVFileUtil::clearDocSwfFiles() {
    // regularFiles skips subfolders, so the files inside them stay.
    for (const auto& file : regularFiles(getDocSwfPath())) {
        removeQuietly(file.path);
    }
}

bool QVFileUtil::writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    // The temporary sits in the destination's folder so the rename stays on one file system and
    // swaps the content in one step; mkstemp fills in the X's and creates the file with mode 0600,
    // hence the fchmod to 0644.
    std::string temp = path + ".tmp-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        // Short writes loop until all bytes are written; a result of 0 ends the loop rather than
        // spinning.
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    bool ok = done == data.size() && fchmod(fd, 0644) == 0;
    // close runs whatever happened before, so the descriptor is not leaked, and its result counts
    // because a write error can surface only on close.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        // The temporary is removed on every failure, so no ".tmp-" file is left beside the target.
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool QVFileUtil::isBeforeDays(int32_t days, const std::string& dataStr) {
    TimePoint when{}; // 1970: a stamp that does not parse counts as old
    bool digits = dataStr.size() == 14 && dataStr.find_first_not_of("0123456789") == std::string::npos;
    struct tm t {};
    if (digits) {
        const char* end = strptime(dataStr.c_str(), "%Y%m%d%H%M%S", &t);
        // strptime must consume the whole string; a field it rejects, such as month 13, leaves the
        // 1970 default.
        if (end && *end == '\0') {
            // -1 lets mktime choose daylight saving time from the local zone; the zeroed 0 would
            // read a summer stamp as standard time, an hour off.
            t.tm_isdst = -1;
            time_t seconds = mktime(&t);
            // mktime also returns -1 for the second before the epoch; that stamp then counts as
            // 1970, which is old either way.
            if (seconds != static_cast<time_t>(-1)) {
                when = timePointOfSeconds(seconds);
            }
        }
    }
    return isBeforeDays(days, when);
}

bool QVFileUtil::isBeforeDays(int32_t days, TimePoint date) {
    // The comparison is strict and uses whole seconds: with days 3 the limit is 259200, so a stamp
    // exactly 259200 s old is not before and one 259201 s old is; a future date gives a negative
    // difference and false.
    return wholeSeconds(now()) - wholeSeconds(date) > static_cast<int64_t>(days) * 86400;
}

std::string QVFileUtil::getDeviceVersion() {
    return os::Device::machine();
}

std::string QVFileUtil::getCurrentAppleDevice() {
    return appleDeviceName(getDeviceVersion());
}

std::string QVFileUtil::appleDeviceName(const std::string& machine) {
    // Some identifiers name differently here than in QVHardwareTypeUtil::deviceName; e.g.
    // "iPad2,5" gives "iPad" here and "iPad mini" there.
    static const NameTable table = {
        {"iPhone 1G", {"iPhone1,1"}},
        {"iPhone 3G", {"iPhone1,2"}},
        {"iPhone 3GS", {"iPhone2,1"}},
        {"iPhone 4", {"iPhone3,1"}},
        {"Verizon iPhone 4", {"iPhone3,3"}},
        {"iPhone 4S", {"iPhone4,1"}},
        {"iPhone 5 (GSM)", {"iPhone5,1"}},
        {"iPhone 5 (GSM+CDMA)", {"iPhone5,2"}},
        {"iPhone 5c (GSM)", {"iPhone5,3"}},
        {"iPhone 5c (GSM+CDMA)", {"iPhone5,4"}},
        {"iPhone 5s (GSM)", {"iPhone6,1"}},
        {"iPhone 5s (GSM+CDMA)", {"iPhone6,2"}},
        {"iPhone6Plus", {"iPhone7,1"}},
        {"iPhone6", {"iPhone7,2"}},
        {"iPhone 6s Plus", {"iPhone8,1"}},
        {"iPhone 6s", {"iPhone8,2"}},
        {"iPod Touch 1G", {"iPod1,1"}},
        {"iPod Touch 2G", {"iPod2,1"}},
        {"iPod Touch 3G", {"iPod3,1"}},
        {"iPod Touch 4G", {"iPod4,1"}},
        {"iPad", {"iPad1,1", "iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4", "iPad2,5"}},
        {"iPad Mini 1", {"iPad2,6", "iPad2,7"}},
        {"iPad 3", {"iPad3,1", "iPad3,2", "iPad3,3"}},
        {"iPad 4", {"iPad3,4", "iPad3,5", "iPad3,6"}},
        {"iPad air", {"iPad4,1", "iPad4,2", "iPad4,3"}},
        {"iPad mini 2", {"iPad4,4", "iPad4,5", "iPad4,6"}},
        {"iPad mini 3", {"iPad4,7", "iPad4,8", "iPad4,9"}},
        {"iPad air 2", {"iPad5,3", "iPad5,4"}},
    };
    return lookUp(table, machine);
}

double QVFileUtil::checkMemoryByDeviceType() {
    return memoryLimitForMachine(getDeviceVersion());
}

double QVFileUtil::memoryLimitForMachine(const std::string& machine) {
    // Limits are in MiB; the rows are scanned in order, and an unlisted identifier gets 100.0.
    static const std::vector<std::pair<double, std::vector<const char*>>> table = {
        {143.0, {"iPhone4,1", "iPod4,1"}},
        {322.5, {"iPhone5,1", "iPhone5,2", "iPhone5,3", "iPhone5,4", "iPhone7,1", "iPhone7,2"}},
        {323.0,
         {"iPhone6,1", "iPhone6,2", "iPad4,1", "iPad4,2", "iPad4,3", "iPad4,4", "iPad4,5", "iPad4,6",
          "iPad4,7", "iPad4,8", "iPad4,9"}},
        {597.5, {"iPhone8,1", "iPhone8,2", "iPad5,3", "iPad5,4"}},
        {65.0, {"iPod3,1"}},
    };
    for (const auto& [limit, ids] : table) {
        for (const char* id : ids) {
            if (machine == id) {
                return limit;
            }
        }
    }
    return 100.0;
}

bool QVFileUtil::checkLogFileSizeCanZip(const std::string& path) {
    // A missing file has size 0, so it counts as small enough to zip.
    return sizeWithFilePath(path) <= checkMemoryByDeviceType();
}

std::string QVHardwareTypeUtil::getCurrentDevice() {
    return deviceName(os::Device::machine());
}

std::string QVHardwareTypeUtil::deviceName(const std::string& machine) {
    // Scanned by lookUp like the older table, with the same first-match rule and the same fallback
    // to the identifier itself.
    static const NameTable table = {
        {"Simulator", {"i386", "x86_64"}},
        {"AirPods", {"AirPods1,1"}},
        {"Apple TV (2nd generation)", {"AppleTV2,1"}},
        {"Apple TV (3rd generation)", {"AppleTV3,1", "AppleTV3,2"}},
        {"Apple TV (4th generation)", {"AppleTV5,3"}},
        {"Apple TV 4K", {"AppleTV6,2"}},
        {"Apple Watch (1st generation)", {"Watch1,1", "Watch1,2"}},
        {"Apple Watch Series 1", {"Watch2,6", "Watch2,7"}},
        {"Apple Watch Series 2", {"Watch2,3", "Watch2,4"}},
        {"Apple Watch Series 3", {"Watch3,1", "Watch3,2", "Watch3,3", "Watch3,4"}},
        {"HomePod", {"AudioAccessory1,1"}},
        {"iPad", {"iPad1,1"}},
        {"iPad 2", {"iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"}},
        {"iPad (3rd generation)", {"iPad3,1", "iPad3,2", "iPad3,3"}},
        {"iPad (4th generation)", {"iPad3,4", "iPad3,5", "iPad3,6"}},
        {"iPad Air", {"iPad4,1", "iPad4,2", "iPad4,3"}},
        {"iPad Air 2", {"iPad5,3", "iPad5,4"}},
        {"iPad Pro (12.9-inch)", {"iPad6,7", "iPad6,8"}},
        {"iPad Pro (9.7-inch)", {"iPad6,3", "iPad6,4"}},
        {"iPad (5th generation)", {"iPad6,11", "iPad6,12"}},
        {"iPad Pro (12.9-inch, 2nd generation)", {"iPad7,1", "iPad7,2"}},
        {"iPad Pro (10.5-inch)", {"iPad7,3", "iPad7,4"}},
        {"iPad mini", {"iPad2,5", "iPad2,6", "iPad2,7"}},
        {"iPad mini 2", {"iPad4,4", "iPad4,5", "iPad4,6"}},
        {"iPad mini 3", {"iPad4,7", "iPad4,8", "iPad4,9"}},
        {"iPad mini 4", {"iPad5,1", "iPad5,2"}},
        {"iPhone 1G", {"iPhone1,1"}},
        {"iPhone 3G", {"iPhone1,2"}},
        {"iPhone 3GS", {"iPhone2,1"}},
        {"iPhone 4", {"iPhone3,1", "iPhone3,2"}},
        {"iPhone 4S", {"iPhone4,1"}},
        {"iPhone 5", {"iPhone5,1", "iPhone5,2"}},
        {"iPhone 5C", {"iPhone5,3", "iPhone5,4"}},
        {"iPhone 5S", {"iPhone6,1", "iPhone6,2"}},
        {"iPhone 6 Plus", {"iPhone7,1"}},
        {"iPhone 6", {"iPhone7,2"}},
        {"iPhone 6s", {"iPhone8,1"}},
        {"iPhone 6s Plus", {"iPhone8,2"}},
        {"iPhone SE", {"iPhone8,4"}},
        {"iPhone 7", {"iPhone9,1", "iPhone9,3"}},
        {"iPhone 7 Plus", {"iPhone9,2", "iPhone9,4"}},
        {"iPhone 8", {"iPhone10,1", "iPhone10,4"}},
        {"iPhone 8 Plus", {"iPhone10,2", "iPhone10,5"}},
        {"iPhone X", {"iPhone10,3", "iPhone10,6"}},
        {"iPod touch", {"iPod1,1"}},
        {"iPod touch (2nd generation)", {"iPod2,1"}},
        {"iPod touch (3rd generation)", {"iPod3,1"}},
        {"iPod touch (4th generation)", {"iPod4,1"}},
        {"iPod touch (5th generation)", {"iPod5,1"}},
        {"iPod touch (6th generation)", {"iPod7,1"}},
    };
    return lookUp(table, machine);
}

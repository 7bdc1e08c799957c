// The kit's working folders (diagnosis files, annotation pictures, document
// page cache) and their housekeeping: listings and purges by the stamp in a
// file's name or by its creation date, small file operations, record-to-
// dictionary conversion and device information (machine identifier, device
// names, the largest log the device may zip). Stateless apart from the
// replaceable clock; every operation may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kit/common/qv_foundation_ext.h"

class QVFileUtil {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // The clock of the age tests and of the diagnosis stamps; an empty clock
    // restores the system clock. For tests.
    static void setClock(Clock clock);
    static TimePoint now();

    static bool isFileExisted(const std::string& path);
    // Relative to the Documents folder. True exactly when nothing existed there
    // before (an empty file, or the folder with its parents, is then made).
    static bool createFileAtPath(const std::string& relativePath);
    static bool createDirectoryAtPath(const std::string& relativePath);
    // Removes the file or folder; prints the removal to standard output or
    // logs why it failed.
    static void clearCachesWithFilePath(const std::string& path);
    // Mebibytes; 0 when nothing is there.
    static double sizeWithFilePath(const std::string& path);

    // Documents/Diagnosis (not created here).
    static std::string getDiagnosisRootFilePath();
    // The ".json", ".log" and ".pcm" files, in listing order.
    static std::vector<std::string> getAllHistoryLogInDir(const std::string& dir);
    // The ".zip" files stamped within 3 days; older ones are removed, names
    // without "-" or with a stamp shorter than 14 characters are left alone.
    static std::vector<std::string> getAllHistoryZipInDir(const std::string& dir);
    // Removes ".zip", ".log" and ".json" files stamped more than 3 days ago.
    static void clearHistoryZipInDirOutDate(const std::string& dir);
    static void clearJsonFileInDir(const std::string& dir);
    // Removes annotation pictures created more than a day ago.
    static void clearHistoryAnnoPicInDirOutDate();
    // Documents/QuorvanePicture (not created here).
    static std::string getAnnoPicPath();
    // Caches/QuorvaneCaches, created when missing.
    static std::string getDocSwfPath();
    // Removes the files of the document page cache; its folders stay.
    static void clearDocSwfFiles();
    // Replaces the file's content atomically; false when it cannot be written.
    static bool writeFile(const std::string& path, const std::vector<uint8_t>& data);

    // Whether the local time "yyyyMMddHHmmss" (exactly 14 digits; anything
    // else counts as 1970) lies more than days × 86400 whole seconds before now.
    static bool isBeforeDays(int32_t days, const std::string& dataStr);
    static bool isBeforeDays(int32_t days, TimePoint date);

    // The machine identifier.
    static std::string getDeviceVersion();
    // The older device-name table applied to the machine identifier.
    static std::string getCurrentAppleDevice();
    static std::string appleDeviceName(const std::string& machine);
    // The largest log file, in MiB, that the device may zip.
    static double checkMemoryByDeviceType();
    static double memoryLimitForMachine(const std::string& machine);
    static bool checkLogFileSizeCanZip(const std::string& path);

    template <class Record> static nlohmann::json getDictionaryFromObject_Ext(const Record& record) {
        return QVJSONExt::getDictionaryFromObject_Ext(record);
    }
    static nlohmann::json getObjectInternal_Ext(const nlohmann::json& value) {
        return QVJSONExt::getObjectInternal_Ext(value);
    }
};

// Maps the machine identifier to the device name the diagnosis report carries.
class QVHardwareTypeUtil {
public:
    static std::string getCurrentDevice();
    static std::string deviceName(const std::string& machine);
};

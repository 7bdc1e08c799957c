// Test helpers of the recording index tests: fixture paths, a reader made
// from a text, and a quiet log while a noisy call runs. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/smart_pointer.h"
#include "core/base/util/util_test_util.h"
#include "core/record/index/xml_reader.h"

namespace qvrecordtest {

inline std::string TestDataPath(const std::string& aName) {
    const char* dir = std::getenv("QV_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/core/record/index/testdata/" + aName;
}

inline std::string FixtureText(const std::string& aName) {
    return qvtest::ReadWholeFile(TestDataPath(aName));
}

// Runs aBody with standard error captured; returns what was logged.
template <class F> std::string CaptureLog(F&& aBody) {
    testing::internal::CaptureStderr();
    aBody();
    return testing::internal::GetCapturedStderr();
}

// A new reader, parsed from a text as the index file's contents.
inline CSmartPointer<CXmlReader> ReaderFromText(const std::string& aText, int* aResult = nullptr,
                                                BYTE aKeepVoteSurvey = 1, BYTE aChatFromHeader = 1) {
    CSmartPointer<CXmlReader> reader(new CXmlReader);
    reader->m_bKeepVoteSurvey = aKeepVoteSurvey;
    int rv = 0;
    CaptureLog([&] { rv = reader->ParseXMLFile(aText, aChatFromHeader); });
    if (aResult)
        *aResult = rv;
    return reader;
}

// The timeline as (start, type) pairs in order.
inline std::vector<std::pair<DWORD, DWORD>> Timeline(const CXmlReader& aReader) {
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const auto& entry : aReader.m_comm_datas)
        out.emplace_back(entry.first, entry.second.m_dataInfo->m_dwType);
    return out;
}

} // namespace qvrecordtest

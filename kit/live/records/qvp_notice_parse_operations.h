// Parser operations of the live notices (votes and surveys, red envelopes and
// tips, praise and medal gifts): each reads one notice's XML with an
// event-driven reader on its operation queue's thread and leaves the records
// in its result, which the caller reads once the operation has finished.
// Malformed XML stops the reading and reaches errorHandler (on the parsing
// thread); votes finished before the error stay, red-envelope and praise
// records are kept only when the whole document was read. A cancelled
// operation leaves its result empty.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/live/records/qvp_notice_records.h"
#include "os/operation_queue.h"

struct QVPXmlParseError {
    int code = 0; // the reader's error code
    std::string message;
    unsigned long line = 0;
    unsigned long column = 0;
};

// What the three operations share: the bytes, the error handler and the
// collection of element text.
class QVPNoticeXMLParseOperation : public os::Operation {
public:
    // collectAcrossElements: the collected text survives the start of a
    // collected element, and collection stays on past an element's end until
    // the next start (the recorded chat reads the text before "richtext" and
    // finishes "ems" after it).
    explicit QVPNoticeXMLParseOperation(std::string data, std::set<std::string> elementsToParse,
                                        bool collectAcrossElements = false);

    std::function<void(const QVPXmlParseError&)> errorHandler;

    void main() override;

protected:
    virtual void reset() = 0;
    // The reader's element calls. By default they hand the element on as a
    // name string and an attribute map (startElement, endElement); a parser
    // that reads few of the attributes takes these instead and builds neither.
    virtual void elementStarted(std::string_view name, const QVPXmlAttributeList& attributes);
    virtual void elementEnded(std::string_view name);
    virtual void startElement(const std::string& /*name*/, const QVPXmlAttributes& /*attributes*/) {}
    virtual void endElement(const std::string& /*name*/) {}
    // The whole document was read.
    virtual void endDocument() {}
    // Keeps the working records as the result.
    virtual void storeResult() = 0;
    // The collected text, trimmed of blanks and line breaks, and emptied.
    std::string takeText();
    bool storingCharacterData() const { return m_storingCharacterData; }

    std::string dataToParse;

private:
    friend struct QVPNoticeXmlCallbacks;
    void onStart(const char* name, const char** attributes);
    void onText(const char* text, int length);

    bool collects(std::string_view name) const;

    std::vector<std::string> m_elementsToParse; // a few names: a scan beats a tree
    std::string m_workingPropertyString;
    bool m_storingCharacterData = false;
    bool m_collectAcrossElements = false;
};

class VoteXMLParseOperation : public QVPNoticeXMLParseOperation {
public:
    explicit VoteXMLParseOperation(std::string data);
    std::vector<std::shared_ptr<QVPInvestigation>> resultInvestigations;

private:
    void reset() override;
    void elementStarted(std::string_view name, const QVPXmlAttributeList& attributes) override;
    void elementEnded(std::string_view name) override;
    void storeResult() override;

    std::vector<std::shared_ptr<QVPInvestigation>> m_workingInvestigationArray;
    std::vector<std::shared_ptr<QVPInvestigationQuestion>> m_workingQuestionsArray;
    std::vector<std::shared_ptr<QVPInvestigationOption>> m_workingOptionsArray;
    std::shared_ptr<QVPInvestigation> m_workingInvestigation;
    std::shared_ptr<QVPInvestigationQuestion> m_workingQuestion;
    std::shared_ptr<QVPInvestigationOption> m_workingOption;
};

// The red-envelope and praise operations: the notice's one record (the
// last started one), kept only once the whole document was read. The
// subclass makes the record at its start element (m_modelInfo) and fills it.
template <class Record> class QVPNoticeRecordParseOperation : public QVPNoticeXMLParseOperation {
public:
    std::vector<std::shared_ptr<Record>> resultArray;

protected:
    using QVPNoticeXMLParseOperation::QVPNoticeXMLParseOperation;

    void reset() override {
        m_workingArray.clear();
        m_modelInfo.reset();
    }
    void endDocument() override {
        if (m_modelInfo) {
            m_workingArray.push_back(m_modelInfo);
        }
    }
    void storeResult() override { resultArray = std::move(m_workingArray); }

    std::vector<std::shared_ptr<Record>> m_workingArray;
    std::shared_ptr<Record> m_modelInfo;
};

class HongbaoXMLParseOperation : public QVPNoticeRecordParseOperation<QVHongbao> {
public:
    explicit HongbaoXMLParseOperation(std::string data);

private:
    void elementStarted(std::string_view name, const QVPXmlAttributeList& attributes) override;
    void elementEnded(std::string_view name) override;
};

class QVPraiseXMLParseOperation : public QVPNoticeRecordParseOperation<QVPraiseMedalXmlData> {
public:
    explicit QVPraiseXMLParseOperation(std::string data);

private:
    void elementStarted(std::string_view name, const QVPXmlAttributeList& attributes) override;
    void elementEnded(std::string_view name) override;
};

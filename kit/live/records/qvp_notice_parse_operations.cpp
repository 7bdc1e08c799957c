/*
 * Reads one live notice's XML with expat and turns it into records. Static callbacks forward the
 * reader's start, end and text events to the operation, which collects trimmed text for a fixed
 * set of element names. main() reuses one expat reader per thread and feeds it the bytes in
 * pieces. A reader error goes to errorHandler, and endDocument runs only when every byte was
 * accepted. The result is stored unless the operation was cancelled, and reset() runs at both ends
 * of main(). The vote parser nests module, command, question and item into investigation records.
 * The red-envelope and praise parsers fill one record from its start element's attributes and its
 * child elements' text.
 */
#include "kit/live/records/qvp_notice_parse_operations.h"

#include <expat.h>

#include <climits>

// Expat calls plain functions with a void* user pointer, which XML_SetUserData sets to the
// operation. These callbacks cast it back and reach the private members through the friend
// declaration.
struct QVPNoticeXmlCallbacks {
    static void start(void* user, const XML_Char* name, const XML_Char** attributes) {
        static_cast<QVPNoticeXMLParseOperation*>(user)->onStart(name, attributes);
    }
    static void end(void* user, const XML_Char* name) {
        auto* op = static_cast<QVPNoticeXMLParseOperation*>(user);
        // The subclass sees the end first, so it can take the collected text while the buffer
        // still holds it.
        op->elementEnded(name);
        // Text between a collected element's end and the next start belongs
        // to no field.
        if (!op->m_collectAcrossElements) {
            op->m_storingCharacterData = false;
        }
    }
    // The text is not zero-terminated, and expat may split one element's text over several calls,
    // so onText appends each piece.
    static void text(void* user, const XML_Char* s, int length) {
        static_cast<QVPNoticeXMLParseOperation*>(user)->onText(s, length);
    }
};

// The set is copied into a vector, which collects() scans in order; because it came from a set, it
// holds no duplicate names.
QVPNoticeXMLParseOperation::QVPNoticeXMLParseOperation(std::string data,
                                                       std::set<std::string> elementsToParse,
                                                       bool collectAcrossElements)
    : dataToParse(std::move(data)), m_elementsToParse(elementsToParse.begin(), elementsToParse.end()),
      m_collectAcrossElements(collectAcrossElements) {}

// Matches whole names exactly and case-sensitively, so "subjects" or "Subject" does not match
// "subject".
bool QVPNoticeXMLParseOperation::collects(std::string_view name) const {
    for (const std::string& collected : m_elementsToParse) {
        if (name == collected) {
            return true;
        }
    }
    return false;
}

void QVPNoticeXMLParseOperation::onStart(const char* name, const char** attributes) {
    const std::string_view element(name);
    // Every start decides collection anew. A non-collected child turns it off, so for
    // <item>A<b/>B</item> only "A" is collected.
    m_storingCharacterData = collects(element);
    // Starting a collected element drops text left over from earlier elements; with
    // collectAcrossElements the earlier text is kept and the new text is appended.
    if (m_storingCharacterData && !m_collectAcrossElements) {
        m_workingPropertyString.clear();
    }
    // The attribute list wraps expat's null-terminated name/value array in place. It is valid only
    // during this callback.
    elementStarted(element, QVPXmlAttributeList(attributes));
}

void QVPNoticeXMLParseOperation::elementStarted(std::string_view name,
                                                const QVPXmlAttributeList& attributes) {
    // This default builds a std::string and an attribute map for every element. Subclasses that
    // override elementStarted skip both.
    startElement(std::string(name), attributes.toMap());
}

void QVPNoticeXMLParseOperation::elementEnded(std::string_view name) {
    endElement(std::string(name));
}

void QVPNoticeXMLParseOperation::onText(const char* text, int length) {
    if (m_storingCharacterData && length > 0) {
        m_workingPropertyString.append(text, static_cast<size_t>(length));
    }
}

// Trims the ends only, so "  A  b \n" becomes "A  b" and all-blank text becomes empty. The buffer
// is always cleared, so the next field starts fresh.
std::string QVPNoticeXMLParseOperation::takeText() {
    static const char* blanks = " \t\n\r\v\f";
    std::string text;
    const size_t first = m_workingPropertyString.find_first_not_of(blanks);
    if (first != std::string::npos) {
        const size_t last = m_workingPropertyString.find_last_not_of(blanks);
        // last is never below first, because a non-blank character exists.
        text = m_workingPropertyString.substr(first, last - first + 1);
    }
    m_workingPropertyString.clear();
    return text;
}

void QVPNoticeXMLParseOperation::main() {
    // Clears working records from any earlier run before parsing starts.
    reset();
    m_workingPropertyString.clear();
    m_storingCharacterData = false;

    // One reader per parsing thread, reset for each notice: creating a reader
    // costs more than reading a typical notice.
    struct ReaderHolder {
        XML_Parser parser = nullptr;
        ~ReaderHolder() {
            if (parser) {
                XML_ParserFree(parser);
            }
        }
    };
    // thread_local, so each parsing thread owns its reader, and the holder's destructor frees it
    // when the thread exits.
    thread_local ReaderHolder reader;
    if (reader.parser) {
        // XML_ParserReset also clears the handlers and user data, which is why they are set again
        // below on every run.
        XML_ParserReset(reader.parser, nullptr);
    } else {
        reader.parser = XML_ParserCreate(nullptr);
    }
    XML_Parser parser = reader.parser;
    // If the reader cannot be created, the error is reported with line and column 0 and main()
    // returns before storeResult, so the result fields keep whatever they held.
    if (!parser) {
        if (errorHandler) {
            errorHandler(QVPXmlParseError{XML_ERROR_NO_MEMORY, "cannot create the XML reader", 0, 0});
        }
        return;
    }
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &QVPNoticeXmlCallbacks::start, &QVPNoticeXmlCallbacks::end);
    XML_SetCharacterDataHandler(parser, &QVPNoticeXmlCallbacks::text);

    bool ok = true;
    const char* bytes = dataToParse.data();
    size_t left = dataToParse.size();
    // Fed in pieces so that a notice larger than INT_MAX cannot overflow the length.
    do {
        // Each piece is at most 1<<20 bytes. For example, 2.5 MiB is fed as 1 MiB, 1 MiB and 0.5
        // MiB, and only the third piece is marked final. Empty data is one final piece of 0 bytes,
        // which expat rejects as having no element.
        const int piece = static_cast<int>(std::min<size_t>(left, 1 << 20));
        const bool last = static_cast<size_t>(piece) == left;
        if (XML_Parse(parser, bytes, piece, last ? 1 : 0) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        bytes += piece;
        left -= static_cast<size_t>(piece);
    } while (left > 0 && !isCancelled());
    if (!ok) {
        // The reader's code, message and position at the failure point are passed to errorHandler.
        const XML_Error code = XML_GetErrorCode(parser);
        QVPXmlParseError error{static_cast<int>(code), XML_ErrorString(code),
                               static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                               static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser))};
        if (errorHandler) {
            errorHandler(error);
        }
    } else if (left == 0) {
        endDocument();
    }
    // A cancelled operation skips storeResult, so its result stays empty.
    if (!isCancelled()) {
        storeResult();
    }
    // Releases the working records; the result was already moved out by storeResult.
    reset();
}

// --- votes and surveys ---

VoteXMLParseOperation::VoteXMLParseOperation(std::string data)
    : QVPNoticeXMLParseOperation(std::move(data), {"subject", "item"}) {}

// Called at the start and end of main(), so no partly built investigation carries over between
// runs.
void VoteXMLParseOperation::reset() {
    m_workingInvestigationArray.clear();
    m_workingQuestionsArray.clear();
    m_workingOptionsArray.clear();
    m_workingInvestigation.reset();
    m_workingQuestion.reset();
    m_workingOption.reset();
}

void VoteXMLParseOperation::elementStarted(std::string_view name, const QVPXmlAttributeList& a) {
    if (name == "module") {
        // A module start replaces any unfinished investigation. Module attributes are kept as
        // text.
        m_workingInvestigation = std::make_shared<QVPInvestigation>();
        m_workingQuestionsArray.clear();
        m_workingInvestigation->siteID = QVPXmlText(a, "siteid");
        m_workingInvestigation->configID = QVPXmlText(a, "confid");
        m_workingInvestigation->userID = QVPXmlText(a, "userid");
        m_workingInvestigation->live = QVPXmlText(a, "live");
        m_workingInvestigation->ver = QVPXmlText(a, "ver");
    } else if (name == "command") {
        // A command outside a module is ignored. Because the command's end clears the
        // investigation, a second command in the same module is ignored too.
        if (!m_workingInvestigation) {
            return;
        }
        QVPInvestigation& vote = *m_workingInvestigation;
        vote.ID = QVPXmlText(a, "id");
        // isForce is set only when skip is exactly "false"; a missing skip leaves it false.
        vote.isForce = a.value("skip") == "false";
        const std::string_view type = a.value("type");
        // publish_cardresult sets published, result-published and card; publish sets published and
        // result-published; question sets published; publish_card sets published and card; finish
        // sets terminated. Any other value, including "Publish", sets none.
        vote.isResultPublished = type == "publish_cardresult" || type == "publish";
        vote.isPublished = vote.isResultPublished || type == "question" || type == "publish_card";
        vote.hasTerminated = type == "finish";
        vote.isCard = type == "publish_card" || type == "publish_cardresult";
        vote.total = QVPXmlInt(a, "total");
    } else if (name == "question") {
        if (!m_workingInvestigation) {
            return;
        }
        m_workingQuestion = std::make_shared<QVPInvestigationQuestion>();
        m_workingOptionsArray.clear();
        QVPInvestigationQuestion& q = *m_workingQuestion;
        q.ID = QVPXmlText(a, "id");
        const int32_t total = QVPXmlInt(a, "total");
        // Goes through int64 so that a negative value is sign-extended: -1 becomes 2^64-1.
        q.totalSumOfUsers = static_cast<uint64_t>(static_cast<int64_t>(total));
        const std::string_view type = a.value("type");
        // "single" gives 0, "multi" gives 1, and anything else, including a missing type, gives 2.
        q.questionType = type == "single" ? 0 : type == "multi" ? 1 : 2;
        q.score = static_cast<uint64_t>(static_cast<int64_t>(QVPXmlInt(a, "score")));
        q.essayAnswer = QVPXmlText(a, "answer");
        // Each question overwrites the investigation's total, so the last question's total wins,
        // and a missing one reads 0.
        m_workingInvestigation->total = total;
    } else if (name == "item") {
        // An item outside a question is ignored.
        if (!m_workingQuestion) {
            return;
        }
        m_workingOption = std::make_shared<QVPInvestigationOption>();
        m_workingOption->ID = QVPXmlText(a, "id");
        m_workingOption->isCorrectItem = a.value("correct") == "true";
        m_workingOption->totalSumOfUsers = static_cast<uint64_t>(static_cast<int64_t>(QVPXmlInt(a, "total")));
    }
}

void VoteXMLParseOperation::elementEnded(std::string_view name) {
    // Ends seen outside a module are ignored. This guard also keeps the theme assignment below
    // from dereferencing null.
    if (!m_workingInvestigation) {
        return;
    }
    if (name == "command") {
        // Moves the questions into the investigation and appends it. The reset means later
        // elements of the same module are dropped until the next module starts.
        m_workingInvestigation->questions = std::move(m_workingQuestionsArray);
        m_workingInvestigationArray.push_back(std::move(m_workingInvestigation));
        m_workingInvestigation.reset();
        m_workingQuestionsArray.clear();
    } else if (name == "question") {
        if (m_workingQuestion) {
            m_workingQuestion->options = std::move(m_workingOptionsArray);
            m_workingQuestionsArray.push_back(std::move(m_workingQuestion));
            m_workingQuestion.reset();
            m_workingOptionsArray.clear();
        }
    } else if (name == "item") {
        // The text is taken before the null check, so an ignored item's text does not leak into
        // the next field.
        std::string text = takeText();
        if (m_workingOption) {
            m_workingOption->content = std::move(text);
            m_workingOptionsArray.push_back(std::move(m_workingOption));
            m_workingOption.reset();
        }
    } else if (name == "subject") {
        std::string text = takeText();
        // A subject inside an open question becomes the question's content; otherwise, including
        // after the question has ended, it becomes the command's theme.
        if (m_workingQuestion) {
            m_workingQuestion->content = std::move(text);
        } else {
            m_workingInvestigation->theme = std::move(text);
        }
    }
}

void VoteXMLParseOperation::storeResult() {
    resultInvestigations = std::move(m_workingInvestigationArray);
    // Frees the input bytes once the records are kept.
    dataToParse.clear();
    dataToParse.shrink_to_fit();
}

// --- red envelopes and tips ---

HongbaoXMLParseOperation::HongbaoXMLParseOperation(std::string data)
    : QVPNoticeRecordParseOperation(std::move(data), {"username", "tousername", "comment"}) {}

void HongbaoXMLParseOperation::elementStarted(std::string_view name, const QVPXmlAttributeList& a) {
    // Each tip or hongbao start replaces the earlier record, so only the last one reaches
    // endDocument.
    if (name == "tip" || name == "hongbao") {
        m_modelInfo = QVHongbao::modelInfoWithDictionary(a);
        // datatype records which element made the record: "tip" or "hongbao".
        m_modelInfo->datatype = std::string(name);
    }
}

void HongbaoXMLParseOperation::elementEnded(std::string_view name) {
    // Child text is stored only once a record exists.
    if (!m_modelInfo) {
        return;
    }
    if (name == "username") {
        m_modelInfo->userName = takeText();
    } else if (name == "tousername") {
        m_modelInfo->touserName = takeText();
    } else if (name == "comment") {
        m_modelInfo->comment = takeText();
    }
}

// --- praise and medals ---

QVPraiseXMLParseOperation::QVPraiseXMLParseOperation(std::string data)
    : QVPNoticeRecordParseOperation(std::move(data), {"username", "tousername"}) {}

void QVPraiseXMLParseOperation::elementStarted(std::string_view name, const QVPXmlAttributeList& a) {
    if (name == "favour" || name == "medal") {
        m_modelInfo = std::make_shared<QVPraiseMedalXmlData>();
        // The second argument is 0 for favour and 1 for medal.
        m_modelInfo->initModelIndoWithDictionary(a, name == "favour" ? 0 : 1);
    }
}

void QVPraiseXMLParseOperation::elementEnded(std::string_view name) {
    if (!m_modelInfo) {
        return;
    }
    if (name == "username") {
        m_modelInfo->updateSrcUserName(takeText());
    } else if (name == "tousername") {
        m_modelInfo->updateDstUserName(takeText());
    }
}

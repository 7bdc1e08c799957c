/*
 * Implements the shared send path and the event relay of an HTTP connection. Writes go through
 * SendWithHead_i, which puts the flattened head in front of the body while m_needSendHead holds.
 * They then pass to SendData_i, which sends directly or appends to m_sendBuffer once the transport
 * has taken only part. When that queue reaches m_maxSendBuffer the writer is refused and
 * m_sendBlocked is set. OnSend drains the queue and passes OnSend on to m_sink when the refused
 * writer can go on. OnReceive and OnDisconnect close through Close_t, then tell the saved sink,
 * naming m_transportId as the source.
 */
#include "core/http/http_base.h"

#include <cstdio>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

CHttpBase::CHttpBase(ITransport* transportId, BYTE isServer)
    : m_isServer(isServer), m_transportId(transportId) {
    if (!m_transportId)
        QV_ASSERT_LOG_("m_transportId");
}

CHttpBase::~CHttpBase() {
    if (m_sendBuffer)
        m_sendBuffer->DestroyPackage();
    m_sendBuffer = nullptr;
}

int CHttpBase::SetContentLength_i(CHttpHeaderMgr& head, CDataPackage* data) {
    // Sixteen bytes hold any int in decimal with its sign and the terminator. A null package gives
    // Content-Length 0.
    char text[16];
    std::snprintf(text, sizeof(text), "%d", data ? static_cast<int>(data->GetPackageLength()) : 0);
    return head.SetHeader(CHttpAtomList::Content_Length, text, TRUE) ? 0 : RV_ERROR_FAILURE;
}

int CHttpBase::SendData_i(CDataPackage& data) {
    if (!m_transport) {
        QV_ASSERT_LOG_("m_transport");
        return RV_ERROR_NOT_INITIALIZED;
    }
    // A refused writer stays refused until OnSend finds the queue below the limit and clears this
    // flag.
    if (m_sendBlocked)
        return RV_ERROR_PARTIAL_DATA;
    if (m_sendBuffer) {
        // The limit is checked before appending, so the queue can pass it by one package. With the
        // default 1,048,576, 1,000,000 queued bytes and a 200,000-byte write, all 1,200,000 bytes
        // are queued and the next write is refused.
        if (m_sendBuffer->GetPackageLength() >= m_maxSendBuffer) {
            m_sendBlocked = true;
            return RV_ERROR_PARTIAL_DATA;
        }
        // Never send past bytes that still wait.
        if (CDataPackage* copy = data.DuplicatePackage())
            m_sendBuffer->Append(copy);
        else
            return RV_ERROR_OUT_OF_MEMORY;
        return RV_OK;
    }
    int rv = m_transport->SendData(data);
    if (rv == 0)
        return RV_OK;
    if (rv != RV_ERROR_PARTIAL_DATA) {
        // Refused for good (stopped, no connection, failure): the writer must
        // know the bytes did not go, whether or not a disconnect follows.
        QV_LOG_WARN_THIS("transport refused the data, rv=" << rv);
        return rv;
    }
    // The package now holds exactly what the transport did not take.
    if (data.GetPackageLength() > 0) {
        // The remainder is duplicated because data stays the caller's. This duplicate becomes the
        // queue that later writes append to and OnSend drains.
        m_sendBuffer = data.DuplicatePackage();
        if (!m_sendBuffer)
            return RV_ERROR_OUT_OF_MEMORY;
        QV_LOG_INFO_THIS("part data, len=" << m_sendBuffer->GetPackageLength());
    }
    // A partial send that left nothing over counts as fully sent.
    return RV_OK;
}

int CHttpBase::SendWithHead_i(CDataPackage& body) {
    // Once the head has gone with option 313, each call sends body bytes alone, so an empty body
    // has nothing to send.
    if (!m_needSendHead) {
        if (body.GetPackageLength() == 0) {
            QV_ASSERT_LOG_("FALSE");
            return RV_ERROR_INVALID_ARG;
        }
        return SendData_i(body);
    }
    CHttpHeaderMgr& head = m_isServer ? static_cast<CHttpHeaderMgr&>(m_responseHeader)
                                      : static_cast<CHttpHeaderMgr&>(m_requestHeader);
    if (!m_noAutoContentLength) {
        int rv = SetContentLength_i(head, &body);
        if (rv != 0)
            return rv;
    }
    // The added s_httpHeaderNewLine is the empty line that ends the head.
    std::string text = m_isServer ? m_responseHeader.Flatten() : m_requestHeader.Flatten();
    text += CHttpHeaderMgr::s_httpHeaderNewLine;
    DWORD bodyLen = body.GetPackageLength();
    // Sized for head plus body so both reach SendData_i as one write. For example, 120 head bytes
    // and 500 body bytes give a 620-byte package.
    CDataPackage whole(static_cast<DWORD>(text.size()) + bodyLen);
    whole.Write(text.data(), static_cast<DWORD>(text.size()));
    if (bodyLen > 0) {
        // The body is copied once here: the head and body then go in one write.
        std::string bytes = body.FlattenPackage();
        whole.Write(bytes.data(), bodyLen);
    }
    // Any refusal here, including RV_ERROR_PARTIAL_DATA while blocked, leaves m_needSendHead set,
    // so the next attempt sends the head again.
    int rv = SendData_i(whole);
    if (rv != 0) {
        QV_LOG_ERROR_THIS("it's impossible that sending first packet failed! rv=" << rv);
        return rv;
    }
    // Without option 313, m_needSendHead stays true and every call carries a head.
    if (m_sendHeadOnce)
        m_needSendHead = false;
    return RV_OK;
}

int CHttpBase::Close_t(int reason) {
    int rv = 0;
    if (m_transport) {
        rv = m_transport->Disconnect(reason);
        // With the transport pointer cleared, later writes get RV_ERROR_NOT_INITIALIZED and
        // options RV_ERROR_NOT_AVAILABLE.
        m_transport = nullptr;
    }
    if (m_sendBuffer) {
        m_sendBuffer->DestroyPackage();
        m_sendBuffer = nullptr;
    }
    // With the queue gone and m_sink cleared, a later OnSend from the transport does nothing.
    m_sendBlocked = false;
    m_sink = nullptr;
    return rv;
}

void CHttpBase::OnResponseFinished() {
    m_responseFinished = true;
}

void CHttpBase::OnReceive(CDataPackage& data, ITransport* transport) {
    if (m_transport.Get() != transport)
        QV_ASSERT_LOG_("m_transport.Get() == inTrptId");
    int rv = ParserHttpProtocol_t(data);
    if (rv == 0 || rv == RV_ERROR_PARTIAL_DATA)
        return;
    // The sink is saved before Close_t clears m_sink, so the broken connection can still be
    // reported to it.
    ITransportSink* sink = m_sink;
    Close_t(rv);
    if (sink)
        sink->OnDisconnect(RV_ERROR_END_OF_DATA, m_transportId);
    else
        QV_ASSERT_LOG_("pSinkTmp");
}

void CHttpBase::OnSend(ITransport* transport) {
    if (m_transport.Get() != transport)
        QV_ASSERT_LOG_("m_transport.Get() == inTrptId");
    if (!m_sendBuffer || !m_transport)
        return;
    int rv = m_transport->SendData(*m_sendBuffer);
    QV_LOG_INFO_THIS("rv=" << rv << ", leave len=" << m_sendBuffer->GetPackageLength());
    // A drained queue is freed whether the transport returned 0 or only took the last bytes.
    if (rv == 0 || m_sendBuffer->GetPackageLength() == 0) {
        m_sendBuffer->DestroyPackage();
        m_sendBuffer = nullptr;
    } else if (rv != RV_ERROR_PARTIAL_DATA) {
        return; // the transport failed; its disconnect follows
    }
    if (!m_sink)
        QV_ASSERT_LOG_("m_sink");
    // The writer is told only if it was refused, and only once the queue is gone or under the
    // limit. With a 1 MiB limit, a send that leaves 1.2 MiB queued keeps it waiting.
    if (m_sendBlocked && (!m_sendBuffer || m_sendBuffer->GetPackageLength() < m_maxSendBuffer) && m_sink) {
        m_sendBlocked = false;
        m_sink->OnSend(m_transportId);
    }
}

void CHttpBase::OnDisconnect(int reason, ITransport* transport) {
    if (m_transport.Get() != transport)
        QV_ASSERT_LOG_("m_transport.Get() == inTrptId");
    ITransportSink* sink = m_sink;
    Close_t(reason);
    if (sink)
        sink->OnDisconnect(reason, m_transportId);
    else
        QV_ASSERT_LOG_("pSinkTmp");
}

int CHttpBase::SetOption_i(DWORD optionId, void* value) {
    switch (optionId) {
    case HTTP_OPT_NO_CONTENT_LENGTH:
        QV_ASSERT_RETURN(value, RV_ERROR_INVALID_ARG);
        m_noAutoContentLength = *static_cast<BYTE*>(value);
        return RV_OK;
    case HTTP_OPT_SEND_HEAD_ONCE:
        QV_ASSERT_RETURN(value, RV_ERROR_INVALID_ARG);
        m_sendHeadOnce = *static_cast<BYTE*>(value);
        // Setting option 313 to either value rearms the head, so the next send carries it again.
        m_needSendHead = true;
        return RV_OK;
    case HTTP_OPT_MAX_SEND_BUFFER:
        QV_ASSERT_RETURN(value, RV_ERROR_INVALID_ARG);
        m_maxSendBuffer = *static_cast<DWORD*>(value);
        return RV_OK;
    default:
        break;
    }
    if (!m_transport)
        return RV_ERROR_NOT_AVAILABLE;
    return m_transport->SetOption(optionId, value);
}

int CHttpBase::GetOption_i(DWORD optionId, void* value) {
    QV_ASSERT_RETURN(value, RV_ERROR_INVALID_ARG);
    switch (optionId) {
    case HTTP_OPT_NO_CONTENT_LENGTH:
        *static_cast<BYTE*>(value) = m_noAutoContentLength;
        return RV_OK;
    case HTTP_OPT_SEND_HEAD_ONCE:
        *static_cast<BYTE*>(value) = m_sendHeadOnce;
        return RV_OK;
    // This option is answered here and never forwarded to the transport.
    case TP_OPT_TRANSPORT_TRAN_TYPE:
        *static_cast<int*>(value) = HTTP_TRANSPORT_TYPE;
        return RV_OK;
    case HTTP_OPT_MAX_SEND_BUFFER:
        *static_cast<DWORD*>(value) = m_maxSendBuffer;
        return RV_OK;
    default:
        break;
    }
    if (!m_transport)
        return RV_ERROR_NOT_AVAILABLE;
    return m_transport->GetOption(optionId, value);
}

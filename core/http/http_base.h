// CHttpBase: the common part of an HTTP connection (client and server). It is
// the sink of one transport, owns the request and response heads, queues bytes
// the transport cannot take yet (up to a limit, then refuses the writer until
// OnSend) and relays transport events to the connection's own sink, naming the
// derived HTTP object as their source. Single-thread object: created, used and
// fed its events on one thread; unlocked count, deferred delete on that thread.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/loop/deferred_delete.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/http/http_header.h"
#include "core/net/transport.h"

// Option ids of the HTTP connections (SetOption / GetOption).
enum : DWORD {
    HTTP_OPT_NO_CONTENT_LENGTH = 311, // BYTE: no automatic Content-Length on the head
    HTTP_OPT_NO_CONTENT = 312,        // bool: a response ends with its head
    HTTP_OPT_SEND_HEAD_ONCE = 313,    // BYTE: only the next send carries the head
    HTTP_OPT_PART_CALLBACK = 315,     // bool: body bytes are delivered as they come
    HTTP_OPT_KEEP_ALIVE = 316,        // get bool: the server keeps the connection
    HTTP_OPT_MAX_SEND_BUFFER = 1010,  // DWORD: bytes queued before the writer is refused
    HTTP_TRANSPORT_TYPE = 4,          // the answer of option 1007 on an HTTP connection
};

class CHttpBase : public ITransportSink, public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper> {
public:
    enum : DWORD { DEFAULT_MAX_SEND_BUFFER = 0x100000 };

    // transportId: the derived object as a transport (the source named in
    // every forwarded event); not owned.
    CHttpBase(ITransport* transportId, BYTE isServer);
    ~CHttpBase() override;
    CHttpBase(const CHttpBase&) = delete;
    CHttpBase& operator=(const CHttpBase&) = delete;

    // Transport events. OnReceive hands the whole package to the derived
    // parser, which consumes it entirely (bytes behind a finished message start
    // the next one, they never reach the sink as raw body).
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;

    // The parser reports a complete message.
    virtual void OnResponseFinished();

protected:
    // 0 handled; RV_ERROR_PARTIAL_DATA more bytes needed; anything else the
    // connection is broken (closed, sink told RV_ERROR_END_OF_DATA).
    virtual int ParserHttpProtocol_t(CDataPackage& data) = 0;
    // Disconnects and releases the transport, clears the sink. The result of
    // the transport's Disconnect, or 0 without one.
    virtual int Close_t(int reason);

    // Content-Length of the head := the package's length (0 for null).
    int SetContentLength_i(CHttpHeaderMgr& head, CDataPackage* data);
    // 0 when the bytes are now the connection's (sent or queued);
    // RV_ERROR_PARTIAL_DATA when refused (the writer keeps them and waits for
    // OnSend); RV_ERROR_NOT_INITIALIZED without a transport; the transport's
    // failure (such as RV_ERROR_INVALID_STATE) when it refused them for good:
    // such bytes are never reported as accepted.
    int SendData_i(CDataPackage& data);
    // The shared send rule: with m_needSendHead the flattened head (with an
    // automatic Content-Length unless option 311), the empty line and the
    // body; without it the body alone (RV_ERROR_INVALID_ARG when empty).
    // The head is the request head on a client, the response head on a server.
    int SendWithHead_i(CDataPackage& body);
    // Options 311, 313, 1007, 1010; others go to the transport
    // (RV_ERROR_NOT_AVAILABLE without one).
    int SetOption_i(DWORD optionId, void* value);
    int GetOption_i(DWORD optionId, void* value);

    BYTE m_isServer;
    CHttpRequestHeaderMgr m_requestHeader;
    CHttpResponseHeaderMgr m_responseHeader;
    ITransport* m_transportId;             // the derived object; not owned
    ITransportSink* m_sink = nullptr;      // the connection's user; not owned
    CSmartPointer<ITransport> m_transport; // the transport below
    bool m_needSendHead = true;
    CDataPackage* m_sendBuffer = nullptr; // owned; bytes the transport has not taken yet
    DWORD m_maxSendBuffer = DEFAULT_MAX_SEND_BUFFER;
    BYTE m_noAutoContentLength = FALSE;
    BYTE m_sendHeadOnce = FALSE;
    bool m_responseFinished = false;
    bool m_sendBlocked = false; // the writer was refused and is owed an OnSend
};

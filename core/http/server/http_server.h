// IHttpServer / CHttpServer: the server side of one accepted HTTP/1.1
// connection. Requests are parsed one after the other (pipelined ones too) and
// each body goes to the connection's sink; the user reads the request and
// sends the response through the connection. Made by the HTTP acceptor; used
// on the thread that gets the TCP transport's events; unlocked count, deleted
// on a zero-delay timer there.
#pragma once

#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/http/http_base.h"
#include "core/http/http_parser.h"
#include "core/net/net_address.h"
#include "core/net/transport.h"

// Options of the server connection beside those of CHttpBase.
enum : DWORD {
    HTTP_OPT_MAX_CONTENT_LENGTH = 314, // int: largest request Content-Length accepted
    HTTP_OPT_VIA_PROXY = 317,          // get BOOL: a trusted proxy forwarded the request
    // set: const std::vector<std::string>* of proxy IPv4 addresses whose
    // X-Forwarded-For / X-Real-IP headers are believed (none by default).
    HTTP_OPT_TRUSTED_PROXIES = 318,
    HTTP_OPT_TCP_PEER_ADDR = 1029, // get CNetAddress: the TCP peer
};

class IHttpServer : public ITransport {
public:
    // 0; RV_ERROR_NOT_FOUND for a name that is no valid header name;
    // RV_ERROR_FAILURE when the value is refused (CR, LF, NUL).
    virtual int SetOrAddResponseHeader(const std::string& name, const std::string& value, BOOL add) = 0;
    virtual int SetResponseStatus(DWORD status, const std::string& text) = 0;
    // RV_ERROR_FAILURE when there is no request method.
    virtual int GetRequestMethod(std::string& method) = 0;
    // 0 with the value; RV_ERROR_FAILURE when absent; RV_ERROR_NOT_FOUND for
    // a name that is no valid header name.
    virtual int GetRequestHeader(const std::string& name, std::string& value) = 0;
    // The request target as sent; RV_ERROR_FAILURE when empty.
    virtual int GetRequestPath(std::string& path) = 0;
    // One file field of a multipart/form-data body: its file name (without
    // directories) and its data. RV_ERROR_FAILURE when the body or the
    // Content-Type do not hold it.
    virtual int GetUploadFileInfo(CDataPackage& body, const std::string& field, std::string& fileName,
                                  std::string& fileData) = 0;
    // The TCP transport below (no reference taken), or null once handed over.
    virtual ITransport* GetTcpTransport() = 0;
    // Gathers body bytes for Response.
    virtual int PrepareResponse(CDataPackage& data) = 0;
    // Sends the gathered body (or none) as the response.
    virtual int Response() = 0;

protected:
    ~IHttpServer() override = default;
};

class CHttpServer : public IHttpServer, public CHttpBase, public CTimerWrapperSink {
public:
    // The address option 1005 gives for a forwarded client (the real port is
    // not known through a proxy).
    enum : WORD { FORWARDED_CLIENT_PORT = 10000 };
    enum : DWORD { TWO_KEY_THIRD_KEY_LEN = 8 };

    explicit CHttpServer(ITransport* transport);
    ~CHttpServer() override;

    DWORD AddReference() override;
    DWORD ReleaseReference() override;

    // ITransport. The first OpenWithSink opens the TCP transport; later calls
    // only replace the sink (and resume requests that arrived without one).
    int OpenWithSink(ITransportSink* sink) override;
    ITransportSink* GetSink() const override;
    int SendData(CDataPackage& data) override;
    int SetOption(DWORD optionId, void* value) override;
    int GetOption(DWORD optionId, void* value) override;
    int Disconnect(int reason) override;

    // IHttpServer
    int SetOrAddResponseHeader(const std::string& name, const std::string& value, BOOL add) override;
    int SetResponseStatus(DWORD status, const std::string& text) override;
    int GetRequestMethod(std::string& method) override;
    int GetRequestHeader(const std::string& name, std::string& value) override;
    int GetRequestPath(std::string& path) override;
    int GetUploadFileInfo(CDataPackage& body, const std::string& field, std::string& fileName,
                          std::string& fileData) override;
    ITransport* GetTcpTransport() override;
    int PrepareResponse(CDataPackage& data) override;
    int Response() override;

    // Forgets the TCP transport without closing it (it now belongs to another
    // transport, e.g. a WebSocket one) and drops any unparsed bytes.
    void ReleaseTcpTransport();

    // The client's address: the TCP peer, or the forwarded client when the
    // peer is a trusted proxy.
    CNetAddress GetClientAddress() const;
    BOOL IsFromTrustedProxy() const;

    // Resumes parsing of bytes that waited for a sink.
    void OnTimer(CTimerWrapper* timer) override;

protected:
    int ParserHttpProtocol_t(CDataPackage& data) override;
    int Close_t(int reason) override;

private:
    friend class CHttpParserT<CHttpRequestHeaderMgr, CHttpServer>;

    // Parses and delivers every complete request in `data`; bytes that
    // cannot be delivered yet stay in m_leftover.
    int Process_i(CDataPackage& data);
    // A two-key (hixie-76) upgrade request: 8 bytes follow its head without
    // any Content-Length.
    bool IsTwoKeyUpgrade_i() const;
    bool FindRequestHeader_i(const std::string& name, std::string& value) const;
    void Stash_i(CDataPackage& data);
    bool IsTrustedPeer_i() const;

    CHttpParserT<CHttpRequestHeaderMgr, CHttpServer> m_parserRequest;
    CDataPackage* m_preparedBody = nullptr; // owned
    CDataPackage* m_leftover = nullptr;     // owned; received bytes not parsed yet
    BYTE m_opened = FALSE;
    CNetAddress m_peerAddress;
    std::string m_peerIp;
    std::vector<std::string> m_trustedProxies;
    bool m_waitThirdKey = false;
    std::string m_thirdKey;
    bool m_inProcess = false;
    CTimerWrapper m_resumeTimer;
};

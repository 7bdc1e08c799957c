// UDP ports: one CUdpPort owns one non-blocking UDP socket bound to one local
// address, lives on the network thread that made it and hands each datagram to
// the CUdpTransport of its (peer, local) pair. CUdpPortManager, a process-wide
// singleton, keeps the ports by local address so listeners and connects on the
// same address share the socket. The manager's calls run on the calling thread,
// which must be the port's network thread; its map is locked.
#pragma once
#include <atomic>
#include <map>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/loop/deferred_delete.h"
#include "core/base/loop/event_handler.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/net/net_address.h"
#include "core/net/socket.h"
#include "core/net/udp/udp_transport.h"

class CThreadWrapper;
class CUdpPortManager;
class IAcceptor;
class IAcceptorConnectorSink;

// The key of a conversation: peer first, then the port's local address; all
// four fields in network byte order.
struct CUdpAddrPair {
    CUdpAddrPair(const CNetAddress& peer, const CNetAddress& local);
    DWORD m_peerIp;
    WORD m_peerPort;
    DWORD m_localIp;
    WORD m_localPort;
};

struct CUdpAddrPairCmp {
    bool operator()(const CUdpAddrPair& a, const CUdpAddrPair& b) const;
};

class CUdpPort : public IEventHandler, public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper> {
public:
    // SO_SNDBUF and SO_RCVBUF of every port.
    static constexpr int kSocketBufferSize = 262144;

    // Network thread; the port is made on the calling thread.
    explicit CUdpPort(CUdpPortManager* manager);

    // 0; 10003 already listening; the socket's failure (20001 or the reactor's).
    int StartListen(IAcceptor* acceptor, IAcceptorConnectorSink* sink, const CNetAddress& local);
    // Disconnects the passive transports without telling their sinks. 0.
    int StopListen();
    // A new transport for the peer, kept in the map (no reference for the
    // caller). 0; 10012 a transport for the peer exists; the socket's failure.
    int Connect(const CNetAddress& peer, const CNetAddress* local, CUdpTransport*& outTransport);
    // Opens the socket on the local address; with a peer and a wildcard local
    // address the socket is connected to the peer. 0 or 20001 / reactor code.
    int Open(const CNetAddress& local, const CNetAddress* peer);
    void Close();

    OS_HANDLE GetHandle() const override { return m_socket.GetHandle(); }
    int OnInput(OS_HANDLE fd) override;
    // The socket takes data again: write interest ends, waiting transports get OnSend.
    int OnOutput(OS_HANDLE fd) override;
    int OnClose(OS_HANDLE fd, MASK mask) override;

    // Drops the peer's transport from the map; an empty idle port leaves the manager.
    void RemoveTransport(const CNetAddress& peer);
    // A transport answered 10013: watch for writability until the socket drains.
    void AddBlockedTransport(CUdpTransport* transport);

    CThreadWrapper* GetNetworkThread() const { return m_networkThread; }
    const CNetAddress& GetLocalAddr() const { return m_localAddr; }
    bool IsSocketOpen() const { return m_socket.GetHandle() != OS_INVALID_HANDLE; }
    // True when the socket was connected to one peer (sends need no address).
    bool HasDefaultPeer() const { return m_connected; }

protected:
    ~CUdpPort() override;
    // The last reference is gone: on the port's own thread the socket leaves
    // the reactor at once, so no datagram arriving before the deferred delete
    // revives the port for a callback.
    void OnReferenceDestory() override;

private:
    typedef std::map<CUdpAddrPair, CSmartPointer<CUdpTransport>, CUdpAddrPairCmp> TransportMap;

    bool OnOwnThread() const;
    int Register(IEventHandler::MASK mask);
    void CloseSocket();
    void CloseTransportOnError(int err);
    // Asks the manager to drop this port, once.
    void LeaveManager();

    CUdpPortManager* m_manager; // not owned; outlives the port
    CThreadWrapper* m_networkThread;
    IAcceptorConnectorSink* m_acceptorSink = nullptr; // not counted; set while listening
    IAcceptor* m_acceptor = nullptr;                  // not counted; set while listening
    CUdpSocket m_socket;
    CNetAddress m_localAddr;
    bool m_connected = false;
    bool m_writeWatched = false;
    bool m_leftManager = false; // network thread only
    TransportMap m_transports;
    std::vector<CSmartPointer<CUdpTransport>> m_blocked; // waiting for OnSend
    char* m_recvBuffer = nullptr;                        // the network thread's shared buffer
};

class CUdpPortManager {
public:
    // Transports a listening port makes for new sources, at most; datagrams of
    // further new sources are dropped. Setting "udp_max_peers_per_port" of
    // section "network" in the configuration file.
    static constexpr DWORD kDefaultMaxPeersPerPort = 1024;

    CUdpPortManager();
    virtual ~CUdpPortManager();

    // Makes the port of the local address listen (creating it when needed).
    // 0 and the address the socket is bound to; 10008 a non-numeric address;
    // the port's failure.
    int StartListen(IAcceptor* acceptor, IAcceptorConnectorSink* sink, const CNetAddress& local,
                    CNetAddress* outBound = nullptr);
    // Stops the listener of the port bound to that address, if any. 0.
    int StopListen(const CNetAddress& local);
    // A transport for the peer on the port of the local address, or on a new
    // port (connected to the peer when no local address is given). The port
    // keeps the transport; the caller gets no reference.
    int Connect(const CNetAddress& peer, const CNetAddress* local, CUdpTransport*& outTransport);
    void RemovePort(CUdpPort* port);

    DWORD GetMaxPeersPerPort() const { return m_maxPeersPerPort.load(); }
    // 0 restores the default.
    void SetMaxPeersPerPort(DWORD count);
    size_t GetPortCount() const;

private:
    struct AddrLess {
        bool operator()(const CNetAddress& a, const CNetAddress& b) const;
    };
    std::map<CNetAddress, CSmartPointer<CUdpPort>, AddrLess> m_ports; // guarded by m_mutex
    mutable CRecursiveMutexWrapper m_mutex;
    std::atomic<DWORD> m_maxPeersPerPort;
};

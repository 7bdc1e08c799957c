// CThreadProxyTransport: the ITransport that a non-network thread (the main
// task thread, a task thread) holds for a transport living on a network
// thread. Every user call travels to the network thread as a message and every
// event of the lower transport comes back to the user thread as a message.
// Made on the network thread by the thread-proxy connector; reference counted
// from both threads; deleted on the network thread (at shutdown, once that
// thread ended, on the thread that released it last).
#pragma once

#include <atomic>
#include <list>

#include "core/base/base_types.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/base/stop_flag.h"
#include "core/net/acceptor_connector.h"
#include "core/net/net_address.h"
#include "core/net/transport.h"

class CDataPackage;
class CThreadWrapper;

// Options only the thread-proxy transport answers (the others pass down).
enum : DWORD {
    TP_OPT_PROXY_LOWER_TRANSPORT = 1011, // get: ITransport*, no reference added
};

class CThreadProxyTransport : public ITransport,
                              public ITransportSink,
                              public CReferenceControlT<CMutexWrapper>,
                              public CStopFlag,
                              public CTimerWrapperSink {
public:
    // Bytes posted but not yet taken by the lower transport above which user
    // sends answer 10013; OnSend follows once the backlog fell below the low mark.
    static constexpr DWORD kSendHighWater = 4u * 1024 * 1024;
    static constexpr DWORD kSendLowWater = 1u * 1024 * 1024;

    // Network thread. Takes a reference to the lower transport and copies its peer address.
    CThreadProxyTransport(ConnType type, ITransport* lower, CThreadWrapper* userThread,
                          CThreadWrapper* networkThread);

    DWORD AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT<CMutexWrapper>::ReleaseReference(); }

    // User thread.
    int OpenWithSink(ITransportSink* sink) override;
    ITransportSink* GetSink() const override { return m_sink; }
    // 0 (posted), 10009 stopped or lower transport gone, 10013 wait for OnSend
    // (lower transport refused data, or the backlog reached kSendHighWater), or
    // the post's refusal.
    int SendData(CDataPackage& data) override;
    int SendDataByUDP(CDataPackage& data, DataFlag flag, int ttl, BYTE channel) override;
    // Any thread; options other than those below reach the lower transport on
    // the calling thread. 1014 is refused (10008): a proxy is never moved.
    // 1024 ends the waiting state at once.
    int SetOption(DWORD optionId, void* arg) override;
    // 1005: the peer copied at construction; 1011: the lower transport; 1014:
    // the network thread's id.
    int GetOption(DWORD optionId, void* arg) override;
    // User thread. No callback reaches the user afterwards; 0 when already stopped.
    int Disconnect(int reason) override;

    // Network thread: the lower transport's events.
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;

    // The deletion timer (releasing thread).
    void OnTimer(CTimerWrapper* timer) override;

    CThreadWrapper* GetNetworkThread() const { return m_networkThread; }
    // Advisory: bytes posted or buffered and not yet taken by the lower transport.
    DWORD GetPendingBytes() const { return m_pendingBytes.load(); }

protected:
    // Network thread (through CMsgDelT or the delete timer), or any thread
    // once the network thread ended.
    ~CThreadProxyTransport() override;
    // Last reference, any thread: stop, then delete on the network thread.
    void OnReferenceDestory() override;

private:
    template <class T> friend class CMsgDelT;
    class CSendDataMsg;
    class CDisconnectMsg;
    class COnReceiveMsg;
    class COnSendMsg;
    class COnDisconnectMsg;

    struct CBufferItem {
        CDataPackage* m_package = nullptr; // owned; freed with DestroyPackage
        DataFlag m_flag = DF_PLAIN;
        int m_ttl = -1;
        BYTE m_channel = 0;
        DWORD m_counted = 0; // bytes this item adds to m_pendingBytes
    };

    bool IsOnNetworkThread() const;
    bool IsUserThreadStopping() const;
    int PostToNetwork(IMsg* msg);
    int PostToUser(IMsg* msg);
    // User thread: the common part of SendData and SendDataByUDP.
    int PostSend(CDataPackage& data, DataFlag flag, int ttl, BYTE channel);
    // User thread: 10013 when the backlog is full and no OnSend is owed yet.
    bool BacklogFull();
    // Network thread: hands one item to the lower transport; 0 or its result.
    int SendItem_n(ITransport* lower, CBufferItem& item);
    // Network thread: the CSendDataMsg handler.
    int HandleSend_n(CBufferItem& item);
    // Network thread: frees an item and takes its bytes off the backlog.
    void DropItem_n(CBufferItem& item);
    // Network thread: posts OnSend when one is owed and the backlog drained.
    void MaybeSignalSend_n();
    // Network thread: the lower transport, under m_lowerMutex.
    CSmartPointer<ITransport> TakeLower_n();
    ITransport* PeekLower() const;

    ITransportSink* m_sink = nullptr; // user thread only
    const ConnType m_type;
    // Written on the network thread (cleared once the lower transport reported its
    // end); read on the user thread for options. guarded by m_lowerMutex
    CSmartPointer<ITransport> m_lowerTransport;
    mutable CMutexWrapper m_lowerMutex;
    std::atomic<bool> m_hasLower{false};
    CThreadWrapper* const m_userThread;    // not owned; may be null (not a core thread)
    CThreadWrapper* const m_networkThread; // not owned
    CTimerWrapper m_deleteTimer;           // bound to the releasing thread
    std::list<CBufferItem> m_sendBuffer;   // network thread only
    // Set when the user was answered 10013 and is owed an OnSend; cleared by
    // whichever side posts or skips that OnSend (exchange). Both threads.
    std::atomic<bool> m_needOnSend{false};
    // Bytes in CSendDataMsg in flight plus the send buffer. Added on the user
    // thread, taken off on the network thread.
    std::atomic<DWORD> m_pendingBytes{0};
    CNetAddress m_peerAddr; // written at construction only
};

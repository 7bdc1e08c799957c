/*
 * Runs the pieces that TCP and UDP share. CBindThreadMsg takes over the bind parameter's event and
 * messages and runs them on the new thread after aOnArrive. CTransportRates counts bytes each way
 * and turns them into rates through UpdateTransportRate, with a long period on the data path and a
 * short one for queries. The socket-level option helpers answer the options that act on the
 * descriptor alone. They return false so that the calling transport can handle every other option
 * itself.
 */
#include "core/net/transport_common.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/base/event_wrapper.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/network_thread_manager.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/base/time_value.h"

CBindThreadMsg::CBindThreadMsg(ITransport* aTransport, CBindThreadOptParam& aParam,
                               std::function<void()> aOnArrive)
    : m_transport(aTransport), m_event(aParam.m_event), m_onArrive(std::move(aOnArrive)) {
    // Both the event and the messages are taken from the parameter, so only this message ends or
    // frees them.
    aParam.m_event = nullptr;
    m_msgs.swap(aParam.m_msgs);
}

// Runs when the message is dropped unrun: the carried messages are ended without being handled,
// and the event is freed without a wait.
CBindThreadMsg::~CBindThreadMsg() {
    for (auto it = m_msgs.rbegin(); it != m_msgs.rend(); ++it)
        (*it)->OnDestory();
    delete m_event;
}

int CBindThreadMsg::OnMsgHandled() {
    if (m_onArrive)
        m_onArrive();
    for (auto it = m_msgs.rbegin(); it != m_msgs.rend(); ++it) {
        (*it)->OnMsgHandled();
        (*it)->OnDestory();
    }
    m_msgs.clear();
    // The new network thread blocks here until whoever created the event signals it.
    if (m_event) {
        m_event->Wait();
        delete m_event;
        m_event = nullptr;
    }
    return RV_OK;
}

DWORD UpdateTransportRate(DWORD& aCounter, int64_t& aSampleMs, DWORD& aRate, int64_t aMinMs) {
    const int64_t now = get_tick_count64();
    const int64_t elapsed = now - aSampleMs;
    if (elapsed > 0 && elapsed >= aMinMs) {
        // Worked example: 3000 bytes counted over 1500 ms gives 2000 bytes per second, and the
        // counter then restarts at zero from the new sample time.
        aRate = static_cast<DWORD>(static_cast<uint64_t>(aCounter) * 1000 / static_cast<uint64_t>(elapsed));
        aSampleMs = now;
        aCounter = 0;
    }
    return aRate;
}

// Both samples start at construction, so the first rate covers the time since the transport was
// made.
CTransportRates::CTransportRates() : m_sendSampleMs(get_tick_count64()), m_recvSampleMs(m_sendSampleMs) {}

void CTransportRates::CountSent(DWORD bytes) {
    // Between samples the counter keeps adding up, and the stored rate is refreshed at most once
    // every 10 s.
    m_bytesSent += bytes;
    UpdateTransportRate(m_bytesSent, m_sendSampleMs, m_sendRate, kTransportDataPathRateMs);
}

void CTransportRates::CountReceived(DWORD bytes) {
    m_bytesRecv += bytes;
    UpdateTransportRate(m_bytesRecv, m_recvSampleMs, m_recvRate, kTransportDataPathRateMs);
}

bool CTransportRates::GetRateOption(DWORD optionId, void* value) {
    switch (optionId) {
    // A query uses the 1 s period and restarts the sample. This also resets the window that the
    // data-path count is measured in.
    case TP_OPT_TRANSPORT_RECV_RATE:
        *static_cast<DWORD*>(value) =
            UpdateTransportRate(m_bytesRecv, m_recvSampleMs, m_recvRate, kTransportQueryRateMs);
        return true;
    case TP_OPT_TRANSPORT_SEND_RATE:
        *static_cast<DWORD*>(value) =
            UpdateTransportRate(m_bytesSent, m_sendSampleMs, m_sendRate, kTransportQueryRateMs);
        return true;
    default:
        return false;
    }
}

CNetworkThreadManager* TransportNetworkThreads() {
    return CSingletonT<CNetworkThreadManager>::Instance();
}

// For the buffer options, value is read as an int.
bool SetSocketLevelOption(OS_HANDLE fd, DWORD optionId, const int* value, int& result) {
    switch (optionId) {
    case TP_OPT_TRANSPORT_RCV_BUF_LEN:
    case TP_OPT_TRANSPORT_SND_BUF_LEN: {
        const bool rcv = optionId == TP_OPT_TRANSPORT_RCV_BUF_LEN;
        result = RV_OK;
        if (setsockopt(fd, SOL_SOCKET, rcv ? SO_RCVBUF : SO_SNDBUF, value, sizeof(*value)) != 0) {
            QV_LOG_ERROR((rcv ? "SetOption(SO_RCVBUF) failed! fd=" : "SetOption(SO_SNDBUF) failed! fd=")
                         << fd << ", err=" << errno);
            result = RV_NET_ERROR_SOCKET;
        }
        return true;
    }
    case TP_OPT_TRANSPORT_TOS:
        // The TOS value is passed through as is; a null value fails inside SetTos2Socket.
        result = CTransportBase::SetTos2Socket(fd, value);
        return true;
    default:
        return false;
    }
}

bool GetSocketLevelOption(OS_HANDLE fd, DWORD optionId, void* value, int& result) {
    // The result is preset to 0, so cases that cannot fail, such as the descriptor, leave it
    // alone. An unknown option also leaves 0 there, but returns false.
    result = RV_OK;
    switch (optionId) {
    case TP_OPT_TRANSPORT_FIO_NREAD:
        // FIONREAD writes the number of bytes waiting into the caller's int.
        if (ioctl(fd, FIONREAD, static_cast<int*>(value)) != 0) {
            QV_LOG_WARN("(TP_OPT_TRANSPORT_FIO_NREAD) failed! fd=" << fd << ", err=" << errno);
            result = RV_NET_ERROR_SOCKET;
        }
        return true;
    case TP_OPT_TRANSPORT_FD:
        *static_cast<int*>(value) = fd;
        return true;
    case TP_OPT_TRANSPORT_RCV_BUF_LEN:
    case TP_OPT_TRANSPORT_SND_BUF_LEN: {
        const bool rcv = optionId == TP_OPT_TRANSPORT_RCV_BUF_LEN;
        // The length is that of an int, so value must point to an int.
        socklen_t len = sizeof(int);
        if (getsockopt(fd, SOL_SOCKET, rcv ? SO_RCVBUF : SO_SNDBUF, value, &len) != 0) {
            QV_LOG_ERROR((rcv ? "GetOption(SO_RCVBUF) failed! fd=" : "GetOption(SO_SNDBUF) failed! fd=")
                         << fd << ", err=" << errno);
            result = RV_NET_ERROR_SOCKET;
        }
        return true;
    }
    default:
        return false;
    }
}

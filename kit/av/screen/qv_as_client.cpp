/*
 * Sends a screen broadcast to a host over TCP. Only the latest frame handed to processAsData is
 * kept. A 200 ms main-queue timer retries the connection at most once a second while it is down,
 * turns that frame upright, rebuilds the H.264 encoder when the size changes or a reset is
 * requested, and feeds the encoder. The encoder callbacks prefix Annex B start codes and send each
 * piece. Socket bytes are framed by m_dataBuffer; heartbeats are dropped and the rest goes to
 * QVAsRecord. Bus notifications end the process, reconnect or force a new encoder.
 */
#include "kit/av/screen/qv_as_client.h"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <string>

#include "kit/common/qv_param_keys.h"
#include "os/device.h"
#include "os/dispatch_queue.h"
#include "os/log.h"

namespace {

// Annex B start code put before each parameter set and picture sent to the host.
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// "18.0" > 11.1; an unreadable version counts as old.
bool qvAsSystemAbove11_1() {
    // For example, "11.2" gives major 11 and minor 2, which counts as above. "11" stops at the end
    // of the text, so minor stays 0 and the answer is no. Text with no leading digits gives major
    // 0.
    const std::string version = os::Device::systemVersion();
    char* end = nullptr;
    const long major = std::strtol(version.c_str(), &end, 10);
    long minor = 0;
    if (end && *end == '.')
        minor = std::strtol(end + 1, nullptr, 10);
    return major > 11 || (major == 11 && minor > 1);
}

} // namespace

// Each callback holds only a weak pointer, so the socket and encoder never keep the client alive,
// and a callback arriving after destruction does nothing.
std::shared_ptr<QVAsClient> QVAsClient::init(Settings settings) {
    std::shared_ptr<QVAsClient> client(new QVAsClient(std::move(settings)));
    std::weak_ptr<QVAsClient> weak = client;
    client->m_socketDelegate = std::make_shared<QVTCPSocketClientDelegate>();
    client->m_socketDelegate->didReadData = [weak](QVTCPSocketClient& socket,
                                                   const std::vector<uint8_t>& data) {
        if (auto self = weak.lock())
            self->socketDidReadData(socket, data);
    };
    client->m_socketDelegate->SocketConnectStatus = [weak](QVTCPSocketClient&, int64_t status) {
        if (auto self = weak.lock())
            self->socketConnectStatus(status);
    };
    // The client takes the status and ignores video, as a broadcast process
    // has no use for the host's pictures.
    client->m_recordDelegate = std::make_shared<QVTCPSockeHandleReceiveDataDelegate>();
    client->m_recordDelegate->onAsStatus = [](int64_t) {};
    client->m_asRecord->setDelegate(client->m_recordDelegate);
    client->m_encoderDelegate = std::make_shared<QVH264EncoderDelegate>();
    client->m_encoderDelegate->gotSpsPps = [weak](const std::vector<uint8_t>& sps,
                                                  const std::vector<uint8_t>& pps, int32_t, int32_t) {
        auto self = weak.lock();
        if (!self)
            return;
        os::log("[QVAsClient] gotSpsPPS");
        // One message carries both sets as 00 00 00 01 SPS 00 00 00 01 PPS, so a 10-byte SPS and a
        // 4-byte PPS give 22 bytes.
        std::vector<uint8_t> data;
        data.reserve(2 * sizeof kStartCode + sps.size() + pps.size());
        data.insert(data.end(), std::begin(kStartCode), std::end(kStartCode));
        data.insert(data.end(), sps.begin(), sps.end());
        data.insert(data.end(), std::begin(kStartCode), std::end(kStartCode));
        data.insert(data.end(), pps.begin(), pps.end());
        // The size sent is the one most recently recorded in encodeDataTimer.
        self->sendVideoData(data, self->m_preWidth, self->m_preHeight, 1);
    };
    client->m_encoderDelegate->gotEncodedData = [weak](const std::vector<uint8_t>& unit, bool, int32_t) {
        auto self = weak.lock();
        if (!self)
            return;
        std::vector<uint8_t> data;
        data.reserve(sizeof kStartCode + unit.size());
        data.insert(data.end(), std::begin(kStartCode), std::end(kStartCode));
        data.insert(data.end(), unit.begin(), unit.end());
        self->sendVideoData(data, self->m_preWidth, self->m_preHeight, 1);
    };
    // Registration needs the owning shared_ptr to exist already, since weak_from_this is empty
    // inside the constructor.
    client->registerNotifications();
    return client;
}

QVAsClient::QVAsClient(Settings settings)
    : m_settings(std::move(settings)), m_bus(m_settings.bus ? m_settings.bus : os::SystemNotifyBus::shared()),
      m_dataBuffer(m_settings.maxFrameLength), m_socketClient(QVTCPSocketClient::make()),
      m_asRecord(std::make_shared<QVAsRecord>()) {}

QVAsClient::~QVAsClient() {
    // Registrations end here: once this returns no handler of ours runs.
    m_bus->removeObserver(this);
    if (m_timer)
        m_timer->cancel();
    os::log("[QVAsClient] dealloc");
}

void QVAsClient::registerNotifications() {
    std::weak_ptr<QVAsClient> weak = weak_from_this();
    auto on = [&](const char* name, void (QVAsClient::*action)()) {
        if (!m_bus->addObserver(this, name, [weak, action](const std::string&) {
                if (auto self = weak.lock())
                    ((*self).*action)();
            }))
            os::log("[QVAsClient] cannot observe %s", name);
    };
    on(QVParamASAppExit, &QVAsClient::exitAs);
    on(QVParamASAppKill, &QVAsClient::exitAs);
    on(QVParamASRecordReBegin, &QVAsClient::reStart);
    on(QVParamASNeedAvc, &QVAsClient::resetH264Avc);
}

double QVAsClient::now() const {
    if (m_settings.clock)
        return m_settings.clock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<QVH264Encoder> QVAsClient::h264Encoder() const {
    std::lock_guard<std::mutex> lock(m_encoderMutex);
    return m_h264Encoder;
}

void QVAsClient::start() {
    m_timer = os::DispatchTimer::create(os::DispatchQueue::main());
    // The first tick comes at once and then every 200 ms, five a second, which matches the frame
    // rate the encoder is built with.
    m_timer->setTimer(std::chrono::nanoseconds(0), std::chrono::milliseconds(200));
    std::weak_ptr<QVAsClient> weak = weak_from_this();
    m_timer->setEventHandler([weak] {
        if (auto self = weak.lock())
            self->encodeDataTimer();
    });
    m_timer->resume();
    // The first attempt is made here; the timer only retries while m_isConnectToServer stays
    // false.
    connect();
}

void QVAsClient::processAsData(std::shared_ptr<os::PixelBuffer> sampleBuffer) {
    if (sampleBuffer)
        updateCurSampleBuffer(std::move(sampleBuffer));
}

void QVAsClient::updateCurSampleBuffer(std::shared_ptr<os::PixelBuffer> sampleBuffer) {
    // Only the newest frame is kept: frames arriving between two ticks replace each other, and
    // none are taken once stop has run.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_takesFrames)
        m_frame = std::move(sampleBuffer);
}

void QVAsClient::stop() {
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
    {
        // Under the lock, a frame handed in during stop cannot be stored after the reset.
        std::lock_guard<std::mutex> lock(m_lock);
        m_frame.reset();
        m_takesFrames = false;
    }
    os::log("[QVAsClient] QVParamASRecordEnd");
    m_bus->postNotification(QVParamASRecordEnd);
}

void QVAsClient::connect() {
    m_socketClient->connectServerWithDelegate(m_socketDelegate, m_asRecord->ip(), m_settings.port);
}

void QVAsClient::reStart() {
    os::log("[QVAsClient] QVParamASRecordReBegin");
    // Clearing the flag lets socketConnectStatus treat the next status 2 as a new connection, and
    // lets the timer retry.
    m_isConnectToServer = false;
    std::weak_ptr<QVAsClient> weak = weak_from_this();
    os::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // This attempt counts for the cadence: a tick within the next second
        // must not replace it before it had its chance to come up.
        self->m_preTime = self->now();
        self->connect();
    });
}

void QVAsClient::resetH264Avc() {
    os::log("[QVAsClient] resetH264Avc");
    m_isResetAvc = true;
}

void QVAsClient::exitAs() {
    os::log("[QVAsClient] exitAs");
    // From the main queue, so that the process ends between two pieces of
    // its own work rather than under a handler of the bus.
    os::DispatchQueue::main()->async([] { std::exit(0); });
}

void QVAsClient::sendStatusData(int64_t status) {
    m_socketClient->sendData(QVAsRecord::handleSendStatusData(status));
}

void QVAsClient::sendVideoData(const std::vector<uint8_t>& data, int32_t width, int32_t height,
                               int64_t dataType) {
    m_socketClient->sendData(QVAsRecord::handleSendVideoData(data, width, height, dataType));
}

void QVAsClient::createH264EncoderWithVideoWidth(int32_t width, int32_t height) {
    auto configuration = QVLiveVideoConfiguration::make();
    configuration->setVideoSize(os::Size{static_cast<double>(width), static_cast<double>(height)});
    configuration->setCropMode(0);
    // Five frames a second match the 200 ms timer, so a key-frame interval of 25 frames means one
    // key frame every five seconds.
    configuration->setVideoFrameRate(5);
    configuration->setVideoMaxKeyframeInterval(25);
    configuration->setVideoSizeRespectingAspectRatio(false);
    configuration->setBeautyFace(true);
    std::shared_ptr<QVH264Encoder> encoder = h264Encoder();
    // The first call builds the encoder and publishes it under the lock; later calls keep the same
    // encoder and reconfigure it in place.
    if (!encoder) {
        encoder = QVH264Encoder::initWithVideoStreamConfiguration(configuration);
        encoder->setIsSupportBackgroundRunning(true);
        encoder->setDelegate(m_encoderDelegate);
        std::lock_guard<std::mutex> lock(m_encoderMutex);
        m_h264Encoder = encoder;
        return;
    }
    encoder->setDelegate(m_encoderDelegate);
    encoder->setConfiguration(configuration);
    encoder->setAVCSent(false);
    encoder->resetEncodingSession();
}

uint32_t QVAsClient::orientationOf(const os::PixelBuffer& frame) {
    // Older systems and frames without a readable attachment count as orientation 1. An attachment
    // of "6" gives 6, while "x" parses no digit and a value above UINT32_MAX both fall back to 1.
    if (!qvAsSystemAbove11_1())
        return 1;
    const auto value = frame.attachment(kQVAsSampleOrientationKey);
    if (!value)
        return 1;
    char* end = nullptr;
    const unsigned long number = std::strtoul(value->c_str(), &end, 10);
    return end != value->c_str() && number <= UINT32_MAX ? static_cast<uint32_t>(number) : 1;
}

void QVAsClient::encodeDataTimer() {
    if (!m_isConnectToServer) {
        const double t = now();
        // For example, the first tick with no earlier time only records that time. While the link
        // is still down, a tick at least 1.0 s later records the new time and connects again, so
        // with 200 ms ticks every fifth tick tries.
        if (m_preTime <= 0)
            m_preTime = t;
        if (t - m_preTime >= 1.0) {
            m_preTime = t;
            connect();
        }
    }
    // The lock is held through the encode, so a new frame waits instead of replacing the one in
    // use. m_frame is not cleared, so each tick encodes the latest frame again.
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_frame)
        return;
    std::shared_ptr<os::PixelBuffer> upright =
        m_asRecord->dealWithSampleBuffer(*m_frame, orientationOf(*m_frame));
    if (!upright)
        return;
    const int32_t width = qvAsEncoderSide(upright->width());
    const int32_t height = qvAsEncoderSide(upright->height());
    // Both sides, not their product: a turned frame keeps the product and
    // would otherwise be squeezed into the old shape.
    if (width != m_preWidth || height != m_preHeight) {
        os::log("[QVAsClient] reset encoder because width and height");
        createH264EncoderWithVideoWidth(width, height);
        m_preWidth = width;
        m_preHeight = height;
    }
    // exchange reads and clears the request in one step, so a reset requested after it is kept for
    // the next tick.
    if (m_isResetAvc.exchange(false)) {
        os::log("[QVAsClient] reset encoder because isRestAvc");
        createH264EncoderWithVideoWidth(width, height);
    }
    if (auto encoder = h264Encoder())
        encoder->encodeSampleBuffer(std::move(upright));
}

void QVAsClient::socketConnectStatus(int64_t status) {
    // Only a status 2 while down counts as a new connection, and a repeated 2 is ignored. Status 0
    // marks the link down so the timer retries; any other value changes nothing.
    if (status == 2 && !m_isConnectToServer) {
        m_isConnectToServer = true;
        // Bytes of an earlier connection must not prefix this one's frames.
        m_dataBuffer.clear();
        m_isResetAvc = true; // the host gets parameter sets and a key frame first
        m_bus->postNotification(QVParamASRecordBegin);
    } else if (status == 0) {
        m_isConnectToServer = false;
        m_dataBuffer.clear();
    }
}

void QVAsClient::socketDidReadData(QVTCPSocketClient& socket, const std::vector<uint8_t>& data) {
    uint32_t announced = 0;
    // announced is filled with the size a too-long frame claimed, for the log line below.
    const QVAsFrameReader::Result result = m_dataBuffer.append(
        data.data(), data.size(),
        [&](const uint8_t* payload, size_t size) { handleData(payload, size, socket); }, &announced);
    if (result == QVAsFrameReader::Result::TooLong) {
        os::log("[QVAsClient] frame of %u bytes is above the limit of %u; connection dropped", announced,
                m_dataBuffer.maxPayload());
        socket.disConnectServer();
    }
}

void QVAsClient::handleData(const uint8_t* payload, size_t size, QVTCPSocketClient&) {
    // Only a payload equal to kQVAsHeartbeat in both length and bytes is dropped; everything else
    // goes to QVAsRecord.
    if (size == sizeof(kQVAsHeartbeat) && std::equal(payload, payload + size, kQVAsHeartbeat))
        return;
    m_asRecord->handleReceiveData(payload, size);
}

std::vector<uint8_t> QVAsClient::rgbaArray(const os::Image& image) {
    std::vector<uint8_t> out;
    cairo_surface_t* surface = image.surface();
    if (!surface)
        return out;
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const bool hasAlpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
    if (!data)
        return out;
    out.reserve(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (int y = 0; y < h; ++y) {
        // Rows are stepped by stride, which may be larger than the width times four bytes.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            // Cairo stores ARGB32 and RGB24 pixels as native-endian 32-bit words with alpha in the
            // top byte, so the shifts give R, G and B: 0x80FF0000 becomes FF 00 00 80. ARGB32
            // colour stays premultiplied, and RGB24's unused top byte is replaced by 0xFF.
            const uint32_t p = row[x]; // native-endian ARGB
            out.push_back(static_cast<uint8_t>(p >> 16));
            out.push_back(static_cast<uint8_t>(p >> 8));
            out.push_back(static_cast<uint8_t>(p));
            out.push_back(hasAlpha ? static_cast<uint8_t>(p >> 24) : 0xFF);
        }
    }
    return out;
}

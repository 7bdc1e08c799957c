/*
 * Stands in for cameras on Linux: a process-wide, mutex-guarded camera list with a stepped flag,
 * preset names mapped to sensor sizes, a zoom-only capture device, and CameraSource, which makes
 * BGRA frames from a Y4M file scaled by libswscale or from a test pattern. A source copies its
 * camera's settings when created or rotated. startCameraCapture either starts a thread that paces
 * frames by the frame rate or, when stepped, leaves delivery to stepFrame. Each frame goes through
 * deliverFrame, which renders under the device mutex so rotateCamera can swap the input, mirrors
 * rows when asked, then calls the handler.
 */
#include "os/video/camera_source.h"

#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "os/log.h"
#include "os/video/y4m_reader.h"

namespace os {

namespace {

// Shared by CameraSettings' static calls; the one mutex guards both the list and the stepped flag.
struct CameraSettingsState {
    std::mutex mutex;
    std::vector<CameraDeviceSettings> devices;
    bool stepped = false;
};

std::vector<CameraDeviceSettings> defaultCameraDevices() {
    CameraDeviceSettings back;
    back.position = CaptureDevicePosition::Back;
    CameraDeviceSettings front;
    front.position = CaptureDevicePosition::Front;
    return {back, front};
}

CameraSettingsState& cameraSettingsState() {
    // Made with new and never deleted, so the settings have no destructor that could run while
    // exit handlers or other threads still use them.
    static CameraSettingsState* state = [] {
        auto* s = new CameraSettingsState;
        s->devices = defaultCameraDevices();
        return s;
    }();
    return *state;
}

// The last camera listed with that position, as the platform's device list
// is searched.
bool findCameraDevice(CaptureDevicePosition position, CameraDeviceSettings& out) {
    bool found = false;
    // devices() returns a copy taken under the lock, so the loop runs without holding the mutex.
    for (const CameraDeviceSettings& d : CameraSettings::devices()) {
        if (d.position == position) {
            out = d;
            found = true;
        }
    }
    return found;
}

// Steady-clock microseconds for CameraFrame::timestampUs; only differences between values mean
// anything.
int64_t cameraNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Size sessionPresetSize(const std::string& preset) {
    struct Row {
        const char* name;
        Size size;
    };
    static const Row rows[] = {
        {AVCaptureSessionPreset352x288, {352, 288}},       {AVCaptureSessionPreset640x480, {640, 480}},
        {AVCaptureSessionPresetiFrame960x540, {960, 540}}, {AVCaptureSessionPreset1280x720, {1280, 720}},
        {AVCaptureSessionPreset1920x1080, {1920, 1080}},
    };
    // Compares text, not pointers, so a preset name built at run time matches. An unknown name
    // returns Size{}, which callers detect as width <= 0.
    for (const Row& row : rows)
        if (preset == row.name)
            return row.size;
    return Size{};
}

std::vector<CameraDeviceSettings> CameraSettings::devices() {
    CameraSettingsState& s = cameraSettingsState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.devices;
}

void CameraSettings::setDevices(std::vector<CameraDeviceSettings> devices) {
    CameraSettingsState& s = cameraSettingsState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.devices = std::move(devices);
}

void CameraSettings::reset() {
    CameraSettingsState& s = cameraSettingsState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.devices = defaultCameraDevices();
    s.stepped = false;
}

void CameraSettings::setStepped(bool stepped) {
    CameraSettingsState& s = cameraSettingsState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stepped = stepped;
}

bool CameraSettings::stepped() {
    CameraSettingsState& s = cameraSettingsState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.stepped;
}

bool captureSessionCanSetPreset(CaptureDevicePosition position, const std::string& preset) {
    // An unknown preset is refused before any camera is checked. For example, a Front camera
    // accepting only 640x480 refuses 1280x720 and accepts 640x480.
    if (sessionPresetSize(preset).width <= 0)
        return false;
    CameraDeviceSettings device;
    if (!findCameraDevice(position, device))
        return true;
    return device.acceptedPresets.empty() ||
           std::find(device.acceptedPresets.begin(), device.acceptedPresets.end(), preset) !=
               device.acceptedPresets.end();
}

bool CaptureDevice::lockForConfiguration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Refusal is checked only here, so turning it on does not release a lock already held.
    if (m_locked || m_refuses)
        return false;
    m_locked = true;
    return true;
}

void CaptureDevice::unlockForConfiguration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_locked = false;
}

void CaptureDevice::setVideoZoomFactor(double factor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Calls while unlocked are dropped. With a range of 1 to 4, 6 gives 4 and 0.5 gives 1.
    if (m_locked)
        m_zoom = std::clamp(factor, m_minZoom, m_maxZoom);
}

double CaptureDevice::videoZoomFactor() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_zoom;
}

void CaptureDevice::setRefusesConfiguration(bool refuses) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuses = refuses;
}

// What one camera sees: its Y4M file scaled to the output size, or the test
// pattern. Used by the thread that makes frames.
class CameraSource::Input {
public:
    explicit Input(const CameraDeviceSettings& device) {
        // No Y4M path leaves m_reader null, so render draws the pattern.
        if (device.y4mPath.empty())
            return;
        m_reader = Y4mReader::openFile(device.y4mPath);
        // An unreadable file falls back to the pattern for the life of this input.
        if (!m_reader->ok()) {
            os::log("[CameraSource] cannot read %s: %s; drawing the test pattern", device.y4mPath.c_str(),
                    m_reader->error().c_str());
            m_reader.reset();
        }
    }
    ~Input() {
        if (m_sws)
            sws_freeContext(m_sws);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    void render(std::vector<uint8_t>& bgra, int width, int height, uint64_t index) {
        // Resized first so both renderers can write w*h*4 bytes. If the file render fails, this
        // same frame gets the pattern.
        bgra.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        if (!m_reader || !renderFile(bgra, width, height))
            renderPattern(bgra, width, height, index);
    }

private:
    bool renderFile(std::vector<uint8_t>& bgra, int width, int height) {
        if (!m_reader->readFrame(m_planes, true)) {
            // An error is logged only when the reader reports one. The reader is dropped either
            // way, so later frames use the pattern.
            if (!m_reader->ok())
                os::log("[CameraSource] %s; drawing the test pattern", m_reader->error().c_str());
            m_reader.reset();
            return false;
        }
        const AVPixelFormat in =
            m_reader->chroma() == Y4mReader::Chroma::C444 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
        // sws_getCachedContext keeps m_sws while sizes and formats match and rebuilds it when they
        // change, for example after the output size turns with the orientation.
        m_sws = sws_getCachedContext(m_sws, m_reader->width(), m_reader->height(), in, width, height,
                                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_sws)
            return false;
        // The planes lie back to back: Y, then U, then V. For 640x480 4:2:0, U starts at 307200
        // and V at 307200+76800=384000.
        const size_t luma = static_cast<size_t>(m_reader->width()) * static_cast<size_t>(m_reader->height());
        const size_t chroma =
            static_cast<size_t>(m_reader->chromaWidth()) * static_cast<size_t>(m_reader->chromaHeight());
        const uint8_t* src[3] = {m_planes.data(), m_planes.data() + luma, m_planes.data() + luma + chroma};
        const int srcStride[3] = {m_reader->width(), m_reader->chromaWidth(), m_reader->chromaWidth()};
        uint8_t* dst[1] = {bgra.data()};
        const int dstStride[1] = {width * 4};
        sws_scale(m_sws, src, srcStride, 0, m_reader->height(), dst, dstStride);
        return true;
    }

    // Eight colour bars, and the frame index in the top rows as 32 blocks,
    // white for a 1 bit, the most significant first.
    static void renderPattern(std::vector<uint8_t>& bgra, int width, int height, uint64_t index) {
        // Each entry is blue, green, red, matching the BGRA byte order.
        static const uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                           {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
        // Height of the counter strip: a sixteenth of the frame and at least one row. With 480
        // rows it covers rows 0 to 29.
        const int band = std::max(1, height / 16);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = bgra.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
            for (int x = 0; x < width; ++x) {
                uint8_t* p = row + static_cast<size_t>(x) * 4;
                if (y < band) {
                    // With width 640 each of the 32 blocks is 20 pixels wide. Block 0 shows bit
                    // 31, so index 5 lights blocks 29 and 31.
                    const int bit = x * 32 / width;
                    const uint8_t v = ((index >> (31 - bit)) & 1) ? 255 : 0;
                    p[0] = p[1] = p[2] = v;
                } else {
                    // x*8/width is 0 to 7 since x < width, giving eight equal bars.
                    const uint8_t* c = bars[x * 8 / width];
                    p[0] = c[0];
                    p[1] = c[1];
                    p[2] = c[2];
                }
                p[3] = 255;
            }
        }
    }

    std::unique_ptr<Y4mReader> m_reader;
    std::vector<uint8_t> m_planes;
    SwsContext* m_sws = nullptr;
};

std::unique_ptr<CameraSource> CameraSource::create(const std::string& sessionPreset,
                                                   CaptureDevicePosition position) {
    CameraDeviceSettings device;
    // The settings are copied, so a later setDevices does not change this source.
    if (!findCameraDevice(position, device))
        return nullptr;
    return std::unique_ptr<CameraSource>(new CameraSource(sessionPreset, device));
}

CameraSource::CameraSource(std::string preset, CameraDeviceSettings device)
    : m_preset(std::move(preset)), m_device(std::move(device)) {
    if (sessionPresetSize(m_preset).width <= 0)
        os::log("[CameraSource] unknown session preset %s; using 640x480", m_preset.c_str());
    m_capture =
        std::make_shared<CaptureDevice>(m_device.position, m_device.minZoomFactor, m_device.maxZoomFactor);
    m_input = std::make_unique<Input>(m_device);
}

CameraSource::~CameraSource() {
    // Joins the camera thread before the members it uses are destroyed.
    stopCameraCapture();
}

void CameraSource::setFrameHandler(FrameHandler handler) {
    m_handler = std::move(handler);
}

void CameraSource::setOutputImageOrientation(long orientation) {
    m_orientation = orientation;
}

Size CameraSource::outputSize() const {
    Size s = sessionPresetSize(m_preset);
    if (s.width <= 0)
        s = Size{640, 480};
    const long o = m_orientation.load();
    // Orientations 3 and 4 keep the landscape size; any other value, including the default 1,
    // swaps it, so 1280x720 at orientation 1 gives 720x1280.
    if (o == 3 || o == 4)
        return s;
    return Size{s.height, s.width};
}

void CameraSource::setFrameRate(int32_t fps) {
    // A non-positive rate is ignored, but the thread is still woken. Taking the mutex before
    // notifying means the camera thread has either not yet read the rate or is already waiting, so
    // the change is not missed.
    if (fps > 0)
        m_frameRate = fps;
    std::lock_guard<std::mutex> lock(m_runMutex);
    m_runCv.notify_all();
}

void CameraSource::startCameraCapture() {
    if (m_running)
        return;
    m_running = true;
    // Read once here, so changing the setting affects only later starts. A stepped source runs
    // without a thread.
    m_stepped = CameraSettings::stepped();
    if (m_stepped)
        return;
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        // Cleared in case an earlier stop left it set; otherwise a restarted thread would return
        // at once.
        m_stop = false;
    }
    m_thread = std::thread([this] { run(); });
}

void CameraSource::stopCameraCapture() {
    if (!m_running)
        return;
    m_running = false;
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_runMutex);
            m_stop = true;
        }
        m_runCv.notify_all();
        // Waits for any frame being delivered, so the handler never runs after this returns.
        m_thread.join();
    }
}

void CameraSource::run() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    // Starting at 0 makes the first pass adopt the current rate and set next to now, so the first
    // frame comes at once. A rate change does the same.
    int32_t rate = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_runMutex);
            // Absolute deadlines keep the pace when a frame takes long; a new
            // rate starts its own schedule.
            while (!m_stop) {
                if (m_frameRate.load() != rate) {
                    rate = m_frameRate.load();
                    next = Clock::now();
                }
                // A notify or spurious wake loops back to recheck stop and rate; only a timeout
                // leaves to make a frame.
                if (m_runCv.wait_until(lock, next) == std::cv_status::timeout)
                    break;
            }
            if (m_stop)
                return;
        }
        // At 30 fps the step is 33333 µs. Integer division drops the fraction, so the pace is
        // slightly faster than 30.
        next += std::chrono::microseconds(1000000 / std::max(1, rate));
        if (next < Clock::now())
            next = Clock::now(); // far behind: do not burst to catch up
        // While paused the schedule keeps running, so frames are skipped, not queued.
        if (!m_paused)
            deliverFrame();
    }
}

void CameraSource::stepFrame() {
    // A paced source ignores stepping, so frames are never made on two threads at once.
    if (!m_running || !m_stepped || m_paused)
        return;
    deliverFrame();
}

void CameraSource::deliverFrame() {
    // Read every frame, so an orientation change applies from the next frame.
    const Size size = outputSize();
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    bool mirror = false;
    {
        // Held while rendering so rotateCamera cannot swap the input mid-frame. The mirror choice
        // uses the position of the camera that drew this frame.
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        m_input->render(m_frame, w, h, m_index);
        mirror = (m_device.position == CaptureDevicePosition::Front && m_mirrorFront) ||
                 (m_device.position == CaptureDevicePosition::Back && m_mirrorRear);
    }
    if (mirror) {
        for (int y = 0; y < h; ++y) {
            // A BGRA pixel is four bytes, so reversing 32-bit words flips the row without
            // splitting pixels.
            uint32_t* row = reinterpret_cast<uint32_t*>(m_frame.data() + static_cast<size_t>(y) * w * 4);
            std::reverse(row, row + w);
        }
    }
    CameraFrame frame;
    // Points into m_frame, which the next frame overwrites, so a handler must copy what it keeps.
    frame.bgra = m_frame.data();
    frame.width = w;
    frame.height = h;
    frame.bytesPerRow = static_cast<size_t>(w) * 4;
    // Taken after rendering with the same m_index, so the pattern's counter matches frame.index.
    frame.index = m_index++;
    frame.timestampUs = cameraNowUs();
    if (m_handler)
        m_handler(frame);
}

// Without a camera of the other position nothing changes. An Unspecified position counts as not
// Front and rotates to Front.
void CameraSource::rotateCamera() {
    const CaptureDevicePosition other = cameraPosition() == CaptureDevicePosition::Front
                                            ? CaptureDevicePosition::Back
                                            : CaptureDevicePosition::Front;
    CameraDeviceSettings device;
    if (!findCameraDevice(other, device))
        return;
    // Built before taking the lock, so opening a Y4M file does not block a render.
    auto input = std::make_unique<Input>(device);
    auto capture =
        std::make_shared<CaptureDevice>(device.position, device.minZoomFactor, device.maxZoomFactor);
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_device = std::move(device);
    m_input = std::move(input);
    m_capture = std::move(capture);
}

CaptureDevicePosition CameraSource::cameraPosition() const {
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_device.position;
}

std::shared_ptr<CaptureDevice> CameraSource::inputCamera() const {
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    // A shared copy stays valid after rotateCamera replaces it, but then no longer belongs to this
    // source.
    return m_capture;
}

} // namespace os

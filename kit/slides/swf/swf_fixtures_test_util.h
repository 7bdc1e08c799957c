// Test support (header only, tests only): the SWF and JPEG fixtures the
// slide engine's tests read, made once per test binary in a private
// temporary folder by testing/swf/make_swf.py (plain and compressed pages),
// ffmpeg's swf muxer and cjpeg, and a capture of the engine's log lines.
// Used on the test's thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/slides/util/log_msg.h"

namespace slidestest {

inline std::string SourceDir() {
    const char* dir = std::getenv("QV_SOURCE_DIR");
    return dir ? dir : ".";
}

inline bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Output of a command (djpeg exits with 2 after warnings but still writes the image).
inline std::string RunOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) {
        out.append(buf, n);
    }
    pclose(pipe);
    return out;
}

inline std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A folder removed when the test binary ends.
struct FixtureFolder {
    std::string path;
    ~FixtureFolder() {
        if (!path.empty()) {
            Shell("rm -rf " + path);
        }
    }
};

// The fixture folder, made on first use; empty when a tool failed.
inline const std::string& FixtureDir() {
    static FixtureFolder folder;
    static std::string dir = [] {
        char pattern[] = "/tmp/slides_fixtures_XXXXXX";
        if (!mkdtemp(pattern)) {
            return std::string();
        }
        std::string d = pattern;
        bool ok =
            Shell("/usr/bin/python3 " + SourceDir() + "/testing/swf/make_swf.py " + d) &&
            Shell(
                "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=2 -frames:v 2 -c:v mjpeg -f swf " +
                d + "/ffmpeg.swf") &&
            Shell("/usr/bin/python3 -c \"import zlib,sys; d=open(sys.argv[1],'rb').read(); "
                  "open(sys.argv[2],'wb').write(b'CWS'+d[3:8]+zlib.compress(d[8:]))\" " +
                  d + "/ffmpeg.swf " + d + "/c_ffmpeg.swf");
        folder.path = d;
        return ok ? d : std::string();
    }();
    return dir;
}

inline std::string Fixture(const std::string& name) {
    return FixtureDir() + "/" + name;
}

// Collects the engine's log lines for the scope of a test.
class LogCapture {
public:
    LogCapture() {
        Lines().clear();
        m_previous = set_log_msg_sink(&LogCapture::Sink);
    }
    ~LogCapture() { set_log_msg_sink(m_previous); }

    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    bool Contains(const std::string& text) const {
        for (const std::string& line : Lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    static void Sink(const char* line) { Lines().push_back(line); }
    log_msg_sink m_previous;
};

} // namespace slidestest

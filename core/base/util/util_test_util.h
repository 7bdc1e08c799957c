// Test helpers of the util and file tests: run a reference tool through the shell and read
// its output, and read or write whole files. Test code only.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace qvtest {

struct CommandResult {
    int status = -1; // exit status, -1 when it did not exit normally
    std::string out; // standard output
};

inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return result;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        result.out.append(buf, n);
    const int st = pclose(p);
    result.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return result;
}

// Single-quoted for /bin/sh.
inline std::string ShellQuote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

inline bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace qvtest

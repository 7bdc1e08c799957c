// Throughput of the text checks of CUtilAPI over 100 MiB of mixed text (mostly
// ASCII, with accented, CJK and emoji characters, control characters and stray
// bytes). The reference is glibc's iconv validating the same text as UTF-8.
//
// The binary doubles as the kit's side of bench/util_compare.sh, which times
// whole processes beside md5sum, base64 and dd on the same 1 GiB file:
//   util_bench --tool=md5 FILE         prints the MD5 like md5sum
//   util_bench --tool=base64 FILE      writes the Base64 text like base64 -w0
//   util_bench --tool=write FILE MIB   writes MIB MiB of zeros in 4 KiB writes
//                                      through the buffered file
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/benchmark_main.h"
#include "bench/versus.h"
#include "core/base/file/zk_file_factory.h"
#include "core/base/smart_pointer.h"
#include "core/base/util/util_api.h"

namespace {

constexpr size_t kTextBytes = size_t{100} << 20;

const std::string& MixedText() {
    static const std::string text = [] {
        const char* const pieces[] = {
            "The quick brown fox jumps over the lazy dog. ",
            "<chat uid=\"1234\" name=\"viewer\">hello everyone</chat>\n",
            "caf\xC3\xA9 na\xC3\xAFve ",
            "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C ",
            "\xF0\x9F\x98\x80 ",
            "\x01",
            "\x80",
            "\t0123456789\r\n",
        };
        const unsigned weights[] = {40, 30, 10, 10, 4, 2, 2, 2}; // per 100 pieces
        std::vector<int> bag;
        for (int i = 0; i < 8; ++i)
            bag.insert(bag.end(), weights[i], i);
        std::mt19937 rng(20240602);
        std::string s;
        s.reserve(kTextBytes + 64);
        while (s.size() < kTextBytes)
            s += pieces[bag[rng() % bag.size()]];
        s.resize(kTextBytes);
        return s;
    }();
    return text;
}

// Cleaned once: valid UTF-8 for the validators to walk to the end.
const std::string& CleanText() {
    static const std::string text = [] {
        std::string s = MixedText();
        CUtilAPI::UnLegalXMLUTF82Space(s);
        return s;
    }();
    return text;
}

void Ref_IconvValidate(benchmark::State& state) {
    const std::string& text = CleanText();
    std::vector<char> out(1 << 20);
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        bool ok = true;
        while (inLeft > 0 && ok) {
            char* o = out.data();
            size_t oLeft = out.size();
            if (iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1) && errno != E2BIG)
                ok = false;
        }
        benchmark::DoNotOptimize(ok);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Ref_IconvValidate)->Unit(benchmark::kMillisecond);

void Util_IsLegalUTF8(benchmark::State& state) {
    Versus(state, "Ref_IconvValidate");
    const std::string& text = CleanText();
    for (auto _ : state)
        benchmark::DoNotOptimize(CUtilAPI::IsLegalUTF8(text, FALSE));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Util_IsLegalUTF8)->Unit(benchmark::kMillisecond);

void Util_IsLegalUTF8_CheckControls(benchmark::State& state) {
    Versus(state, "Ref_IconvValidate");
    std::string text = CleanText();
    for (char& c : text) // tabs are refused with the check; make the walk go to the end
        if (c == '\t')
            c = ' ';
    for (auto _ : state)
        benchmark::DoNotOptimize(CUtilAPI::IsLegalUTF8(text, TRUE));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Util_IsLegalUTF8_CheckControls)->Unit(benchmark::kMillisecond);

void Util_UnLegalXMLUTF82Space(benchmark::State& state) {
    Versus(state, "Ref_IconvValidate");
    const std::string& mixed = MixedText();
    std::string text;
    for (auto _ : state) {
        state.PauseTiming();
        text = mixed; // a dirty copy each time; the copy is not timed
        state.ResumeTiming();
        CUtilAPI::UnLegalXMLUTF82Space(text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixed.size()));
}
BENCHMARK(Util_UnLegalXMLUTF82Space)->Unit(benchmark::kMillisecond);

// ---- whole-process tools for bench/util_compare.sh ----

int ToolMd5(const char* path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return 1;
    std::vector<char> buf(1 << 20);
    CUtilAPI::MD5_CTX ctx;
    CUtilAPI::MD5Init(&ctx);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        CUtilAPI::MD5Update(&ctx, buf.data(), static_cast<DWORD>(n));
    close(fd);
    CUtilAPI::MD5Final(&ctx);
    for (BYTE b : ctx.digest)
        printf("%02x", b);
    printf("  %s\n", path);
    return n < 0 ? 1 : 0;
}

int ToolBase64(const char* path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return 1;
    std::vector<char> buf(3 << 16); // whole groups of three, so pieces join up
    std::string out;
    for (;;) {
        size_t have = 0;
        ssize_t n = 0;
        while (have < buf.size() && (n = read(fd, buf.data() + have, buf.size() - have)) > 0)
            have += static_cast<size_t>(n);
        if (n < 0)
            return 1;
        if (have == 0)
            break;
        CUtilAPI::Base64Encoder(buf.data(), static_cast<DWORD>(have), out);
        if (fwrite(out.data(), 1, out.size(), stdout) != out.size())
            return 1;
        if (have < buf.size())
            break;
    }
    close(fd);
    return 0;
}

int ToolWrite(const char* path, long mib) {
    CSmartPointer<IZKFile> file(CZKFileFactory::CreateZKFile(CZKFileFactory::ZK_FILE_BUFFER));
    if (file->fopen(path, "wb") != 0)
        return 1;
    static const char block[4096] = {};
    const long blocks = mib * 256;
    for (long i = 0; i < blocks; ++i) {
        if (file->fwrite(block, sizeof(block)) != static_cast<int64_t>(sizeof(block)))
            return 1;
    }
    return file->fclose() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "--tool=md5") == 0)
        return ToolMd5(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "--tool=base64") == 0)
        return ToolBase64(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "--tool=write") == 0)
        return ToolWrite(argv[2], atol(argv[3]));
    return RunBenchmarkMain(argc, argv);
}

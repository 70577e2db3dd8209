// The peak memory of reading an image file, measured in a child process that reads
// nothing else: at most about twice the image's bytes, plus a few MiB, whatever the
// file's layout, up to the largest file the reader accepts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "image/image_file.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;

// Writes the record text for each byte address that pick() gives, ending with close.
struct TestFile {
    const char* name;
    std::size_t records;
    std::function<std::uint32_t(std::size_t)> address;  // of the i-th record
    bool srecord;
    bool binary_bytes = false;  // a raw binary of `records` bytes instead
};

std::string ihex_record(std::uint32_t address, std::uint8_t value) {
    char line[32];
    const std::uint8_t sum =
        static_cast<std::uint8_t>(0x100 - ((1 + (address >> 8) + address + value) & 0xFF));
    std::snprintf(line, sizeof line, ":01%04X00%02X%02X\n", address & 0xFFFF, value, sum & 0xFF);
    return line;
}

std::string srec_record(std::uint32_t address, std::uint8_t value) {
    const unsigned sum = 6 + (address >> 24 & 0xFF) + (address >> 16 & 0xFF) +
                         (address >> 8 & 0xFF) + (address & 0xFF) + value;
    char line[32];
    std::snprintf(line, sizeof line, "S306%08X%02X%02X\n", address, value, ~sum & 0xFF);
    return line;
}

std::string write_file(const TestFile& file) {
    const std::string path = testing::TempDir() + "kova_image_memory_" + file.name;
    std::ofstream out(path, std::ios::binary);
    if (file.binary_bytes) {
        std::string block(kMiB, '\x5A');
        for (std::size_t done = 0; done < file.records; done += block.size()) {
            out.write(block.data(),
                      static_cast<std::streamsize>(std::min(block.size(), file.records - done)));
        }
        return path;
    }
    std::uint32_t high = 0xFFFFFFFF;  // the upper half of the address in force
    std::string text;
    for (std::size_t i = 0; i < file.records; ++i) {
        const std::uint32_t address = file.address(i);
        const auto value = static_cast<std::uint8_t>(i * 7);
        if (file.srecord) {
            text += srec_record(address, value);
        } else {
            if (address >> 16 != high) {
                high = address >> 16;
                char line[32];
                const unsigned sum = 2 + 4 + (high >> 8) + (high & 0xFF);
                std::snprintf(line, sizeof line, ":02000004%04X%02X\n", high, (0x100 - sum) & 0xFF);
                text += line;
            }
            text += ihex_record(address, value);
        }
        if (text.size() > kMiB) {
            out << text;
            text.clear();
        }
    }
    out << text << (file.srecord ? "S70500000000FA\n" : ":00000001FF\n");
    return path;
}

std::size_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
    }
    return 0;
}

struct Measure {
    std::size_t image_bytes = 0;
    std::size_t peak_growth = 0;  // bytes
    bool ok = false;
};

// Reads the file in a child; its peak resident size above what it started with.
Measure measure(const std::string& path, const kova::flash::ImageSource& source) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        Measure m;
        const std::size_t before = status_kib("VmRSS:");
        try {
            m.image_bytes = kova::flash::load_image(source).size();
            m.ok = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
        }
        m.peak_growth = (status_kib("VmHWM:") - before) * 1024;
        [[maybe_unused]] ssize_t n = write(pipe_fds[1], &m, sizeof m);
        _exit(0);
    }
    close(pipe_fds[1]);
    Measure m;
    const bool got = read(pipe_fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    close(pipe_fds[0]);
    waitpid(child, nullptr, 0);
    if (!got) m.ok = false;
    return m;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(ImageMemory, StaysNearTwiceTheImageForAnyLayout) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory hides the reader's";
    // Records of 14 bytes, and an address record every 64 KiB: just under 256 MiB.
    const std::size_t kLargest = 256 * kMiB / 14 - 1000;
    const TestFile files[] = {
        {"sequential.hex", kLargest, [](std::size_t i) { return static_cast<std::uint32_t>(i); },
         false},
        {"reversed.hex", 2'000'000,
         [](std::size_t i) { return static_cast<std::uint32_t>(2'000'000 - 1 - i); }, false},
        // Runs of 64 bytes, the runs in a shuffled order.
        {"shuffled.s37", 2'000'000,
         [](std::size_t i) {
             const std::uint32_t run = static_cast<std::uint32_t>(i / 64) * 40503u % 31250u;
             return 0x08000000u + run * 64 + static_cast<std::uint32_t>(i % 64);
         },
         true},
        {"gaps.hex", 60000, [](std::size_t i) { return static_cast<std::uint32_t>(i * 2); }, false},
        {"raw.bin", 64 * kMiB, nullptr, false, true},
    };
    for (const TestFile& file : files) {
        const std::string path = write_file(file);
        kova::flash::ImageSource source{path, kova::flash::ImageFormat::kAuto, std::nullopt};
        if (file.binary_bytes) source.address = 0x08000000;
        const Measure m = measure(path, source);
        std::remove(path.c_str());
        ASSERT_TRUE(m.ok) << file.name;
        EXPECT_EQ(m.image_bytes, file.records) << file.name;
        EXPECT_LE(m.peak_growth, 2 * m.image_bytes + 8 * kMiB)
            << file.name << ": " << m.peak_growth / kMiB << " MiB for " << m.image_bytes / kMiB
            << " MiB of image";
        std::printf("%s: %zu MiB peak for %zu KiB of image\n", file.name, m.peak_growth / kMiB,
                    m.image_bytes / 1024);
    }
}

}  // namespace

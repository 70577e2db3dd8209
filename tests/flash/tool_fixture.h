// What the tests of kova-flash as a child process share beyond running it: its output
// as lines and JSON objects, a directory of its own for each kova-sim and each file, the
// bytes a node's flash must hold after an image is written, and a gang's children.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "progress/json_line.h"

namespace kova::test {

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::vector<std::map<std::string, std::string>> json_lines_of(const std::string& text) {
    std::vector<std::map<std::string, std::string>> objects;
    for (const std::string& line : lines_of(text)) objects.push_back(flash::read_json_object(line));
    return objects;
}

inline std::string fresh_dir(const std::string& name) {
    static int made = 0;
    const std::string dir =
        "/tmp/kova-paths-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    mkdir(dir.c_str(), 0700);
    return dir;
}

// A file of the test's own, in a directory of its own.
inline std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = fresh_dir("file") + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The size of a virtual node's flash unless kova-sim is told otherwise.
constexpr std::size_t kSimFlashSize = 256 * 1024;

// An Intel HEX image's bytes where they lie in a flash of flash_size bytes from base;
// all else 0xFF, as erased.
inline std::vector<std::uint8_t> hex_in_flash(const std::string& path,
                                              std::size_t flash_size = kSimFlashSize,
                                              std::uint32_t base = 0x08000000) {
    std::vector<std::uint8_t> flash(flash_size, 0xFF);
    std::ifstream in(path);
    std::uint32_t upper = 0;
    for (std::string line; std::getline(in, line);) {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
        };
        const std::uint8_t count = byte(0), type = byte(3);
        const std::uint32_t offset = std::uint32_t{byte(1)} << 8 | byte(2);
        if (type == 4) upper = std::uint32_t{byte(4)} << 24 | std::uint32_t{byte(5)} << 16;
        if (type != 0) continue;
        for (std::uint8_t i = 0; i < count; ++i) flash.at(upper + offset + i - base) = byte(4 + i);
    }
    return flash;
}

// The process id of the gang's child for port, by its command line in /proc; 0 if none.
inline pid_t gang_child_for(const std::string& port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        if (cmdline.find(std::string("--port") + '\0' + port + '\0') != std::string::npos &&
            cmdline.find("--image-sha256") != std::string::npos) {
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
    }
    return 0;
}

}  // namespace kova::test

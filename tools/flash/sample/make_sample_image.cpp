// Writes the sample firmware image of the demo: an Intel HEX file with three
// segments and gaps between them, the last blocks of each short, and content that
// no two blocks share, so that a block written to the wrong place shows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Part {
    std::uint32_t address;
    std::uint32_t size;
};

// Code at the flash base, a table further up, a small trailer near the end.
constexpr Part kParts[] = {{0x08000000, 16 * 1024 + 300}, {0x08008000, 6000}, {0x0803FF00, 200}};
constexpr std::uint32_t kStart = 0x08000101;
constexpr std::uint32_t kRecordBytes = 32;

class HexWriter {
  public:
    explicit HexWriter(std::FILE* out) : out_(out) {}

    void data(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count) {
        if (address >> 16 != upper_) {
            upper_ = address >> 16;
            const std::uint8_t base[] = {static_cast<std::uint8_t>(upper_ >> 8),
                                         static_cast<std::uint8_t>(upper_)};
            record(0x04, 0, base, 2);
        }
        record(0x00, address & 0xFFFF, bytes, count);
    }

    void finish(std::uint32_t start) {
        const std::uint8_t value[] = {
            static_cast<std::uint8_t>(start >> 24), static_cast<std::uint8_t>(start >> 16),
            static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start)};
        record(0x05, 0, value, 4);
        record(0x01, 0, nullptr, 0);
    }

  private:
    void record(std::uint8_t type, std::uint32_t offset, const std::uint8_t* bytes,
                std::uint32_t count) {
        std::uint8_t sum = static_cast<std::uint8_t>(count + (offset >> 8) + offset + type);
        std::fprintf(out_, ":%02X%04X%02X", count, offset, type);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::fprintf(out_, "%02X", bytes[i]);
            sum = static_cast<std::uint8_t>(sum + bytes[i]);
        }
        std::fprintf(out_, "%02X\n", static_cast<std::uint8_t>(-sum) & 0xFF);
    }

    std::FILE* out_;
    std::uint32_t upper_ = ~0u;
};

std::vector<std::uint8_t> content(std::uint32_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed;
    for (std::uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_image OUTPUT.hex\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "make_sample_image: cannot write %s\n", argv[1]);
        return 1;
    }
    HexWriter hex(out);
    for (const Part& part : kParts) {
        const std::vector<std::uint8_t> bytes = content(part.size, part.address | 1);
        for (std::uint32_t at = 0, n = 0; at < part.size; at += n) {
            // A record must not run past the end of its 64 KiB window.
            const std::uint32_t window = 0x10000 - ((part.address + at) & 0xFFFF);
            n = std::min({kRecordBytes, part.size - at, window});
            hex.data(part.address + at, bytes.data() + at, n);
        }
    }
    hex.finish(kStart);
    return std::fclose(out) == 0 ? 0 : 1;
}

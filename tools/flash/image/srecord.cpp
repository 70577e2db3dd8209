#include "image/srecord.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "image/record_text.h"

namespace kova::flash {
namespace {

struct Record {
    int type;                         // the digit after 'S'
    std::vector<std::uint8_t> bytes;  // count, address, data, checksum
    std::size_t line;
};

// Address bytes of each record type; 0 where the type is not one.
constexpr std::size_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

Record parse_record(const TextLine& line) {
    const std::string_view t = line.text;
    if (t.size() < 2 || t[0] != 'S' || t[1] < '0' || t[1] > '9' || kAddressBytes[t[1] - '0'] == 0) {
        throw ImageError(line.number, "a record must start with S0-S3 or S5-S9");
    }
    const int type = t[1] - '0';
    std::vector<std::uint8_t> bytes = hex_bytes(t.substr(2), line.number);
    if (bytes.empty() || bytes.size() != std::size_t{bytes[0]} + 1 ||
        bytes[0] < kAddressBytes[type] + 1) {
        throw ImageError(line.number, "record length does not match its byte count");
    }
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0xFF) throw ImageError(line.number, "bad checksum");
    return {type, std::move(bytes), line.number};
}

class Reader {
  public:
    Reader(DataSink& sink, Image& image) : sink_(sink), image_(image) {}

    void take(const Record& r) {
        const std::size_t width = kAddressBytes[r.type];
        const std::uint32_t address = big_endian(r.bytes, 1, width);
        const std::size_t data_size = r.bytes.size() - width - 2;
        if (r.type >= 1 && r.type <= 3) {
            sink_.add(address, r.bytes.data() + 1 + width, data_size, r.line);
            ++data_records_;
        } else if (r.type == 5 || r.type == 6) {
            if (data_size != 0) throw ImageError(r.line, "a count record holds no data");
            if (address != (data_records_ & (r.type == 5 ? 0xFFFF : 0xFFFFFF))) {
                throw ImageError(r.line, "record count " + std::to_string(address) + " but " +
                                             std::to_string(data_records_) +
                                             " data records before it");
            }
        } else if (r.type >= 7) {
            if (data_size != 0) throw ImageError(r.line, "a start address record holds no data");
            image_.start = address;
            ended_ = true;
        }
        last_type_ = r.type;
    }

    bool ended() const { return ended_; }
    // Some writers end with the count record, some with the start address; a file
    // that ends with data was cut short.
    bool complete() const { return last_type_ >= 5; }

  private:
    DataSink& sink_;
    Image& image_;
    std::uint32_t data_records_ = 0;
    int last_type_ = 0;
    bool ended_ = false;
};

void read_records(std::istream& in, DataSink& sink, Image& image) {
    Reader reader(sink, image);
    const std::size_t last =
        each_record_line(in, "text after the closing S7/S8/S9 record", [&](const TextLine& line) {
            reader.take(parse_record(line));
            return reader.ended();
        });
    if (!reader.complete()) {
        throw ImageError(0, "the file ends at line " + std::to_string(last) +
                                " without a count or start address record: it is cut short");
    }
}

}  // namespace

Image read_srecord(std::istream& in) {
    return read_text_image(in, &read_records);
}

Image read_srecord(std::string_view text) {
    std::istringstream in{std::string(text)};
    return read_srecord(in);
}

}  // namespace kova::flash

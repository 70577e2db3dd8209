// The pure per-byte work: framing a record, decoding a stream of packets, the CRC-16
// over an image block. Throughput in bytes per second of input.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bootloader/crc16.h"
#include "serial/framing.h"

namespace {

using kova::serial::PacketBytes;

// Random record bytes stuff about one byte in 85, as image data does.
std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

constexpr std::size_t kRecords = 4096;
constexpr std::uint32_t kRecordSize = 16;

void BM_EncodeRecord(benchmark::State& state) {
    const std::vector<std::uint8_t> records = random_bytes(kRecords * kRecordSize);
    std::uint8_t packet[kova::serial::max_packet_size(kRecordSize)];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kova::serial::encode_packet(&records[i * kRecordSize], kRecordSize, {}, packet));
        benchmark::ClobberMemory();
        i = (i + 1) % kRecords;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRecordSize);
}
BENCHMARK(BM_EncodeRecord);

void BM_DecodeStream(benchmark::State& state) {
    const std::vector<std::uint8_t> records = random_bytes(kRecords * kRecordSize);
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < kRecords; ++i) {
        std::uint8_t packet[kova::serial::max_packet_size(kRecordSize)];
        const std::uint32_t n =
            kova::serial::encode_packet(&records[i * kRecordSize], kRecordSize, {}, packet);
        stream.insert(stream.end(), packet, packet + n);
    }
    std::vector<std::uint8_t> buffer(kova::serial::kBufferSize);
    const PacketBytes specials;
    for (auto _ : state) {
        kova::serial::DecoderState decoder;
        std::uint32_t length = 0;
        std::size_t delivered = 0;
        for (std::uint8_t b : stream) {
            delivered += kova::serial::unpack_byte(decoder, b, specials, buffer.data(),
                                                   kova::serial::kBufferSize, length);
        }
        if (delivered != kRecords) state.SkipWithError("decoder lost packets");
        benchmark::DoNotOptimize(delivered);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodeStream);

void BM_Crc16Block(benchmark::State& state) {
    const std::vector<std::uint8_t> block = random_bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(kova::bootloader::crc16_xmodem(block.data(), block.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_Crc16Block)->Arg(1024)->Arg(65536);

}  // namespace

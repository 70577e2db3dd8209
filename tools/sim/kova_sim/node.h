// A virtual bootloader node (docs/bootloader.md): an address, a flash memory with a
// base address (erased = 0xFF) and the host's command table. It answers with frames
// ID = (address << 4) | code, extended. Its public calls are thread-safe (they take
// the bus lock); the bus calls on_frame with the lock held.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kova_sim/bus.h"
#include "tables/command_codes.h"

namespace kova::sim {

// Positions in the command table, the host's order.
enum CommandIndex : std::size_t {
    kErase,
    kWriteInfo,
    kWriteData,
    kCheck,
    kSetBaudRate,
    kExecute,
    kReplyOk,
    kReplyFail,
};

using CommandTable = std::array<std::uint8_t, 8>;
inline constexpr CommandTable kDefaultCommands = tables::kReferenceCodes;

// Faults of a node's replies, for hosts that must bind a reply to its command. Late
// replies: every delay_every-th reply goes out a random time from delay_min to delay_max
// after the node has decided it, while the node goes on with its work, as a node busy
// with its flash does. A flood: right after each ReplyFail (each reply with
// flood_after_every_reply), flood frames with the node's own address and the codes
// that are not its replies, every other one its ReplyOk with flood_with_ok, so that a
// host that keeps too few of the node's frames loses the verdict among them.
struct ReplyFaults {
    std::chrono::milliseconds delay_min{0};
    std::chrono::milliseconds delay_max{0};  // 0: no late replies
    std::uint32_t delay_every = 1;
    std::uint32_t flood = 0;
    bool flood_after_every_reply = false;
    bool flood_with_ok = false;
};

struct NodeConfig {
    std::uint16_t address = 1;
    std::uint32_t flash_base = 0x08000000;
    std::uint32_t flash_size = 256 * 1024;
    CommandTable commands = kDefaultCommands;
    std::uint32_t bitrate = 500000;
    std::uint32_t version = 0x00010000;  // first word of the Check reply; the second is the size
    std::chrono::milliseconds erase_time{0};
    std::chrono::milliseconds baud_switch_delay{20};  // from SetBaudRate to ReplyOk at the new rate
    // After Execute the node runs its application, which ignores the bootloader's
    // commands; by default it is back in its bootloader at once, as after a reset.
    bool stays_in_application = false;
    std::uint64_t seed = 1;  // of the random delays of late replies
};

struct NodeStats {
    std::uint64_t frames = 0;  // frames addressed to this node, WriteData included
    std::uint64_t checks = 0;
    std::uint64_t erases = 0;
    std::uint64_t blocks_ok = 0;
    std::uint64_t blocks_failed = 0;  // every ReplyFail to a block: range, CRC, switch, verify
    std::uint64_t crc_errors = 0;
    std::uint64_t baud_switches = 0;
    std::uint64_t replies_delayed = 0;
    std::uint64_t flood_frames = 0;
};

class VirtualNode final : public BusNode {
  public:
    VirtualNode(Bus& bus, const NodeConfig& config);

    std::uint16_t address() const { return config_.address; }
    std::uint32_t flash_base() const { return config_.flash_base; }
    std::vector<std::uint8_t> flash() const;
    // Writes the flash as raw bytes; false when the file cannot be written.
    bool dump(const std::string& path) const;
    // Execute's argument, once the node has started its application.
    std::optional<std::uint32_t> executed() const;
    std::uint32_t bitrate() const;
    NodeStats stats() const;

    // Fail switches: the chosen blocks get ReplyFail after their data, flash untouched.
    // Blocks are counted from 0 in the order their WriteInfo was accepted.
    void fail_block_index(std::uint32_t index);
    void fail_block_address(std::uint32_t address);
    void fail_next_blocks(std::uint32_t count);
    void set_erase_time(std::chrono::milliseconds time);
    void set_reply_faults(const ReplyFaults& faults);

    void on_frame(const CanFrame& frame) override;

  private:
    struct Block {
        std::uint32_t index;
        std::uint32_t address;
        std::uint32_t total;  // image bytes and the two CRC bytes
        std::vector<std::uint8_t> bytes;
    };

    bool addressed_to_me(const CanFrame& frame) const;
    std::uint32_t write_data_id() const;
    void command(std::size_t index, const CanFrame& frame);
    void check();
    void erase(std::uint32_t length);
    void write_info(std::uint32_t address, std::uint32_t total);
    void write_data(const CanFrame& frame);
    void finish_block();
    bool program(const Block& block);
    bool block_should_fail(const Block& block);
    void set_baud_rate(std::uint32_t rate);
    void reply(bool ok, const std::array<std::uint8_t, 8>& data = {}, std::uint8_t dlc = 0);
    std::optional<Duration> reply_delay();
    void send_reply(const CanFrame& frame, bool ok);
    void flood();
    std::uint32_t reply_id(CommandIndex code) const;

    Bus& bus_;
    const NodeConfig config_;
    ParticipantId port_;
    std::vector<std::uint8_t> flash_;
    std::optional<Block> block_;
    std::uint32_t blocks_seen_ = 0;
    bool erasing_ = false;
    std::optional<std::uint32_t> executed_;
    std::chrono::milliseconds erase_time_;
    std::set<std::uint32_t> fail_indices_;
    std::set<std::uint32_t> fail_addresses_;
    std::uint32_t fail_next_ = 0;
    ReplyFaults reply_faults_;
    std::uint64_t replies_ = 0;
    std::mt19937_64 rng_;
    NodeStats stats_;
};

}  // namespace kova::sim

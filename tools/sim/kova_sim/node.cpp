#include "kova_sim/node.h"

#include <algorithm>
#include <fstream>

#include "kova_sim/crc16.h"

namespace kova::sim {
namespace {

std::uint32_t be32(const std::array<std::uint8_t, 8>& data, std::size_t at) {
    return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
           std::uint32_t{data[at + 2]} << 8 | data[at + 3];
}

void put_be32(std::array<std::uint8_t, 8>& data, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        data[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Commands the node looks up by the low four bits of a frame's ID; WriteData
// frames are matched by their whole ID while a block is under way.
constexpr CommandIndex kLookedUp[] = {kErase, kWriteInfo, kCheck, kSetBaudRate, kExecute};

}  // namespace

VirtualNode::VirtualNode(Bus& bus, const NodeConfig& config)
    : bus_(bus),
      config_(config),
      port_(bus.attach(this, config.bitrate)),
      flash_(config.flash_size, 0xFF),
      erase_time_(config.erase_time),
      rng_(config.seed) {}

std::vector<std::uint8_t> VirtualNode::flash() const {
    std::lock_guard lock(bus_.mutex());
    return flash_;
}

bool VirtualNode::dump(const std::string& path) const {
    const std::vector<std::uint8_t> bytes = flash();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

std::optional<std::uint32_t> VirtualNode::executed() const {
    std::lock_guard lock(bus_.mutex());
    return executed_;
}

std::uint32_t VirtualNode::bitrate() const {
    std::lock_guard lock(bus_.mutex());
    return bus_.bitrate(port_);
}

NodeStats VirtualNode::stats() const {
    std::lock_guard lock(bus_.mutex());
    return stats_;
}

void VirtualNode::fail_block_index(std::uint32_t index) {
    std::lock_guard lock(bus_.mutex());
    fail_indices_.insert(index);
}

void VirtualNode::fail_block_address(std::uint32_t address) {
    std::lock_guard lock(bus_.mutex());
    fail_addresses_.insert(address);
}

void VirtualNode::fail_next_blocks(std::uint32_t count) {
    std::lock_guard lock(bus_.mutex());
    fail_next_ = count;
}

void VirtualNode::set_erase_time(std::chrono::milliseconds time) {
    std::lock_guard lock(bus_.mutex());
    erase_time_ = time;
}

void VirtualNode::set_reply_faults(const ReplyFaults& faults) {
    std::lock_guard lock(bus_.mutex());
    reply_faults_ = faults;
}

bool VirtualNode::addressed_to_me(const CanFrame& frame) const {
    return frame.extended && !frame.remote && (frame.id >> 4) == config_.address;
}

std::uint32_t VirtualNode::write_data_id() const {
    return std::uint32_t{config_.address} << 4 | config_.commands[kWriteData];
}

void VirtualNode::on_frame(const CanFrame& frame) {
    if (executed_ && config_.stays_in_application) return;  // the application is deaf to it
    const bool data_frame =
        block_ && frame.extended && !frame.remote && frame.id == write_data_id();
    if (!data_frame && !addressed_to_me(frame)) return;
    ++stats_.frames;
    if (erasing_) return;  // busy until the erase ends
    if (data_frame) {
        write_data(frame);
        return;
    }
    for (CommandIndex index : kLookedUp) {
        if ((config_.commands[index] & 0x0F) == (frame.id & 0x0F)) {
            block_.reset();  // any other command abandons a block under way
            command(index, frame);
            return;
        }
    }
}

void VirtualNode::command(std::size_t index, const CanFrame& frame) {
    const std::uint8_t needed = index == kCheck ? 0 : index == kWriteInfo ? 8 : 4;
    if (frame.dlc < needed) {
        reply(false);
        return;
    }
    switch (index) {
        case kErase:
            erase(be32(frame.data, 0));
            break;
        case kWriteInfo:
            write_info(be32(frame.data, 0), be32(frame.data, 4));
            break;
        case kCheck:
            check();
            break;
        case kSetBaudRate:
            set_baud_rate(be32(frame.data, 0));
            break;
        case kExecute:
            executed_ = be32(frame.data, 0);
            // As after a reset: the node is back at the bit rate it powers up with.
            bus_.set_bitrate(port_, config_.bitrate);
            break;
        default:
            break;
    }
}

void VirtualNode::check() {
    ++stats_.checks;
    std::array<std::uint8_t, 8> data{};
    put_be32(data, 0, config_.version);
    put_be32(data, 4, config_.flash_size);
    reply(true, data, 8);
}

void VirtualNode::erase(std::uint32_t length) {
    if (length > config_.flash_size) {
        reply(false);
        return;
    }
    ++stats_.erases;
    erasing_ = true;
    const std::uint32_t bytes = length == 0 ? config_.flash_size : length;
    bus_.scheduler().after(erase_time_, [this, bytes] {
        std::fill_n(flash_.begin(), bytes, 0xFF);
        erasing_ = false;
        reply(true);
    });
}

void VirtualNode::write_info(std::uint32_t address, std::uint32_t total) {
    const std::uint64_t offset = std::uint64_t{address} - config_.flash_base;
    const bool fits =
        total >= 2 && address >= config_.flash_base && offset + (total - 2) <= config_.flash_size;
    if (!fits) {
        ++stats_.blocks_failed;
        reply(false);
        return;
    }
    block_ = Block{blocks_seen_++, address, total, {}};
    block_->bytes.reserve(total);
    reply(true);
}

void VirtualNode::write_data(const CanFrame& frame) {
    std::vector<std::uint8_t>& bytes = block_->bytes;
    const std::size_t take = std::min<std::size_t>(frame.dlc, block_->total - bytes.size());
    bytes.insert(bytes.end(), frame.data.begin(), frame.data.begin() + take);
    if (bytes.size() == block_->total) finish_block();
}

void VirtualNode::finish_block() {
    const Block block = std::move(*block_);
    block_.reset();
    const std::size_t length = block.total - 2;
    const std::uint16_t sent =
        static_cast<std::uint16_t>(block.bytes[length] << 8 | block.bytes[length + 1]);
    bool ok = crc16_xmodem(std::span(block.bytes).first(length)) == sent;
    if (!ok) ++stats_.crc_errors;
    ok = ok && !block_should_fail(block) && program(block);
    ++(ok ? stats_.blocks_ok : stats_.blocks_failed);
    reply(ok);
}

// Flash bits only go from 1 to 0; programming over unerased bytes fails the verify.
bool VirtualNode::program(const Block& block) {
    const std::size_t offset = block.address - config_.flash_base;
    const std::size_t length = block.total - 2;
    bool verified = true;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t& cell = flash_[offset + i];
        cell &= block.bytes[i];
        verified = verified && cell == block.bytes[i];
    }
    return verified;
}

// Each switch fires once, so that a host's retry of the block can succeed.
bool VirtualNode::block_should_fail(const Block& block) {
    if (fail_indices_.erase(block.index) + fail_addresses_.erase(block.address) > 0) return true;
    if (fail_next_ == 0) return false;
    --fail_next_;
    return true;
}

void VirtualNode::set_baud_rate(std::uint32_t rate) {
    if (rate == 0) {
        reply(false);
        return;
    }
    ++stats_.baud_switches;
    bus_.set_bitrate(port_, rate);
    bus_.scheduler().after(config_.baud_switch_delay, [this] { reply(true); });
}

void VirtualNode::reply(bool ok, const std::array<std::uint8_t, 8>& data, std::uint8_t dlc) {
    const CanFrame frame{reply_id(ok ? kReplyOk : kReplyFail), true, false, dlc, data};
    const std::optional<Duration> delay = reply_delay();
    if (!delay) {
        send_reply(frame, ok);
        return;
    }
    ++stats_.replies_delayed;
    bus_.scheduler().after(*delay, [this, frame, ok] { send_reply(frame, ok); });
}

// Drawn in microseconds, so that a range of a few milliseconds still spreads the replies.
std::optional<Duration> VirtualNode::reply_delay() {
    const ReplyFaults& f = reply_faults_;
    ++replies_;
    if (f.delay_max.count() == 0 || replies_ % std::max<std::uint32_t>(f.delay_every, 1) != 0)
        return std::nullopt;
    const std::int64_t least = std::chrono::microseconds(f.delay_min).count();
    const std::int64_t most = std::max(least, std::chrono::microseconds(f.delay_max).count());
    return std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(least, most)(rng_));
}

void VirtualNode::send_reply(const CanFrame& frame, bool ok) {
    bus_.send(port_, frame);
    if (!ok || reply_faults_.flood_after_every_reply) flood();
}

// The flood's codes go round the sixteen, leaving out the two replies (and, with
// flood_with_ok, every other frame is ReplyOk): the node's frames are FIFO on the bus,
// so they all come after the reply that set them off.
void VirtualNode::flood() {
    const std::uint32_t ok = reply_id(kReplyOk);
    const std::uint32_t fail = reply_id(kReplyFail);
    std::uint32_t id = std::uint32_t{config_.address} << 4;
    for (std::uint32_t i = 0; i < reply_faults_.flood; ++i) {
        std::uint32_t next = ok;
        if (!reply_faults_.flood_with_ok || i % 2 == 0) {
            do id = (id & ~0x0Fu) | ((id + 1) & 0x0F);
            while (id == ok || id == fail);
            next = id;
        }
        bus_.send(port_, CanFrame{next, true, false, 0, {}});
        ++stats_.flood_frames;
    }
}

std::uint32_t VirtualNode::reply_id(CommandIndex code) const {
    return std::uint32_t{config_.address} << 4 | (config_.commands[code] & 0x0F);
}

}  // namespace kova::sim

// kova-sim: the virtual adapter as a program. Its first line names the port; other
// scripts parse it, so it is flushed at once and keeps its exact form.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include "control.h"
#include "frame_log.h"
#include "kova_sim/adapter.h"
#include "options.h"

namespace {

using kova::sim::SimOptions;
using kova::sim::VirtualAdapter;

bool dump_flashes(VirtualAdapter& adapter, const SimOptions& options) {
    std::error_code error;
    std::filesystem::create_directories(options.dump_dir, error);
    bool ok = true;
    for (const auto& node : options.nodes) {
        const std::string path =
            options.dump_dir + "/node-" + std::to_string(node.address) + ".bin";
        if (!adapter.node(node.address)->dump(path)) {
            std::fprintf(stderr, "kova-sim: cannot write %s\n", path.c_str());
            ok = false;
        }
    }
    return ok;
}

void print_counters(VirtualAdapter& adapter, const SimOptions& options) {
    const kova::sim::AdapterCounters c = adapter.counters();
    std::printf(
        "kova-sim: packets in %llu, out %llu, bad %llu; frames to bus %llu, to host %llu; "
        "faults injected %llu; foreign frames %llu; bytes unread %llu\n",
        static_cast<unsigned long long>(c.packets_in),
        static_cast<unsigned long long>(c.packets_out),
        static_cast<unsigned long long>(c.bad_packets),
        static_cast<unsigned long long>(c.frames_to_bus),
        static_cast<unsigned long long>(c.frames_to_host),
        static_cast<unsigned long long>(c.faults_injected),
        static_cast<unsigned long long>(c.foreign_frames),
        static_cast<unsigned long long>(c.bytes_unread));
    for (const auto& config : options.nodes) {
        const kova::sim::VirtualNode& node = *adapter.node(config.address);
        const kova::sim::NodeStats s = node.stats();
        std::printf(
            "kova-sim: node %u: checks %llu, erases %llu, blocks ok %llu, failed %llu "
            "(crc %llu); replies delayed %llu, flood frames %llu; %s\n",
            static_cast<unsigned>(config.address), static_cast<unsigned long long>(s.checks),
            static_cast<unsigned long long>(s.erases), static_cast<unsigned long long>(s.blocks_ok),
            static_cast<unsigned long long>(s.blocks_failed),
            static_cast<unsigned long long>(s.crc_errors),
            static_cast<unsigned long long>(s.replies_delayed),
            static_cast<unsigned long long>(s.flood_frames),
            node.executed() ? "executed" : "in the bootloader");
    }
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    if (const auto code = kova::sim::parse_options(argc, argv, options)) return *code;

    // Blocked before any thread starts, so that only sigwait below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    try {
        VirtualAdapter adapter(options.adapter);
        adapter.faults().store(options.faults);
        adapter.set_foreign_traffic(options.foreign);
        for (const auto& config : options.nodes) {
            kova::sim::VirtualNode& node = adapter.add_node(config);
            for (std::uint32_t index : options.fail_indices) node.fail_block_index(index);
            for (std::uint32_t address : options.fail_addresses) node.fail_block_address(address);
            if (options.fail_next > 0) node.fail_next_blocks(options.fail_next);
            node.set_reply_faults(options.reply_faults);
        }
        std::unique_ptr<kova::sim::FrameLog> log;
        if (!options.log.empty()) log = std::make_unique<kova::sim::FrameLog>(options.log, adapter);
        std::unique_ptr<kova::sim::ControlChannel> control;
        if (!options.control.empty()) {
            control = std::make_unique<kova::sim::ControlChannel>(options.control, adapter);
        }
        std::printf("kova-sim: COM%d %s\n", adapter.port_number(), adapter.device_path().c_str());
        std::fflush(stdout);

        int signal = 0;
        sigwait(&stop, &signal);
        const bool dumped = options.dump_dir.empty() || dump_flashes(adapter, options);
        const bool logged = !log || log->close();
        if (!logged)
            std::fprintf(stderr, "kova-sim: cannot write all of %s\n", options.log.c_str());
        print_counters(adapter, options);
        std::fflush(stdout);
        return dumped && logged ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kova-sim: %s\n", e.what());
        return 1;
    }
}

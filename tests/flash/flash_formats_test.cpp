// kova-flash as a child process against kova-sim: ELF executables flashed byte-exact,
// refused ELF files that send nothing; the port list for programs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "image/image_file.h"
#include "progress/json_line.h"
#include "tool_process.h"

namespace {

using kova::test::run_tool;
using kova::test::SimProcess;
using kova::test::ToolRun;
using Bytes = std::vector<std::uint8_t>;
using Args = std::vector<std::string>;
using enum kova::flash::ExitCode;

const std::string kTool = KOVA_FLASH_BINARY;
const std::string kSim = KOVA_SIM_BINARY;
constexpr std::uint32_t kFlashBase = 0x08000000;  // kova-sim's default
constexpr std::size_t kFlashSize = 256 * 1024;

std::string fresh_dir(const std::string& name) {
    const std::string dir =
        testing::TempDir() + "kova-formats-" + name + "-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

SimProcess start_sim(const std::string& name, Args options = {}) {
    return SimProcess(kSim, fresh_dir(name), std::move(options));
}

Args flash_args(const std::string& image, const std::string& port, const Args& options = {}) {
    Args args = {kTool, "flash", image, "--port", port, "--node", "1", "--baud", "921600"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// What a node's flash holds after the image was written to its erased flash.
Bytes in_flash(const kova::flash::Image& image) {
    Bytes flash(kFlashSize, 0xFF);
    for (const auto& s : image.segments) {
        std::copy(s.bytes.begin(), s.bytes.end(), flash.begin() + (s.address - kFlashBase));
    }
    return flash;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

kova::flash::Image load(const std::string& path) {
    return kova::flash::load_image({path, kova::flash::ImageFormat::kAuto, std::nullopt});
}

// The files make_elf_images.py made with the cross compiler and binutils.
std::string elf_file(const std::string& name) {
    const char* dir = std::getenv("KOVA_ELF_DIR");
    return dir ? std::string(dir) + "/" + name : std::string();
}

TEST(ElfImages, AreFlashedAsObjcopysHexOfThemIs) {
    if (elf_file("").empty()) GTEST_SKIP() << "no ELF files: arm-none-eabi-gcc is missing";
    for (const char* name : {"arm32le", "arm64be"}) {
        SCOPED_TRACE(name);
        SimProcess sim = start_sim(std::string("elf-") + name);
        const std::string elf = elf_file(std::string(name) + ".elf");
        const ToolRun r = run_tool(flash_args(elf, sim.port(), {"--block", "64"}));
        EXPECT_EQ(r.exit_code, kExitOk) << r.err;
        EXPECT_NE(r.out.find("in 1 segment (0x08000000 "), std::string::npos) << r.out;
        sim.stop();
        // objcopy's HEX of the same file says what the flash must hold.
        EXPECT_EQ(sim.dump(), in_flash(load(elf_file(std::string(name) + ".hex"))));
    }
}

TEST(ElfImages, FromStandardInputWithTheirFormatNamed) {
    if (elf_file("").empty()) GTEST_SKIP() << "no ELF files: arm-none-eabi-gcc is missing";
    SimProcess sim = start_sim("elf-stdin");
    const std::string elf = elf_file("arm32be.elf");
    const std::string line = "exec " + kTool + " flash - --format elf --port " + sim.port() +
                             " --node 1 --baud 921600 < " + elf;
    const ToolRun r = run_tool({"/bin/sh", "-c", line});
    EXPECT_EQ(r.exit_code, kExitOk) << r.err;
    sim.stop();
    EXPECT_EQ(sim.dump(), in_flash(load(elf_file("arm32be.hex"))));
}

TEST(ElfImages, FilesThatAreNoExecutableSendNothing) {
    if (elf_file("").empty()) GTEST_SKIP() << "no ELF files: arm-none-eabi-gcc is missing";
    SimProcess sim = start_sim("elf-refused");
    struct Case {
        std::string file;
        Args options;
        std::string message;
    };
    const Case cases[] = {
        {elf_file("object.o"),
         {"--format", "elf"},
         "object.o: an ELF object file (ET_REL), not a linked executable: give the file the "
         "linker wrote; nothing was sent"},
        {elf_file("pie.elf"),
         {},
         "pie.elf: a shared object or position-independent ELF (ET_DYN), not an executable "
         "linked to its addresses; nothing was sent"},
        {elf_file("arm32le.elf"),
         {"--address", "0x08000000"},
         "arm32le.elf: --address applies to raw binary images only; nothing was sent"},
        {elf_file("arm32le.hex"),
         {"--format", "elf"},
         "arm32le.hex: not an ELF file: it does not begin with 7F 'E' 'L' 'F'; nothing was sent"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(flash_args(c.file, sim.port(), c.options));
        EXPECT_EQ(r.exit_code, kExitImage) << c.file;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const std::string counters = sim.stop();
    EXPECT_NE(counters.find("erases 0,"), std::string::npos) << counters;
}

// The same ports as the text list, in its order, one JSON object each that Python's
// own parser takes; a virtual adapter's pseudo-terminal is in neither, and the note
// on standard error says so.
TEST(ListJson, SamePortsAsTheTextOneObjectEachAndTheNoteOnPseudoTerminals) {
    SimProcess sim = start_sim("list");
    const ToolRun text = run_tool({kTool, "list"});
    const ToolRun json = run_tool({kTool, "list", "--json"});
    ASSERT_EQ(text.exit_code, kExitOk) << text.err;
    ASSERT_EQ(json.exit_code, kExitOk) << json.err;
    std::vector<std::string> listed;
    for (const std::string& line : lines_of(text.out)) {
        if (line != "no serial ports found") listed.push_back(line);
    }
    const std::vector<std::string> objects = lines_of(json.out);
    ASSERT_EQ(objects.size(), listed.size()) << json.out;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        auto fields = kova::flash::read_json_object(objects[i]);
        ASSERT_FALSE(fields.empty()) << objects[i];
        EXPECT_EQ(fields["port"], "COM" + fields["number"]);
        EXPECT_TRUE(listed[i].starts_with(fields["port"] + " ")) << listed[i];
        EXPECT_NE(listed[i].find(" " + fields["device"]), std::string::npos) << listed[i];
        EXPECT_EQ(fields.count("usb_vendor_id"), fields.count("usb_product_id"));
    }
    for (const ToolRun* r : {&text, &json}) {
        EXPECT_EQ(r->out.find(sim.port() + " "), std::string::npos) << r->out;
        EXPECT_EQ(r->out.find(sim.port() + "\""), std::string::npos) << r->out;
        EXPECT_NE(r->err.find("pseudo-terminals (virtual adapters, such as kova-sim's) are not "
                              "listed: give one by its path"),
                  std::string::npos)
            << r->err;
    }
    const ToolRun parsed = run_tool(
        {"/bin/sh", "-c",
         "exec " + kTool +
             " list --json 2>/dev/null | /usr/bin/python3 -c 'import json, sys\n"
             "for line in sys.stdin: assert isinstance(json.loads(line)[\"number\"], int)'"});
    EXPECT_EQ(parsed.exit_code, 0) << parsed.err;
}

}  // namespace

#include "image/elf.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/format.h"

namespace kova::flash {
namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
constexpr std::uint32_t kLoad = 1;  // PT_LOAD
// e_phnum's escape to a count kept elsewhere; no firmware has that many headers.
constexpr std::uint16_t kManyHeaders = 0xFFFF;

[[noreturn]] void refuse(const std::string& message) {
    throw ImageError(0, message);
}

// Where one class of ELF keeps what is read here.
struct Layout {
    std::size_t header;  // bytes of the file header
    std::size_t entry, phoff, phentsize, phnum;
    std::size_t ph_size;  // bytes of one program header
    std::size_t p_offset, p_paddr, p_filesz, p_memsz;
    std::size_t word;  // bytes of an address or offset
};

constexpr Layout kElf32{52, 24, 28, 42, 44, 32, 4, 12, 16, 20, 4};
constexpr Layout kElf64{64, 24, 32, 54, 56, 56, 8, 24, 32, 40, 8};

struct ProgramHeader {
    std::uint32_t type = 0;
    std::uint64_t offset = 0, paddr = 0, filesz = 0, memsz = 0;
};

class ElfFile {
  public:
    explicit ElfFile(std::string_view bytes) : bytes_(bytes) {
        if (bytes.size() < 16) refuse("the file ends inside its ELF header");
        const auto elf_class = static_cast<std::uint8_t>(bytes[4]);
        const auto order = static_cast<std::uint8_t>(bytes[5]);
        if (elf_class != 1 && elf_class != 2) {
            refuse("not a 32- or 64-bit ELF file (class " + std::to_string(elf_class) + ")");
        }
        if (order != 1 && order != 2) {
            refuse("ELF byte order " + std::to_string(order) +
                   " is neither little- nor big-endian");
        }
        layout_ = elf_class == 1 ? &kElf32 : &kElf64;
        big_endian_ = order == 2;
        if (bytes.size() < layout_->header) refuse("the file ends inside its ELF header");
        const auto version = static_cast<std::uint8_t>(bytes[6]);
        if (version != 1) refuse("ELF version " + std::to_string(version) + " is not 1");
        check_type(number(16, 2));
    }

    std::uint64_t entry() const { return number(layout_->entry, layout_->word); }

    std::vector<ProgramHeader> program_headers() const {
        const std::uint64_t offset = number(layout_->phoff, layout_->word);
        const std::uint64_t size = number(layout_->phentsize, 2);
        const std::uint64_t count = number(layout_->phnum, 2);
        if (count == kManyHeaders) refuse("the file has 65535 or more program headers");
        if (count > 0 && size < layout_->ph_size) {
            refuse("program headers of " + std::to_string(size) + " bytes are shorter than the " +
                   std::to_string(layout_->ph_size) + " bytes of their class");
        }
        // count * size < 2^32: neither can overflow.
        if (offset > bytes_.size() || count * size > bytes_.size() - offset) {
            refuse("its " + std::to_string(count) + " program headers at offset " +
                   std::to_string(offset) + " run past the end of the file (" +
                   std::to_string(bytes_.size()) + " bytes)");
        }
        std::vector<ProgramHeader> headers;
        headers.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            headers.push_back(program_header(static_cast<std::size_t>(offset + i * size)));
        }
        return headers;
    }

    std::string_view bytes() const { return bytes_; }

  private:
    static void check_type(std::uint64_t type) {
        switch (type) {
            case 2:  // ET_EXEC
                return;
            case 1:
                refuse(
                    "an ELF object file (ET_REL), not a linked executable: give the "
                    "file the linker wrote");
            case 3:
                refuse(
                    "a shared object or position-independent ELF (ET_DYN), not an "
                    "executable linked to its addresses");
            case 4:
                refuse("an ELF core dump (ET_CORE), not an executable");
            default:
                refuse("ELF type " + std::to_string(type) + " is not an executable (ET_EXEC)");
        }
    }

    ProgramHeader program_header(std::size_t at) const {
        const Layout& l = *layout_;
        return {static_cast<std::uint32_t>(number(at, 4)), number(at + l.p_offset, l.word),
                number(at + l.p_paddr, l.word), number(at + l.p_filesz, l.word),
                number(at + l.p_memsz, l.word)};
    }

    // count bytes at offset, which the callers have checked lie in the file.
    std::uint64_t number(std::size_t offset, std::size_t count) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = big_endian_ ? offset + i : offset + count - 1 - i;
            value = value << 8 | static_cast<std::uint8_t>(bytes_[at]);
        }
        return value;
    }

    std::string_view bytes_;
    const Layout* layout_ = nullptr;
    bool big_endian_ = false;
};

std::string named(std::size_t index) {
    return "program header " + std::to_string(index);
}

// The header's bytes lie in the file and its addresses in the 32-bit space.
void check_segment(const ProgramHeader& h, std::size_t index, std::size_t file_size) {
    if (h.filesz > h.memsz) {
        refuse(named(index) + " holds " + std::to_string(h.filesz) +
               " bytes in the file, more than its " + std::to_string(h.memsz) + " in memory");
    }
    if (h.offset > file_size || h.filesz > file_size - h.offset) {
        refuse(named(index) + ": its " + std::to_string(h.filesz) + " bytes at offset " +
               std::to_string(h.offset) + " run past the end of the file (" +
               std::to_string(file_size) + " bytes)");
    }
    if (h.paddr >= kAddressSpace || h.filesz > kAddressSpace - h.paddr) {
        refuse(named(index) + ": its data at " + common::hex_number(h.paddr) +
               " runs beyond the 32-bit address space");
    }
}

// The two loaded headers that both hold the byte at address.
[[noreturn]] void refuse_overlap(const std::vector<ProgramHeader>& headers, std::uint64_t address) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < headers.size() && found.size() < 2; ++i) {
        const ProgramHeader& h = headers[i];
        if (h.type == kLoad && address >= h.paddr && address - h.paddr < h.filesz) {
            found.push_back(i);
        }
    }
    refuse("program headers " + std::to_string(found.at(0)) + " and " +
           std::to_string(found.at(1)) + " both load the byte at " + common::hex_number(address));
}

}  // namespace

bool has_elf_magic(std::string_view bytes) {
    return bytes.starts_with(
        "\x7F"
        "ELF");
}

Image read_elf(std::string_view bytes) {
    if (!has_elf_magic(bytes)) refuse("not an ELF file: it does not begin with 7F 'E' 'L' 'F'");
    const ElfFile file(bytes);
    const std::vector<ProgramHeader> headers = file.program_headers();
    SegmentBuilder builder;
    std::uint64_t loaded = 0;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const ProgramHeader& h = headers[i];
        if (h.type != kLoad || h.filesz == 0) continue;
        check_segment(h, i, bytes.size());
        // Headers that load the same bytes again and again would make an image far
        // larger than the file; a linker never writes such.
        loaded += h.filesz;
        if (loaded > bytes.size()) refuse("its segments load more bytes than the file holds");
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + h.offset;
        builder.add(h.paddr, data, static_cast<std::size_t>(h.filesz), 0);
    }
    Image image;
    try {
        image.segments = builder.finish();
    } catch (const DataOverlap& overlap) {
        refuse_overlap(headers, overlap.address);
    }
    if (image.segments.empty()) refuse("no loadable segment (PT_LOAD) holds bytes in the file");
    if (file.entry() < kAddressSpace) image.start = static_cast<std::uint32_t>(file.entry());
    return image;
}

}  // namespace kova::flash

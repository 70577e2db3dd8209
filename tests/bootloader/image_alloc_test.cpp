// A block whose copy cannot be allocated: the write fails and sends nothing. The
// address space is capped in a child process, so that the real allocator refuses
// the 4 GiB copy of the longest block.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bootloader/bootloader.h"
#include "fake_boot_link.h"

namespace {

constexpr std::size_t kLength = kova::bootloader::kMaxBlockLength;

std::size_t address_space_in_use() {
    std::size_t pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void write_with_capped_memory(const std::uint8_t* source) {
    // Room for the test to go on, none for a second 4 GiB.
    const rlim_t cap = address_space_in_use() + (std::size_t{512} << 20);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    kova::test::FakeBootLink link;
    kova::bootloader::Bootloader boot(link);
    const std::int32_t result = boot.Write(2, 0, source, kLength, 100);
    std::_Exit(result == KOVA_ERR_FAILED && link.steps.empty() ? 0 : 1);
}

TEST(ImageAllocation, ACopyThatCannotBeAllocatedFailsWithoutSending) {
    // The longest block the call takes: readable zero pages that cost no memory.
    void* source =
        mmap(nullptr, kLength, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(source, MAP_FAILED);
    EXPECT_EXIT(write_with_capped_memory(static_cast<const std::uint8_t*>(source)),
                testing::ExitedWithCode(0), "");
    munmap(source, kLength);
}

}  // namespace

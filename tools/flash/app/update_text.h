// The words of an update: what each failure of the session says, what it leaves
// behind and what to try, as kova-flash has always told them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "image/image.h"
#include "plan/blocks.h"
#include "update/steps.h"

namespace kova::flash {

// What the words are about.
struct UpdateScene {
    const FlashCommand& command;
    const Image& image;
    const std::vector<Block>& blocks;
    std::string adapter;  // the adapter's port, as named in messages
};

// The phase of a call in the JSON lines and the records.
std::string_view phase_name(Call call);

std::string node_name(std::uint16_t node);

// "block 3 of 24 at 0x08000800"
std::string block_place(const UpdateScene& scene, std::size_t i);

// The one line for the failure, with what became of the other nodes.
std::string failure_line(const Failure& failure, const UpdateScene& scene);

// A call's failure that is tried again: "node 1 did not erase: KOVA_ERR_... ; retry 1 of 2".
std::string retry_line(const Step& retry, const UpdateScene& scene);

std::string counted(std::size_t n, const std::string& thing);

}  // namespace kova::flash

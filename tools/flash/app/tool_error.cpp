#include "app/tool_error.h"

#include "kova.h"

namespace kova::flash {

std::string code_name(std::int32_t code) {
    switch (code) {
        case KOVA_OK:
            return "KOVA_OK (0)";
        case KOVA_ERR_FAILED:
            return "KOVA_ERR_FAILED (-21): not written to the adapter, or no answer from it";
        case KOVA_ERR_TIMEOUT:
            return "KOVA_ERR_TIMEOUT (-22): no answer from the node in time";
        case KOVA_ERR_NODE:
            return "KOVA_ERR_NODE (-23): the node answered with its failure code";
        default:
            return "code " + std::to_string(code);
    }
}

}  // namespace kova::flash

// kova-flash's exit codes; docs/kova-flash.md lists them for scripts.
#pragma once

namespace kova::flash {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,         // anything not named below
    kExitUsage = 2,          // the command line is wrong
    kExitImage = 3,          // the image file is not valid: nothing was sent
    kExitAdapter = 4,        // the port does not open or the adapter does not answer
    kExitNode = 5,           // the node does not answer, or answers with its failure code
    kExitWrite = 6,          // a block failed after every retry
    kExitVerify = 7,         // the virtual node's flash differs from the image
    kExitNoFit = 8,          // the image does not fit the node's flash: nothing was erased
    kExitInterrupted = 130,  // Ctrl-C (SIGINT)
    kExitTerminated = 143,   // SIGTERM
};

}  // namespace kova::flash

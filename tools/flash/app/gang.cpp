#include "app/gang.h"
namespace kova::flash {
int run_gang(const FlashCommand&, ProgressStyle) { return 1; }
}

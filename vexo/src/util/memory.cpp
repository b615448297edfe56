#include "vexo/src/util/memory.h"

#include <malloc.h>

namespace vexo::util {

void bound_heap_retention() {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

void give_back_free_memory() {
    // glibc keeps freed blocks of its per-thread arenas for reuse; the decoder and pool threads
    // of one import leave tens of megabytes there otherwise.
    malloc_trim(0);
}

}  // namespace vexo::util

// Keeps the resident program from holding the peak of its last import or decode for the rest of
// its life.
#pragma once

namespace vexo::util {

// Fixes the allocator's thresholds before any thread starts. By default glibc raises them each
// time a large block is freed, until blocks of up to 32 MiB come from the arenas and stay there:
// a video thumbnail's decoder threads then leave 25–30 MB spread over their arenas, which no
// trim gives back (the top of a thread's arena is only cut as blocks are freed). With fixed
// thresholds a large block is mapped and unmapped on its own, and an arena's top is cut past 1 MiB.
void bound_heap_retention();

// Returns the whole free pages inside every allocator arena to the system. Cheap when there is
// nothing to give back; any thread.
void give_back_free_memory();

}  // namespace vexo::util

// Gives the process's free heap back to the system once a large piece of work is over, so that
// the resident program does not keep the peak of its last import or decode for the rest of its life.
#pragma once

namespace vexo::util {

// Returns the free memory of every allocator arena to the system (their unused tops and whole
// free pages inside them). Cheap when there is nothing to give back; any thread.
void give_back_free_memory();

}  // namespace vexo::util

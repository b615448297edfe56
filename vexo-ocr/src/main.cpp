#include "vexo-ocr/src/commands.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>

namespace {

// The thread runtimes read their settings from the environment while the libraries load, before
// main: the OpenMP pool's idle threads should sleep instead of spinning between the many short
// parallel steps of a network, and the BLAS that the image library pulls in (and this program never
// calls) should start no threads of its own. When either is unset the program sets it and starts
// itself again; a value the user set wins.
void settle_thread_runtimes(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") && std::getenv("OPENBLAS_NUM_THREADS")) return;
    setenv("OMP_WAIT_POLICY", "passive", 0);
    setenv("OPENBLAS_NUM_THREADS", "1", 0);
    execv("/proc/self/exe", argv);  // on failure, run on as we are
}

}  // namespace

int main(int argc, char** argv) {
    settle_thread_runtimes(argv);
    // oneDNN reads these at its first use: no profiler hooks around every primitive it runs or builds.
    setenv("ONEDNN_ITT_TASK_LEVEL", "0", 0);
    setenv("ONEDNN_JIT_PROFILE", "0", 0);
    // A network's activations are large and short-lived: kept in the heap and reused, they are not
    // mapped, faulted in and unmapped again for every operator.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // Lines are recognised on every pool thread at once; an arena per thread would keep each one's
    // largest activations, many times one image's working set over a long batch.
    mallopt(M_ARENA_MAX, 2);
    const int status = vexo::ocr::run_main(argc, argv);
    // Everything the program says is out; the libraries' teardown (the thread pool, the kernel
    // caches) would only delay the exit that the desktop program waits for.
    std::fflush(nullptr);
    std::_Exit(status);
}

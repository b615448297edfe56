// Linked into every program of the sanitizer lane. Beside AddressSanitizer, the undefined-behaviour
// runtime ignores its log_path and writes its reports on standard error, where a program started by
// a journey leaves them in a log nobody reads. VEXO_UBSAN_LOG_PATH names the file prefix it writes
// to instead (PREFIX.PID), as AddressSanitizer's log_path does.
#include <dlfcn.h>
#include <stdlib.h>

__attribute__((constructor)) static void vexo_ubsan_report_path(void) {
    const char* prefix = getenv("VEXO_UBSAN_LOG_PATH");
    if (!prefix || !*prefix) return;
    // The runtime's own copy of the setter: the one the program links first is AddressSanitizer's.
    void* ubsan = dlopen("libubsan.so.1", RTLD_NOLOAD | RTLD_LAZY);
    if (!ubsan) return;
    void (*set_report_path)(const char*) = (void (*)(const char*))dlsym(ubsan, "__sanitizer_set_report_path");
    if (set_report_path) set_report_path(prefix);
    dlclose(ubsan);
}

#include "framework/base/log.h"

int main() {
    vexo::log::init_from_env();
    vexo::log::info("vexo_lib", "[app] process starting version=1.6.44 pid={} platform=linux", 0);
    return 0;
}

// Claims the single instance with this process's arguments and launch moment. Exit status: 0 when the arguments were
// handed to a running instance, 3 when this process became the owner, 1 on an error (on stderr).
#include <cstdio>

#include "framework/single_instance.h"

int main(int argc, char** argv) {
    auto launch = vexo::fw::read_launch_moment();
    auto instance = vexo::fw::SingleInstance::acquire(std::vector<std::string>(argv, argv + argc),
                                                      [](std::vector<std::string>, std::string, vexo::fw::LaunchMoment) {},
                                                      {}, launch);
    if (!instance) {
        std::fprintf(stderr, "%s\n", instance.error().c_str());
        return 1;
    }
    return instance.value()->role() == vexo::fw::SingleInstance::Role::forwarded ? 0 : 3;
}

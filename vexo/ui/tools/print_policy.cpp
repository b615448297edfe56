// Writes the program's security policy to a file, so the page tests serve the page under the
// exact policy the program applies.
#include "vexo/config/app_config.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 1;
    const auto& policy = vexo::config::security_policy;
    const bool written = std::fwrite(policy.data(), 1, policy.size(), out) == policy.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}

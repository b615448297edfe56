// vexo-ocr-probe runtime PROGRAM RESOURCES IMAGE   the runtime program on the image file
// vexo-ocr-probe tesseract PROGRAM IMAGE           a Tesseract program on the image file
// vexo-ocr-probe local IMAGE                       local recognition as the program runs it
// vexo-ocr-probe read FILE                         the guarded read of a library image
// Prints "ok:" and the text (for read: the byte count) or "error:" and the error text, in one
// write at the end. The image is read before anything else; with --quiet-first the probe first
// makes one empty write, so that a test failing "the first write" reaches the step itself. With
// --open-fds the line ends with " open-fds:N" when the step left N more descriptors open than it found.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/recognition/ocr_image_file.h"
#include "vexo/src/util/read_file.h"

namespace {

using namespace vexo;

int usage() {
    const char text[] = "usage: vexo-ocr-probe [--quiet-first] runtime|tesseract|local|read ARGS...\n";
    (void)!::write(2, text, sizeof text - 1);
    return 2;
}

int open_descriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--quiet-first") == 0) {
        (void)!::write(1, "", 0);
        ++i;
    }
    bool count_fds = false;
    if (i < argc && std::strcmp(argv[i], "--open-fds") == 0) {
        count_fds = true;
        ++i;
    }
    if (i >= argc) return usage();
    const std::string mode = argv[i++];
    const int left = argc - i;
    Result<std::string, std::string> outcome = err(std::string("usage"));
    auto printed = [](Result<std::string, recognition::LocalOcrFault> r) -> Result<std::string, std::string> {
        if (!r) return err(r.error().text());
        return std::move(r).value();
    };
    int fds_before = open_descriptors();
    if (mode == "read" && left == 1) {
        auto file = recognition::read_ocr_image_file(argv[i]);
        if (file) outcome = std::to_string(file->bytes.size());
        else outcome = err(file.error());
    } else {
        const char* image_path = argv[argc - 1];
        auto image = util::read_whole_file(image_path);
        if (!image) return usage();
        fds_before = open_descriptors();
        if (mode == "runtime" && left == 3) {
            outcome = printed(recognition::run_ocr_runtime_program(argv[i], *image, std::filesystem::path(argv[i + 1]),
                                                                   std::chrono::seconds(20)));
        } else if (mode == "tesseract" && left == 2) {
            outcome = printed(recognition::run_tesseract_program(argv[i], *image, std::chrono::seconds(20)));
        } else if (mode == "local" && left == 1) {
            outcome = printed(recognition::recognize_text_locally(*image, std::nullopt));
        } else {
            return usage();
        }
    }
    std::string line = outcome ? "ok:" + outcome.value() : "error:" + outcome.error();
    if (const int left_open = open_descriptors() - fds_before; count_fds && left_open > 0)
        line += " open-fds:" + std::to_string(left_open);
    line += "\n";
    return ::write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}

// A library of its own in a temporary folder, opened as start-up opens the default one, with no
// application around it: what a flow's context needs of the library area in a test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "vexo/src/library/library_location.h"
#include "vexo/src/library/library_state.h"

namespace vexo::test {

class TempLibrary {
public:
    TempLibrary() : base_(make_base()), state(open(base_), base_ / "recovery") {}
    ~TempLibrary() {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    TempLibrary(const TempLibrary&) = delete;
    TempLibrary& operator=(const TempLibrary&) = delete;

    // The library's folder.
    std::filesystem::path root() const { return base_ / "data" / "vexo"; }

private:
    static std::filesystem::path make_base() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexo-library-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        return made ? std::filesystem::path(made) : std::filesystem::path();
    }
    static core::LibraryHandle open(const std::filesystem::path& base) {
        std::filesystem::create_directories(base / "config");
        auto handle = core::load_library_handle(base / "config", base / "data" / "vexo");
        EXPECT_TRUE(handle.ok()) << (handle.ok() ? "" : handle.error().message());
        return handle.ok() ? std::move(handle).value() : core::LibraryHandle{};
    }

    std::filesystem::path base_;

public:
    LibraryState state;
};

}  // namespace vexo::test

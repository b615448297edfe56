#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "vexo/src/util/temporary.h"

namespace vexo::test {
namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    Folder() {
        std::string t = (fs::temp_directory_path() / "vexo-util-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::size_t entries() const { return std::distance(fs::directory_iterator(path), fs::directory_iterator()); }
};

TEST(CreateTemporary, NamedAndUnnamedFiles) {
    struct Case {
        core::TemporaryOptions options;
        const char* name;  // the form of the file's name; empty for a file with no name
    };
    const Case cases[] = {
        {{".purpose-", ".tmp"}, R"(\.purpose-[A-Za-z0-9]{6}\.tmp)"},
        {{"vexo-export-source-", ".mp4"}, R"(vexo-export-source-[A-Za-z0-9]{6}\.mp4)"},
        {{".bare-"}, R"(\.bare-[A-Za-z0-9]{6})"},
        {{.prefix = "io-", .unnamed = true}, ""},
    };
    for (const auto& c : cases) {
        Folder folder;
        auto made = core::create_temporary(folder.path, c.options);
        ASSERT_TRUE(made.ok()) << c.name;
        const int fd = made->fd.get();
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.name;
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR) << c.name;
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
        EXPECT_EQ(st.st_size, 0);
        ASSERT_EQ(::write(fd, "abc", 3), 3);
        if (*c.name == '\0') {
            EXPECT_TRUE(made->path.empty());
            EXPECT_EQ(folder.entries(), 0u);
            EXPECT_EQ(st.st_nlink, 0u);
            continue;
        }
        EXPECT_EQ(made->path.parent_path(), folder.path);
        EXPECT_TRUE(std::regex_match(made->path.filename().string(), std::regex(c.name))) << made->path;
        std::ifstream in(made->path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
        // Another file of the same form never opens the first one.
        auto other = core::create_temporary(folder.path, c.options);
        ASSERT_TRUE(other.ok());
        EXPECT_NE(other->path, made->path);
        EXPECT_EQ(folder.entries(), 2u);
    }
}

TEST(CreateTemporary, ErrorsNameTheFolderItTried) {
    Folder folder;
    std::ofstream(folder.path / "file") << "x";
    struct Case {
        fs::path folder;
        bool unnamed;
        int code;
    };
    const Case cases[] = {
        {folder.path / "missing", false, ENOENT},
        {folder.path / "missing", true, ENOENT},
        {folder.path / "file", false, ENOTDIR},
        {folder.path / "file", true, ENOTDIR},
    };
    for (const auto& c : cases) {
        auto made = core::create_temporary(c.folder, {.prefix = ".t-", .unnamed = c.unnamed});
        ASSERT_FALSE(made.ok()) << c.folder;
        EXPECT_EQ(made.error().code, c.code) << c.folder << " " << c.unnamed;
        EXPECT_FALSE(made.error().exhausted);
        if (!c.unnamed) EXPECT_EQ(made.error().path.parent_path(), c.folder);
    }
    EXPECT_EQ(folder.entries(), 1u);
}

}  // namespace
}  // namespace vexo::test

/*
 * Exercises temporary file creation and the sweep of leftovers against a real file system. Tests
 * that touch the disk work in a fresh folder that is removed when it goes out of scope, so exact
 * entry counts can be asserted. The leftover tests rest on the maker's pid being part of the name:
 * one checks how that pid is parsed, the other which entries a sweep removes once the maker has
 * ended.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <algorithm>
#include <string>
#include <vector>

#include "vexo/src/util/temporary.h"

namespace vexo::test {
namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    Folder() {
        std::string t = (fs::temp_directory_path() / "vexo-util-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string and not a temporary
        // path's text.
        path = ::mkdtemp(t.data());
    }
    ~Folder() {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Counts direct children only, hidden names included; the content of a subfolder does not add
    // to it.
    std::size_t entries() const { return std::distance(fs::directory_iterator(path), fs::directory_iterator()); }
};

TEST(CreateTemporary, NamedAndUnnamedFiles) {
    struct Case {
        core::TemporaryOptions options;
        const char* name;  // the form of the file's name; empty for a file with no name
    };
    // A name is the prefix, six random characters and the suffix. Leaving the suffix out, as the
    // third case does, ends the name after the random part.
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
        // Only the owner may read or write the file, whatever broader access the folder gives.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
        EXPECT_EQ(st.st_size, 0);
        ASSERT_EQ(::write(fd, "abc", 3), 3);
        // An unnamed file works through its descriptor alone: no path, no folder entry and a link
        // count of zero.
        if (*c.name == '\0') {
            EXPECT_TRUE(made->path.empty());
            EXPECT_EQ(folder.entries(), 0u);
            EXPECT_EQ(st.st_nlink, 0u);
            continue;
        }
        EXPECT_EQ(made->path.parent_path(), folder.path);
        EXPECT_TRUE(std::regex_match(made->path.filename().string(), std::regex(c.name))) << made->path;
        // Reading by path what was written through the descriptor proves that both refer to the
        // same file.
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
    // A plain file standing where a folder is expected gives ENOTDIR, as opposed to ENOENT for a
    // missing one.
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
        // For a named file the error's path is the file that was tried, so its parent is the
        // folder asked for.
        if (!c.unnamed) EXPECT_EQ(made.error().path.parent_path(), c.folder);
    }
    // Only the file made above remains: failed attempts leave nothing behind.
    EXPECT_EQ(folder.entries(), 1u);
}

TEST(Leftovers, NamesCarryTheirMakersPid) {
    // The third field is the length of the random part, six in the forms that omit it. The 36 fits
    // text such as 8-4-4-4-12 hex digits with four hyphens: 32 + 4.
    const core::LeftoverForm gif{".vexo-gif-", ".gif"}, published{"vexo-linux-gif-", ".gif", 36},
        staged{.prefix = ".vexo-import-", .any_extension = true};
    const struct {
        std::string_view name;
        const core::LeftoverForm* form;
        long pid;
    } cases[] = {
        {".vexo-gif-4242-Ab12Cd.gif", &gif, 4242},
        {".vexo-gif-4242-Ab12C.gif", &gif, 0},           // five random characters
        {".vexo-gif-Ab12Cd.gif", &gif, 0},               // no pid: an older run's name, not ours to judge
        {".vexo-gif-42a2-Ab12Cd.gif", &gif, 0},
        {".vexo-gif-1234567890-Ab12Cd.gif", &gif, 0},    // longer than any pid
        {".vexo-gif-4242-Ab 2Cd.gif", &gif, 0},
        {".vexo-gif-4242-Ab12Cd.png", &gif, 0},
        {"vexo-linux-gif-7-0f8b7a52-8c1e-4f6e-9d2a-5b3c1d7e9f00.gif", &published, 7},
        {"vexo-linux-gif-7-0f8b7a52.gif", &published, 0},
        {".vexo-import-99-xY7pQ2.jpeg", &staged, 99},
        {".vexo-import-99-xY7pQ2", &staged, 0},
        {".vexo-import-99-xY7pQ2.", &staged, 0},
    };
    // A result of 0 means the name does not fit the form or names no maker. With any_extension
    // there must still be one: a missing extension and a bare dot both give 0.
    for (const auto& c : cases) EXPECT_EQ(core::leftover_maker(c.name, *c.form), c.pid) << c.name;
    EXPECT_EQ(core::prefix_with_pid("vexo-tray-"), "vexo-tray-" + std::to_string(::getpid()) + "-");
}

TEST(Leftovers, TheSweepTakesOnlyThisUsersOwnFormsWhoseMakerEnded) {
    Folder f;
    const pid_t child = ::fork();
    // _exit ends the child without running the test program's exit handlers or flushing its copied
    // output buffers. The parent then reaps it, because an unreaped child would still hold its
    // pid.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The parent process is still running, so its pid stands for a maker that is alive.
    const std::string ended = std::to_string(child), live = std::to_string(::getppid());
    const auto file = [&](const std::string& name) { std::ofstream(f.path / name) << "x"; };
    file(".vexo-gif-" + ended + "-Ab12Cd.gif");                 // goes
    file(".vexo-gif-" + live + "-Ab12Cd.gif");                  // its run goes on
    file(".vexo-gif-Ab12Cd.gif");                               // no maker named
    file("vexo-ocr-" + ended + "-Ab12Cd");                      // a folder's form, but a file
    fs::create_directories(f.path / ("vexo-ocr-" + ended + "-Zz99Yy") / "models");  // goes, with its content
    file("vexo-ocr-" + ended + "-Zz99Yy/models/det.onnx");
    fs::create_directories(f.path / "target");
    // The link has a folder's form and an ended maker, yet both it and its target must survive.
    fs::create_directory_symlink(f.path / "target", f.path / ("vexo-ocr-" + ended + "-Link00"));
    file(".vexo-gif-" + ended + "-Other0.gif");
    const bool root = ::geteuid() == 0;
    // Only root can give a file away. For other users this file stays their own and is swept like
    // the first one.
    if (root) ASSERT_EQ(::chown((f.path / (".vexo-gif-" + ended + "-Other0.gif")).c_str(), 65534, 65534), 0);
    const core::LeftoverForm forms[] = {{".vexo-gif-", ".gif"}, {"vexo-ocr-", "", 6, true}};
    // The first GIF and the folder with its content count as one each, making 2; without root the
    // Other0 file makes it 3.
    EXPECT_EQ(core::sweep_leftovers(f.path, forms), root ? 2u : 3u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(f.path)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::vector<std::string> kept = {".vexo-gif-" + live + "-Ab12Cd.gif", ".vexo-gif-Ab12Cd.gif", "target",
                                     "vexo-ocr-" + ended + "-Ab12Cd", "vexo-ocr-" + ended + "-Link00"};
    if (root) kept.push_back(".vexo-gif-" + ended + "-Other0.gif");  // another user's
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names, kept);
}

}  // namespace
}  // namespace vexo::test

// The clipboard service and the commands over it, against the test session's X server: what we
// put on the CLIPBOARD is read back by another client (xclip), and what xclip offers is read in.
#include "vexo/src/platform/clipboard.h"

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "vexo/tests/unit/library/harness.h"

namespace vexo::test {
namespace {

using core::AssetKind;

// Runs a shell command and answers its standard output.
std::string run(const std::string& command) {
    // Stays empty when the shell cannot be started, and the command's exit status is ignored.
    // Callers therefore cannot tell a failure from empty output.
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}
// Reads the clipboard as a separate process, so the bytes really cross the X server. A target
// nobody offers gives an empty string, since xclip's complaint is discarded.
std::string paste(std::string_view target) {
    return run("xclip -selection clipboard -o -t '" + std::string(target) + "' 2>/dev/null");
}
// Another client takes the clipboard with `file` under `target`; it serves it in the background.
// xclip's first process exits before the server may have seen the new owner, so the offer holds
// once the clipboard answers the file's bytes.
void offer(const fs::path& file, std::string_view target) {
    // The output is redirected because xclip's background process lives on and would otherwise
    // keep the test's own output open.
    std::string cmd = "xclip -selection clipboard -i -t '" + std::string(target) + "' '" + file.string() +
                      "' >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string bytes = read_file(file);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each round asks the server again, and the deadline turns an offer that never appears into a
    // failure instead of a hang.
    while (paste(target) != bytes) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the clipboard never offered " << file;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Encodes a plain RGBA picture of the given size. The buffer belongs to GLib, so it is copied with
// its explicit length, as PNG data contains zero bytes, and then freed.
std::string real_png(int w, int h) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* png = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    std::string bytes(png, size);
    g_free(png);
    return bytes;
}

std::string id_arg(const core::CaptureAsset& a) { return "{\"id\":" + quoted(a.id) + "}"; }

// Every test gets its own library in a fresh directory. `dir` is declared before `app` because
// members are built in order and destroyed in reverse, so the directory outlasts the application
// using it.
class Clipboard : public ::testing::Test {
protected:
    TempDir dir;
    LibraryApp app{dir.path, true};
};

TEST_F(Clipboard, CopyAssetPutsImageBytesOrAFileReference) {
    std::string png = real_png(5, 3);
    auto shot = app.add(png);
    auto clip = app.add("\0\0\0\x18" "ftypisom", AssetKind::Video, "mp4");
    auto gif = app.add("GIF89a\x02\0\x02\0", AssetKind::Gif, "gif");
    // Reading the events also empties them, so those caused by the three additions do not mix with
    // the ones checked below.
    app.events();

    app.ok("copy_asset", id_arg(shot));
    EXPECT_EQ(paste("image/png"), png) << "the file's bytes, not a re-encoding";
    EXPECT_EQ(app.events(), (std::vector<std::string>{"notice"}));

    // The two file targets differ in form: the URI list ends its line with CR LF, while the GNOME
    // format starts with the word `copy` and has no line end after the URI.
    std::string video_uri = *platform::file_uri_from_path(app.assets() / clip.filename);
    app.ok("copy_asset", id_arg(clip), "toast");
    EXPECT_EQ(paste("text/uri-list"), video_uri + "\r\n");
    EXPECT_EQ(paste("x-special/gnome-copied-files"), "copy\n" + video_uri);
    EXPECT_TRUE(app.events().empty()) << "no notice for the toast window";

    app.ok("copy_asset", id_arg(gif));
    EXPECT_EQ(paste("text/uri-list"), *platform::file_uri_from_path(app.assets() / gif.filename) + "\r\n");
    EXPECT_EQ(paste("TARGETS").find("image/png"), std::string::npos) << "a GIF goes as a file, not as image data";

    // copy_asset_file: an image as a file reference, with a notice whichever window asked.
    app.events();
    app.ok("copy_asset_file", id_arg(shot), "toast");
    EXPECT_EQ(paste("text/uri-list"), *platform::file_uri_from_path(app.assets() / shot.filename) + "\r\n");
    EXPECT_EQ(app.events(), (std::vector<std::string>{"notice"}));

    // The asset stays in the library while its file is gone, so the refusal comes from the missing
    // file and not from an unknown id.
    fs::remove(app.assets() / gif.filename);
    EXPECT_EQ(app.refused("copy_asset", id_arg(gif)), "the asset file is missing");
    EXPECT_EQ(paste("text/uri-list"), *platform::file_uri_from_path(app.assets() / shot.filename) + "\r\n")
        << "a refused copy leaves the clipboard as it was";
}

TEST_F(Clipboard, TextIsOfferedUnderEveryTextTarget) {
    ASSERT_TRUE(platform::copy_text_to_clipboard(app.app(), "Grüße 1").ok());
    EXPECT_EQ(paste("UTF8_STRING"), "Grüße 1");
    EXPECT_EQ(paste("text/plain;charset=utf-8"), "Grüße 1");
    ASSERT_TRUE(platform::copy_text_to_clipboard(app.app(), "").ok());
    EXPECT_EQ(paste("UTF8_STRING"), "");
    // An empty paste would also result from having no owner at all; the listed target proves that
    // the empty text is really offered.
    EXPECT_NE(paste("TARGETS").find("UTF8_STRING"), std::string::npos);
}

// Refusals are checked after a successful copy, so the last line can show that the earlier offer
// survived them. A link is offered under its own path, not that of its target.
TEST_F(Clipboard, FileCopiesAcceptOnlyExistingRegularFilesByAbsolutePath) {
    TempDir files;
    write_file(files.path / "shot.png", "x");
    fs::create_symlink(files.path / "shot.png", files.path / "link.png");
    auto copy = [&](const fs::path& p) { return platform::copy_file_to_clipboard(app.app(), p); };

    ASSERT_TRUE(copy(files.path / "link.png").ok()) << "a link to a regular file is accepted";
    EXPECT_EQ(paste("text/uri-list"), *platform::file_uri_from_path(files.path / "link.png") + "\r\n");
    EXPECT_EQ(copy(files.path).error(), "Only an existing regular file can be copied (" + files.path.string() + ").");
    EXPECT_EQ(copy(files.path / "gone.png").error(),
              "The file could not be accessed for copying (" + (files.path / "gone.png").string() +
                  "): No such file or directory");
    // From this directory the relative name does lead to an existing file, so its refusal is due
    // to the path not being absolute.
    fs::current_path(files.path);
    EXPECT_EQ(copy("shot.png").error(), "The file could not be copied to the clipboard.");
    EXPECT_EQ(paste("text/uri-list"), *platform::file_uri_from_path(files.path / "link.png") + "\r\n");
}

TEST_F(Clipboard, PasteImportsTheOfferedImage) {
    TempDir files;
    write_file(files.path / "in.png", real_png(6, 4));
    offer(files.path / "in.png", "image/png");
    // Clears earlier events so that the import's own `library-changed` can be compared exactly.
    app.events();
    std::string dto = app.ok("paste_clipboard_image", "{}");
    EXPECT_NE(dto.find("\"pixelWidth\":6"), std::string::npos) << dto;
    ASSERT_EQ(app.items().size(), 1u);
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed"}));

    write_file(files.path / "words.txt", "not a picture");
    // The new owner offers text alone, which replaces the picture offered before.
    offer(files.path / "words.txt", "UTF8_STRING");
    EXPECT_EQ(app.refused("paste_clipboard_image", "{}"), "The clipboard has no image.");
    // The clipboard still holds text here, so this different message shows that the window is
    // checked before the clipboard's content.
    EXPECT_EQ(app.refused("paste_clipboard_image", "{}", "editor"), "This command is unavailable from this window.");
    EXPECT_EQ(app.items().size(), 1u);
}

TEST_F(Clipboard, MainThreadCallsRunInlineOrGiveUpAndWithdraw) {
    // Atomic because the step may run on the main thread while the test's thread reads the count.
    std::atomic<int> ran{0};
    std::function<Result<int, std::string>(int)> step = [&](int v) -> Result<int, std::string> {
        ++ran;
        return v * 2;
    };
    // On the main thread the step runs at once (a posted job would wait for its own thread).
    auto inline_answer = app.app().run_on_main([&] { return platform::call_on_gtk_main_thread<int, int>(app.app(), 4, step); });
    ASSERT_TRUE(inline_answer.ok());
    EXPECT_EQ(inline_answer.value().value(), 8);

    // A busy main loop: the caller gives up, and the job that runs later finds nothing to do.
    std::promise<void> release;
    auto released = release.get_future().share();
    // Occupies the main thread until `release` is set. The shared future is captured by copy, so
    // the job has its own handle to wait on.
    app.app().post_to_main([released] { released.wait(); });
    auto late = platform::call_on_gtk_main_thread<int, int>(app.app(), 1, step, std::chrono::milliseconds(100));
    // A non-fatal check, so the line that frees the main thread is reached even when the text
    // differs.
    EXPECT_EQ(late.error(), "The desktop clipboard did not respond.");
    release.set_value();
    // Queued behind the withdrawn job, this empty call returns once that job has had its turn;
    // without it the count could be read too early.
    auto after = app.app().run_on_main([] { return 0; });
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(ran.load(), 1) << "the withdrawn step never ran";

    // Shows that a call which gave up leaves the next one unaffected: 5 x 2 = 10.
    auto answered = platform::call_on_gtk_main_thread<int, int>(app.app(), 5, step);
    EXPECT_EQ(answered.value(), 10);
}

TEST(ClipboardRules, FileUrlsAndImageLimits) {
    // Escaping works on bytes, so the two UTF-8 bytes of one accented letter become `%C3%A9`.
    // Slashes, `&`, `=` and `;` stay as they are, and a relative path has no URI.
    const std::pair<std::string, std::optional<std::string>> uris[] = {
        {"/home/a/Vexo Library/Assets/x.png", "file:///home/a/Vexo%20Library/Assets/x.png"},
        {"/tmp/50%#?{}`\"<>.png", "file:///tmp/50%25%23%3F%7B%7D%60%22%3C%3E.png"},
        {"/tmp/caf\xC3\xA9/a&b=c;d", "file:///tmp/caf%C3%A9/a&b=c;d"},
        {"/", "file:///"},
        {"relative/x.png", std::nullopt},
    };
    for (const auto& [path, uri] : uris) EXPECT_EQ(platform::file_uri_from_path(path), uri) << path;

    // The largest accepted picture is 8192 x 4096 and one more row is refused. 8193 x 1 fails on
    // its side length although it has few pixels, and a zero side is no picture.
    const std::tuple<long long, long long, bool> sizes[] = {
        {8192, 4096, true}, {1, 1, true}, {8192, 4097, false}, {8193, 1, false}, {0, 10, false}, {10, 0, false},
    };
    for (const auto& [w, h, ok] : sizes) EXPECT_EQ(platform::clipboard_image_size_ok(w, h), ok) << w << "x" << h;
}

}  // namespace
}  // namespace vexo::test

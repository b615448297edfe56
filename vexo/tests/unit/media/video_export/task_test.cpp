// The export commands through the real dispatcher, with a real library and real GStreamer on
// generated sources: the new item, the progress events, the refusals by stage, cancellation in each
// phase, a library moved while rendering, a worker thread that cannot start, and what is left in
// the temporary folder (nothing).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vexo/src/commands/location_commands.h"
#include "vexo/src/commands/video_export_commands.h"
#include "vexo/src/media/video_export_linux.h"
#include "vexo/src/media/video_export_task.h"
#include "vexo/tests/unit/library/harness.h"
#include "vexo/tests/unit/media/video_export/pictures.h"

namespace vexo::media {
namespace {

namespace fs = std::filesystem;
using test::LibraryApp;
using testing::mean_difference;
using testing::picture_at;

// The id that body() sends by default, and by which the cancel commands name the running export.
constexpr std::string_view kRequest = "3f2c6a1e-9b7d-4c5e-8a21-6d0f4b7e9c13";
constexpr std::string_view kRequestFailure = "VIDEO_EXPORT_FAILED:request:unknown";

// One progress event as read back from its JSON line; `value` is empty where the event carried
// null.
struct Progress {
    std::string request, phase;
    std::optional<double> value;
};

// Each test gets its own folder holding the library, the generated sources and a private temporary
// folder. TMPDIR belongs to the whole process, so two of these tests must not run at once inside
// one process.
class ExportTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp runs for every test, but the static's initialiser runs once per process, so the
        // command table is registered a single time.
        static bool registered = [] {
            commands::register_commands(video_export_commands::table());
            return true;
        }();
        (void)registered;
        // Kept empty when the variable was not set, so that TearDown can tell "unset" from "set to
        // an empty text" and restore either.
        if (const char* tmp = std::getenv("TMPDIR")) saved_tmpdir_ = tmp;
        app_.emplace(base_.path);
        fs::create_directories(base_.path / "tmp");
        fs::create_directories(base_.path / "sources");
        // The export's temporaries go here, so the test sees exactly what it leaves behind.
        ::setenv("TMPDIR", (base_.path / "tmp").c_str(), 1);
    }
    void TearDown() override {
        // The hook may hold references to locals of the test body, which are gone by now, so it is
        // cleared before anything else is taken down.
        core::set_after_asset_open_hook({});
        // The app goes while its folder still exists; base_ is destroyed only with the fixture.
        app_.reset();
        if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    LibraryApp& app() { return *app_; }

    // `video` is an ffmpeg lavfi source description. The sine source has no end of its own, so
    // -shortest stops the file where the picture stops. With -g 10 at 25 frames a second a key
    // frame comes at least every 0.4 s. The path is put in single quotes for the shell, so `name`
    // must not contain one. A failure is only an EXPECT, since gtest's ASSERT macros need a
    // function that returns void.
    fs::path generate(const std::string& name, const std::string& video, bool audio, const std::string& extra = "") {
        const fs::path path = base_.path / "sources" / name;
        std::string command = "ffmpeg -v error -y -f lavfi -i " + video;
        if (audio) command += " -f lavfi -i sine=frequency=440:sample_rate=48000 -c:a aac -shortest";
        command += " -c:v libx264 -g 10 -pix_fmt yuv420p " + extra + " '" + path.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }
    core::CaptureAsset add_video(const fs::path& file) {
        return app().add(test::read_file(file), core::AssetKind::Video, "mp4");
    }

    // `segments` is pasted in as raw JSON, so a test can choose the object form or the array form
    // of a segment.
    static std::string body(const core::Uuid& id, const std::string& segments, std::string_view request = kRequest) {
        return "{\"id\":\"" + id.to_string() + "\",\"segments\":" + segments +
               ",\"effects\":[],\"annotations\":[],\"preset\":\"original\",\"requestId\":\"" + std::string(request) +
               "\"}";
    }
    // The window label that belongs to an item. An export asked for under another item's label is
    // refused at the request stage.
    static std::string viewer(const core::Uuid& id) { return "viewer-" + id.to_string(); }

    // The export's answer, from a thread of its own so the test can act while it runs.
    std::future<std::shared_ptr<test::Answer>> start(const std::string& label, const std::string& args) {
        // The label and arguments are copied into the lambda, as the caller's strings may be
        // temporaries. The future of an async launch waits in its destructor, so a test that stops
        // early still does not leave the call running after the fixture is gone.
        return std::async(std::launch::async, [this, label, args] { return app().call("export_video_copy", args, label); });
    }

    // Parses the progress events out of the app's event lines, in order, and skips the other
    // events.
    std::vector<Progress> progress() {
        static const std::regex line(
            R"re(^\{"event":"video-export-progress","target":null,"payload":\{"requestId":"([^"]*)","phase":"([a-z]*)","progress":([^}]*)\}\}$)re");
        std::vector<Progress> out;
        for (const std::string& l : app().event_lines()) {
            std::smatch m;
            if (!std::regex_match(l, m, line)) {
                // A line that names the progress event but does not fit the pattern fails the
                // test, so a changed event shape is not silently skipped as some other event.
                EXPECT_EQ(l.find("video-export-progress"), std::string::npos) << l;
                continue;
            }
            out.push_back({m[1], m[2], m[3] == "null" ? std::nullopt : std::optional(std::stod(m[3]))});
        }
        return out;
    }
    // Waits until a progress event satisfies `seen`.
    template <class F>
    bool wait_progress(F seen) {
        // Gives up after 1000 rounds with 5 ms of sleep each, so after 5 s at the least. The
        // caller has to check the result, since false means the moment it waited for was not seen.
        for (int i = 0; i < 1000; ++i) {
            for (const Progress& p : progress())
                if (seen(p)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Lists only the top level of the folder TMPDIR points to; a directory left behind would show
    // up by its name as well.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(base_.path / "tmp")) names.push_back(e.path().filename());
        return names;
    }

    // Declared before app_, so that it is destroyed after it: the library's files lie inside this
    // folder.
    test::TempDir base_;
    std::optional<LibraryApp> app_;
    std::optional<std::string> saved_tmpdir_;
};

// Returns what the command wrote to standard output, or an empty text if no pipe could be opened.
// The exit status is dropped, so callers must judge by the text; error output is included only
// where the command itself adds 2>&1.
std::string run_text(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The kept ranges are 0.5 to 1.5 (1.0 s) and 2.0 to 3.2 (1.2 s). The copy should therefore last
// 2.2 s, with the second cut starting at 1.0 s in it.
TEST_F(ExportTaskTest, RotatedClipBecomesANewItemOfExactlyTheKeptRanges) {
    // 160x96 stored, shown upright as 96x160 by its rotation tag.
    const fs::path stored = generate("stored.mp4", "testsrc=size=160x96:rate=25:duration=4", true);
    // The encoder pass drops a rotation; a stream copy writes it (read back as "rotate-90").
    const fs::path file = base_.path / "sources" / "rotated.mp4";
    const std::string tag = "ffmpeg -v error -y -i '" + stored.string() + "' -c copy -metadata:s:v:0 rotate=270 '" +
                            file.string() + "'";
    ASSERT_EQ(std::system(tag.c_str()), 0) << tag;
    // Checks the test's own input first. If the tag had been lost, the 96x160 expected later would
    // fail for a reason that has nothing to do with the export.
    ASSERT_NE(run_text("gst-discoverer-1.0 -v '" + file.string() + "'").find("image orientation: rotate-90"),
              std::string::npos);
    const core::CaptureAsset source = add_video(file);
    (void)app().events();
    // The two segments use both accepted spellings: an object without a speed, and an array whose
    // third entry is the speed.
    const std::string answer = app().ok("export_video_copy", body(source.id, "[{\"start\":0.5,\"end\":1.5},[2.0,3.2,1]]"),
                                        viewer(source.id));

    // The answer is a JSON string: 36 characters of UUID and two quotes. The substr(1, 36) below
    // takes the text between them.
    ASSERT_EQ(answer.size(), 38u) << answer;
    const auto id = records::parse_uuid_text(answer.substr(1, 36));
    ASSERT_TRUE(id.ok()) << answer;
    EXPECT_NE(id.value(), source.id);
    const auto items = app().items();
    ASSERT_EQ(items.size(), 2u);
    // Picks the new item by id, so the test does not depend on the order in which the library
    // lists its items.
    const core::CaptureAsset& made = items.back().id == id.value() ? items.back() : items.front();
    EXPECT_EQ(made.id, id.value());
    EXPECT_EQ(made.kind, core::AssetKind::Video);
    EXPECT_EQ(made.pixel_width, 96);
    EXPECT_EQ(made.pixel_height, 160);
    ASSERT_TRUE(made.duration);
    // The tolerance is a quarter of a frame at 25 frames a second (0.04 s), so one frame too many
    // or too few fails.
    EXPECT_NEAR(*made.duration, 2.2, 0.01);
    const fs::path copy = app().assets() / made.filename;
    EXPECT_TRUE(made.filename.ends_with(".mp4")) << made.filename;
    EXPECT_EQ(test::read_file(app().assets() / source.filename), test::read_file(file));  // the original is untouched
    const auto names = app().events();
    EXPECT_NE(std::find(names.begin(), names.end(), "library-changed"), names.end());
    EXPECT_TRUE(leftovers().empty());

    // As another program sees it: H.264 and AAC, upright, 2.2 s.
    const std::string discovered = run_text("gst-discoverer-1.0 -v '" + copy.string() + "' 2>&1");
    EXPECT_NE(discovered.find("H.264"), std::string::npos) << discovered;
    EXPECT_NE(discovered.find("MPEG-4 AAC"), std::string::npos) << discovered;
    EXPECT_NE(discovered.find("Width: 96"), std::string::npos) << discovered;
    EXPECT_NE(discovered.find("Height: 160"), std::string::npos) << discovered;
    EXPECT_NE(discovered.find("Duration: 0:00:02.2"), std::string::npos) << discovered;

    // Each kept cut starts with the source's picture at the cut's start.
    const ExportSize size{96, 160};
    // Each pair is a time in the copy and the source time whose picture should be there.
    for (const auto& [at, from] : std::vector<std::pair<double, double>>{{0.0, 0.5}, {1.0, 2.0}}) {
        const auto first = picture_at(copy, at, size);
        // Both limits are needed: the first asks that the pictures are alike, the second that the
        // match is clearly better than with the source 0.4 s later. With near = 1.5, the later
        // picture would have to differ by more than 6.
        const double near = mean_difference(first, picture_at(file, from, size));
        // The test picture moves little in 0.4 s, so "not a later picture" is read against that.
        EXPECT_LT(near, 4.0) << at;
        EXPECT_LT(4 * near, mean_difference(first, picture_at(file, from + 0.4, size))) << at;
    }

    // Preparing without a value, the copy's share, rendering up to 1, saving without a value.
    const auto reports = progress();
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports.front().phase, "preparing");
    EXPECT_FALSE(reports.front().value);
    EXPECT_EQ(reports.back().phase, "saving");
    EXPECT_FALSE(reports.back().value);
    const std::vector<std::string> order = {"preparing", "rendering", "saving"};
    std::size_t phase = 0;
    // Below any real value, so a phase may open with 0.0 and still pass the strict comparison. It
    // is set back at each phase change, because progress starts over there.
    double last = -1;
    bool rendered_all = false;
    for (const Progress& p : reports) {
        EXPECT_EQ(p.request, kRequest);
        // An unknown phase name gives the index 3, one past the end of `order`, and the ASSERT
        // stops there. For known names the index may stay or grow, but not fall.
        const std::size_t at = std::find(order.begin(), order.end(), p.phase) - order.begin();
        ASSERT_LT(at, order.size()) << p.phase;
        EXPECT_GE(at, phase);
        if (at != phase) last = -1;
        phase = at;
        if (p.value) {
            EXPECT_GT(*p.value, last) << p.phase;
            last = *p.value;
        }
        // An empty optional does not compare equal to 1.0, so a rendering report without a value
        // does not count here.
        rendered_all = rendered_all || (p.phase == "rendering" && p.value == 1.0);
    }
    EXPECT_TRUE(rendered_all);
}

// The item lies in the trash, so a request that passes all the request checks still stops at the
// source stage. The two failure texts show which side of the checks a request reached, without a
// render having to run.
TEST_F(ExportTaskTest, RequestsAreCheckedBeforeAnythingStarts) {
    const fs::path file = generate("clip.mp4", "testsrc=size=64x48:rate=25:duration=1", false);
    const core::CaptureAsset trashed = add_video(file);
    app().ok("move_to_trash", "{\"id\":\"" + trashed.id.to_string() + "\"}");
    const std::string id = trashed.id.to_string();
    // Builds a JSON array of n equal entries: many(2, "x") gives [x,x].
    const auto many = [](std::size_t n, const std::string& one) {
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + one;
        return out + "]";
    };
    const std::string segment = "{\"start\":0,\"end\":0.5}";
    const std::string effect = "{\"kind\":\"zoom\",\"start\":0,\"end\":1,\"x\":0,\"y\":0,\"width\":0.5,\"height\":0.5}";
    const std::string annotation = "{\"start\":0,\"end\":1,\"x\":0,\"y\":0,\"width\":0.5,\"height\":0.5,\"kind\":\"blur\","
                                   "\"imageBase64\":\"\",\"amount\":1}";
    // Unlike body(), this leaves out the request id unless `extra` adds one, which makes the id's
    // absence part of most cases.
    const auto args = [&](const std::string& id_text, const std::string& segments, const std::string& effects,
                          const std::string& annotations, const std::string& extra = "") {
        return "{\"id\":\"" + id_text + "\",\"segments\":" + segments + ",\"effects\":" + effects +
               ",\"annotations\":" + annotations + ",\"preset\":\"share\"" + extra + "}";
    };
    struct Case {
        std::string name, label, args, want;
    };
    std::string upper = id;
    // The cast is needed because toupper is undefined for negative values other than EOF, and char
    // may be signed.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string bare = id;
    bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
    const std::string source_failure = "VIDEO_EXPORT_FAILED:source:unknown";  // got past every request check
    // The counts sit on both sides of the limit: 129 of any one list is refused, 128 of all three
    // together gets through. The last three cases fail earlier still, while the arguments are
    // read, so their answer names the argument and not an export stage.
    const std::vector<Case> cases = {
        {"an id that is no UUID", viewer(trashed.id), args("nope", "[" + segment + "]", "[]", "[]"), std::string(kRequestFailure)},
        {"the library window", "library", args(id, "[" + segment + "]", "[]", "[]"), std::string(kRequestFailure)},
        {"another item's viewer", "viewer-6f1c2a7e-1111-4222-8333-944455556666", args(id, "[" + segment + "]", "[]", "[]"),
         std::string(kRequestFailure)},
        {"no segment", viewer(trashed.id), args(id, "[]", "[]", "[]"), std::string(kRequestFailure)},
        {"129 segments", viewer(trashed.id), args(id, many(129, segment), "[]", "[]"), std::string(kRequestFailure)},
        {"129 effects", viewer(trashed.id), args(id, "[" + segment + "]", many(129, effect), "[]"), std::string(kRequestFailure)},
        {"129 annotations", viewer(trashed.id), args(id, "[" + segment + "]", "[]", many(129, annotation)),
         std::string(kRequestFailure)},
        {"a request id that is no UUID", viewer(trashed.id), args(id, "[" + segment + "]", "[]", "[]", ",\"requestId\":\"abc\""),
         std::string(kRequestFailure)},
        {"128 of each", viewer(trashed.id), args(id, many(128, segment), many(128, effect), many(128, annotation)),
         source_failure},
        {"an upper-case id", viewer(trashed.id), args(upper, "[" + segment + "]", "[]", "[]"), source_failure},
        {"an id without hyphens, a null request id", viewer(trashed.id),
         args(bare, "[" + segment + "]", "[]", "[]", ",\"requestId\":null"), source_failure},
        {"a speed of null", viewer(trashed.id), args(id, "[{\"start\":0,\"end\":1,\"speed\":null}]", "[]", "[]"),
         "invalid args `segments` for command `export_video_copy`"},
        {"a negative colour", viewer(trashed.id),
         args(id, "[" + segment + "]", "[" + effect.substr(0, effect.size() - 1) + ",\"color\":-1}]", "[]"),
         "invalid args `effects` for command `export_video_copy`"},
        {"an unknown preset", viewer(trashed.id),
         "{\"id\":\"" + id + "\",\"segments\":[" + segment + "],\"effects\":[],\"annotations\":[],\"preset\":\"huge\"}",
         "invalid args `preset` for command `export_video_copy`"},
    };
    for (const Case& c : cases) {
        const std::string got = app().refused("export_video_copy", c.args, c.label);
        // Only the start is compared, because the messages about invalid arguments go on with
        // details after the quoted part.
        EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    }
    EXPECT_EQ(app().items().size(), 1u);
    // The three are the "128 of each", upper-case and hyphenless cases, with one report each. None
    // of them sends a usable request id, yet progress() accepts only events with a quoted one, so
    // their events must carry a text there.
    EXPECT_TRUE(progress().size() == 3) << "only the three that got past the checks reported";
    EXPECT_TRUE(leftovers().empty());
}

// Three ways for a source to be unusable: an item of the wrong kind, an id the library does not
// know, and a video whose record remains though its file is gone. Only the last has a system error
// behind it, which shows as io_not_found in place of unknown.
TEST_F(ExportTaskTest, SourcesThatCannotBeExportedFailAtTheSourceStage) {
    const fs::path file = generate("clip.mp4", "testsrc=size=64x48:rate=25:duration=1", false);
    const core::CaptureAsset image = app().add(test::png_bytes(4, 3));
    const core::CaptureAsset gone = add_video(file);
    // Removes the file behind the library's back, so the item's record stays.
    fs::remove(app().assets() / gone.filename);
    const core::Uuid unknown = records::random_uuid();
    const std::string segments = "[{\"start\":0,\"end\":0.5}]";
    EXPECT_EQ(app().refused("export_video_copy", body(image.id, segments), viewer(image.id)),
              "VIDEO_EXPORT_FAILED:source:unknown");
    EXPECT_EQ(app().refused("export_video_copy", body(unknown, segments), viewer(unknown)),
              "VIDEO_EXPORT_FAILED:source:unknown");
    EXPECT_EQ(app().refused("export_video_copy", body(gone.id, segments), viewer(gone.id)),
              "VIDEO_EXPORT_FAILED:source:io_not_found");
    EXPECT_TRUE(leftovers().empty());
}

// Calls the task directly and not through the dispatcher, because the control has to be cancelled
// before the task gets it.
TEST_F(ExportTaskTest, CancelBeforeTheTaskStartsReportsNothing) {
    const core::CaptureAsset source = add_video(generate("clip.mp4", "testsrc=size=64x48:rate=25:duration=1", false));
    int reports = 0;
    // The one segment is start 0, end 0.5, speed 1. The control's callback counts every report
    // that gets through, so `reports` must outlive the task.
    VideoExportTaskInput input{app().app(), source.id, {{0, 0.5, 1}}, {}, {}, ExportPreset::Original,
                               std::make_shared<VideoExportControl>([&](const VideoExportProgress&) { ++reports; }),
                               records::random_uuid()};
    // Must come before the call below, which moves `input` away.
    input.control->request_cancel();
    auto answer = video_export_task(std::move(input));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "VIDEO_EXPORT_CANCELLED");
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(app().event_lines().empty());
    EXPECT_TRUE(leftovers().empty());
}

// The hook runs in the middle of the export command and sends the cancel through the same
// dispatcher. The cancel command therefore has to answer while the export is still running; if it
// waited for the export to end, neither would finish.
TEST_F(ExportTaskTest, CancelWhilePreparingStopsBeforeRendering) {
    const core::CaptureAsset source = add_video(generate("clip.mp4", "testsrc=size=64x48:rate=25:duration=2", true));
    std::string cancel_answer;
    // Right after the item's file is opened, while the export prepares its copy.
    core::set_after_asset_open_hook([&](const fs::path&) {
        cancel_answer = app().ok("cancel_video_export", "{\"requestId\":\"" + std::string(kRequest) + "\"}",
                                 viewer(source.id));
    });
    EXPECT_EQ(app().refused("export_video_copy", body(source.id, "[[0,1]]"), viewer(source.id)),
              "VIDEO_EXPORT_CANCELLED");
    // Shows that the hook really ran and that its cancel was accepted. The loop below could not
    // show that, as it also passes on an empty list.
    EXPECT_EQ(cancel_answer, "true");
    for (const Progress& p : progress()) EXPECT_EQ(p.phase, "preparing");
    EXPECT_EQ(app().items().size(), 1u);
    EXPECT_TRUE(leftovers().empty());
}

// The clip is long enough for the export to be caught in the middle of rendering. All the refused
// attempts come first, and only then the cancel that counts, so a wrong "true" among them would
// show.
TEST_F(ExportTaskTest, CancelWhileRenderingOnlyFromTheOwner) {
    const core::CaptureAsset source = add_video(generate("long.mp4", "testsrc=size=320x240:rate=25:duration=8", true));
    const core::CaptureAsset other = add_video(generate("other.mp4", "testsrc=size=64x48:rate=25:duration=1", false));
    auto running = start(viewer(source.id), body(source.id, "[[0,7.5]]"));
    // An empty value is not greater than 0, so this waits for a rendering report that carries real
    // progress.
    ASSERT_TRUE(wait_progress([](const Progress& p) { return p.phase == "rendering" && p.value > 0; }));

    // One export at a time, from any window; the running one goes on.
    const std::string second = "3f2c6a1e-9b7d-4c5e-8a21-6d0f4b7e9c14";
    // This id differs from the running one only in its last digit, and the item and label are
    // valid, so what stands in the way is the running export.
    EXPECT_EQ(app().refused("export_video_copy", body(other.id, "[[0,0.5]]", second), viewer(other.id)), kRequestFailure);
    const std::string cancel = "{\"requestId\":\"" + std::string(kRequest) + "\"}";
    // Window and request id must both match. Here the id is right and the window wrong, in the
    // next call the other way round; both are answered with false, and a malformed id with an
    // error.
    EXPECT_EQ(app().ok("cancel_video_export", cancel, viewer(other.id)), "false");
    EXPECT_EQ(app().ok("cancel_video_export", "{\"requestId\":\"" + second + "\"}", viewer(source.id)), "false");
    EXPECT_EQ(app().refused("cancel_video_export", "{\"requestId\":\"abc\"}", viewer(source.id)),
              "invalid length: found 3");
    EXPECT_EQ(app().ok("cancel_video_export", cancel, viewer(source.id)), "true");
    EXPECT_EQ(app().ok("cancel_video_export", cancel, viewer(source.id)), "true");

    // Waits for the export to end, so the counts taken below are final.
    const auto answer = running.get();
    EXPECT_FALSE(answer->ok());
    EXPECT_EQ(answer->body, "VIDEO_EXPORT_CANCELLED");
    const std::size_t reports = progress().size();
    for (const Progress& p : progress()) EXPECT_EQ(p.request, kRequest);
    // These are the two sources; the cancelled export added no item.
    EXPECT_EQ(app().items().size(), 2u);
    EXPECT_TRUE(leftovers().empty());
    // The slot is free again: nothing is running to cancel.
    EXPECT_EQ(app().ok("cancel_video_export", cancel, viewer(source.id)), "false");
    EXPECT_EQ(progress().size(), reports);  // nothing reported after the cancel
}

// Once the saving phase is reported the export is committed, so the cancel loses and is answered
// with false, and the new item is still made.
TEST_F(ExportTaskTest, CancelWhileSavingDoesNotStopTheSave) {
    const core::CaptureAsset source = add_video(generate("clip.mp4", "testsrc=size=320x240:rate=25:duration=2", true));
    const std::string cancel = "{\"requestId\":\"" + std::string(kRequest) + "\"}";
    std::string cancel_answer;
    std::thread canceller([&] {
        // If the phase is not seen in time, cancel_answer stays empty and the comparison with
        // "false" below fails, so a missed moment does not pass as a refused cancel.
        if (wait_progress([](const Progress& p) { return p.phase == "saving"; }))
            cancel_answer = app().ok("cancel_video_export", cancel, viewer(source.id));
    });
    const std::string answer = app().ok("export_video_copy", body(source.id, "[[0.2,1.8]]"), viewer(source.id));
    // The other thread writes cancel_answer, so it must be joined before the text is read.
    canceller.join();
    EXPECT_EQ(cancel_answer, "false");
    EXPECT_EQ(answer.size(), 38u) << answer;
    EXPECT_EQ(app().items().size(), 2u);
    EXPECT_TRUE(leftovers().empty());
}

// The export starts while the library is in one place and wants to save when it is in another. It
// must not add its item to either: the moved library still holds just the source, and the rendered
// temporary is removed.
TEST_F(ExportTaskTest, LibraryMovedWhileRenderingFailsAtTheSaveStage) {
    const core::CaptureAsset source = add_video(generate("long.mp4", "testsrc=size=320x240:rate=25:duration=6", true));
    auto running = start(viewer(source.id), body(source.id, "[[0,5.5]]"));
    // The move has to fall into the rendering phase. Without this wait it could come before the
    // source is opened and fail at another stage.
    ASSERT_TRUE(wait_progress([](const Progress& p) { return p.phase == "rendering" && p.value > 0; }));
    std::mutex location_lock;
    location_commands::LocationContext context{app().library(), location_lock, [] {},
                                               [] { return Result<void, std::string>{}; }, {}};
    const fs::path elsewhere = base_.path / "elsewhere" / "Vexo Library";
    auto moved = location_commands::move_library(context, elsewhere, false);
    ASSERT_TRUE(moved.ok()) << moved.error();

    // The answer is taken only after the move has succeeded, so the save stage meets the new
    // location.
    const auto answer = running.get();
    EXPECT_FALSE(answer->ok());
    EXPECT_EQ(answer->body, "VIDEO_EXPORT_FAILED:save:unknown");
    EXPECT_EQ(app().root(), elsewhere);
    EXPECT_EQ(app().items().size(), 1u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExportTaskTest, WorkerThreadThatCannotStartFailsTheRender) {
    const core::CaptureAsset source = add_video(generate("clip.mp4", "testsrc=size=64x48:rate=25:duration=1", true));
    // Affects one start only, which lets the last export of this test succeed. That export also
    // shows that the failed one gave back the slot for the single running export.
    fail_next_export_worker_start();
    EXPECT_EQ(app().refused("export_video_copy", body(source.id, "[[0,0.5]]"), viewer(source.id)),
              "VIDEO_EXPORT_FAILED:render:unknown");
    EXPECT_EQ(app().items().size(), 1u);
    EXPECT_TRUE(leftovers().empty());
    // The next export runs as usual.
    EXPECT_EQ(app().ok("export_video_copy", body(source.id, "[[0,0.5]]"), viewer(source.id)).size(), 38u);
}

// Tests the copying step alone, with a length "measured" beforehand that may no longer fit the
// file.
TEST_F(ExportTaskTest, SourceCopyTakesExactlyTheMeasuredLength) {
    const fs::path file = base_.path / "sources" / "bytes.bin";
    // 17 bytes over 3 MiB, so the length is no round multiple of a power-of-two buffer and the
    // last read is a short one.
    std::string bytes(3 * 1'048'576 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    test::write_file(file, bytes);
    struct Case {
        std::uint64_t expected;
        std::string outcome;
    };
    // The file has 3,145,745 bytes. Expecting 1000 fewer copies just the first 3,144,745;
    // expecting one more runs into the end of the file and is an error; expecting 0 gives an empty
    // copy.
    for (const Case& c : std::vector<Case>{{bytes.size() - 1000, "ok"},  // grew after it was measured
                                           {bytes.size() + 1, "The video source changed while preparing export"},
                                           {0, "ok"}}) {
        // Opened anew for each case, so that reading starts at offset 0 and not where the case
        // before stopped.
        core::UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        std::vector<VideoExportProgress> reports;
        VideoExportControl control([&](const VideoExportProgress& p) { reports.push_back(p); });
        auto copy = write_export_source(source.get(), c.expected, control);
        ASSERT_EQ(copy.ok() ? std::string("ok") : copy.error().message, c.outcome) << c.expected;
        if (!copy.ok()) {
            // A copy that failed half-way must have removed its own temporary, since the caller
            // gets no object that could do it.
            EXPECT_TRUE(leftovers().empty());
            continue;
        }
        const fs::path path = copy.value().path();
        EXPECT_EQ(path.parent_path(), base_.path / "tmp");
        // The process id and six random characters make up the name, as mkstemp-style templates
        // do.
        const std::regex form("vexo-export-source-" + std::to_string(::getpid()) + "-[A-Za-z0-9]{6}\\.mp4");
        EXPECT_TRUE(std::regex_match(path.filename().string(), form));
        struct stat st{};
        // lstat looks at the entry itself, so a symbolic link in its place would not pass with its
        // target's mode.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(test::read_file(path), bytes.substr(0, c.expected));
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front().value, 0.0);
        // With 0 bytes only the opening report of 0.0 is checked, as a closing 1.0 is not required
        // there.
        if (c.expected > 0) EXPECT_EQ(reports.back().value, 1.0);
        // Overwriting the result with an error destroys the copy it held, and that deletes the
        // file. `path` was taken as its own value above, so it can still be used to check this.
        copy = err(media_error("dropped"));
        EXPECT_FALSE(fs::exists(path));
    }
}

}  // namespace
}  // namespace vexo::media

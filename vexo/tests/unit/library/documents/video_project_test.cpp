/*
 * Checks the edit project that belongs to a video, first the validation rules on documents in
 * memory and then the load and save commands on a temporary library. A load answers a state and a
 * revision, and a save has to quote the revision it builds on. The store tests therefore load,
 * change something on disk or in the library, and look at which error the next save gives. One
 * test kills a child process in the middle of a save, and another lets two threads save on the
 * same revision.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <thread>

#include "fixture.h"
#include "vexo/records/json/tree.h"
#include "vexo/src/library/video_project.h"
#include "vexo/src/commands/video_project_commands.h"

namespace vexo::testing {
namespace {

using namespace records;

// The smallest valid project. Its 4 x 3 size and duration of 10 equal those of the video that
// VideoLibrary adds, so it can be saved there unchanged.
VideoProject project(double duration = 10) {
    VideoProject p;
    p.source_size = {4, 3};
    p.source_duration = duration;
    return p;
}

// The region is square at 0.5 by 0.5, which a zoom requires; a row that needs another shape
// changes it afterwards.
ProjectEffect effect(std::string id, EffectKind kind, double start, double end) {
    ProjectEffect e;
    e.id = std::move(id);
    e.kind = kind;
    e.start = start;
    e.end = end;
    e.width = e.height = 0.5;
    return e;
}

// A 1 x 1 RGBA PNG.
constexpr std::string_view kPixel =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Only the id and the image vary; time range and size are valid, so a refusal comes from one of
// the two or from the number of stickers.
ProjectSticker sticker(std::string id, std::string url) {
    ProjectSticker s;
    s.id = std::move(id);
    s.start = 0;
    s.end = 1;
    s.width = s.height = 0.1;
    s.data_url = std::move(url);
    return s;
}

TEST(VideoProjectRules, Table) {
    struct Case {
        const char* name;
        std::function<void(VideoProject&)> change;
        bool valid;
    };
    // Many rows sit close to a limit. With a duration of 10, a segment may end at 10.05 but not
    // start at 10. Segments need not be listed in order: 5-8 before 0-5 passes, while 4-8 with 0-5
    // shares the stretch from 4 to 5 and fails. A region from 0.5 with width 0.5000005 ends at
    // 1.0000005 and passes as rounding; one ending at 1.0001 does not.
    Case cases[] = {
        {"empty", [](auto&) {}, true},
        {"duration 0", [](auto& p) { p.source_duration = 0; }, false},
        {"duration over a month", [](auto& p) { p.source_duration = 2'678'400.5; p.playhead = 0; }, false},
        {"duration a month", [](auto& p) { p.source_duration = 2'678'400; }, true},
        {"playhead at the end", [](auto& p) { p.playhead = 10; }, true},
        {"segment to end + 0.05", [](auto& p) { p.edit.segments = {{0, 10.05, {}}}; }, true},
        {"segment from the end", [](auto& p) { p.edit.segments = {{10, 10.01, {}}}; }, false},
        {"touching segments", [](auto& p) { p.edit.segments = {{5, 8, {}}, {0, 5, {}}}; }, true},
        {"overlapping segments", [](auto& p) { p.edit.segments = {{4, 8, {}}, {0, 5, {}}}; }, false},
        {"speed 5", [](auto& p) { p.edit.segments = {{0, 1, 5.0}}; }, false},
        {"frames touching", [](auto& p) { p.edit.effects = {effect("a", EffectKind::Frame, 0, 5), effect("b", EffectKind::Frame, 5, 8)}; }, true},
        {"masks overlapping", [](auto& p) { p.edit.effects = {effect("a", EffectKind::Mask, 0, 5), effect("b", EffectKind::Mask, 2, 8)}; }, true},
        {"zooms overlapping", [](auto& p) { p.edit.effects = {effect("a", EffectKind::Zoom, 0, 5), effect("b", EffectKind::Zoom, 2, 8)}; }, false},
        {"zoom not square", [](auto& p) { auto e = effect("a", EffectKind::Zoom, 0, 5); e.height = 0.6; p.edit.effects = {e}; }, false},
        {"region within slack", [](auto& p) { auto e = effect("a", EffectKind::Mask, 0, 5); e.x = 0.5; e.width = 0.5000005; p.edit.effects = {e}; }, true},
        {"region outside", [](auto& p) { auto e = effect("a", EffectKind::Mask, 0, 5); e.x = 0.5; e.width = 0.5001; p.edit.effects = {e}; }, false},
        {"id of 129", [](auto& p) { p.edit.effects = {effect(std::string(129, 'a'), EffectKind::Mask, 0, 1)}; }, false},
        {"id with a tab", [](auto& p) { p.edit.effects = {effect("a\tb", EffectKind::Mask, 0, 1)}; }, false},
        {"id shared with a sticker", [](auto& p) {
             // Effect and sticker are each valid alone. Only the shared id is wrong, so ids must
             // be unique across both lists.
             p.edit.effects = {effect("same", EffectKind::Mask, 0, 1)};
             p.edit.stickers = {sticker("same", "data:image/png;base64," + std::string(kPixel))};
         }, false},
        {"sticker png", [](auto& p) { p.edit.stickers = {sticker("s", "data:image/png;base64," + std::string(kPixel))}; }, true},
        {"sticker jpeg", [](auto& p) { p.edit.stickers = {sticker("s", "data:image/jpeg;base64," + std::string(kPixel))}; }, false},
        {"sticker unpadded", [](auto& p) {
             // Cuts at the first '=', which leaves the same characters without their padding.
             std::string b(kPixel);
             b.erase(b.find('='));
             p.edit.stickers = {sticker("s", "data:image/png;base64," + b)};
         }, false},
        {"129 overlays", [](auto& p) {
             // Each sticker is valid and has its own id, s0 to s128, so only their number can be
             // refused.
             for (int i = 0; i < 129; ++i) p.edit.stickers.push_back(sticker("s" + std::to_string(i), "data:image/png;base64," + std::string(kPixel)));
         }, false},
        {"watermark of 513 units", [](auto& p) {
             ProjectAnnotation a{"w", 0, 1, WatermarkMark{1, std::string(513, 'a'), {0, 0, 1, 1}, ColorPreset::Black, 1, 1, 0, WatermarkMode::Single, 16}, {}};
             p.edit.annotations = {a};
         }, false},
    };
    for (const auto& c : cases) {
        // Every row changes a fresh project, so no row sees the change of another.
        auto p = project();
        c.change(p);
        EXPECT_EQ(core::validate_video_project(p), c.valid) << c.name;
    }
}

TEST(VideoProjectRules, StickerWiderThanTheLimitIsRefused) {
    // A PNG header claiming 2,049 x 1 pixels.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x08\x01\0\0\0\x01\x08\x06\0\0\0", 29);
    // The length of 29 given above keeps the zero bytes, which would otherwise end the string: 8
    // for the signature, 4 for the chunk length, 4 for its type and 13 of header data. The width
    // bytes 08 01 are 2,049. With these four the total is 33.
    png += std::string(4, '\0');  // CRC is not reached: the size limit stops it first
    EXPECT_FALSE(core::decode_base64_strict("QQ").has_value());
    // Q stands for 16, or 010000. Two of them give 010000 010000, whose first eight bits are 0x41,
    // the letter A, and whose last four are zero as they must be.
    EXPECT_EQ(core::decode_base64_strict("QQ==").value(), "A");
    EXPECT_FALSE(core::decode_base64_strict("QR==").has_value());  // trailing bits set
    std::string b64;
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Packs three bytes into 24 bits and cuts them into four 6-bit indexes, with '=' for bytes
    // past the end. The casts to unsigned char matter for 0x89, which would become negative where
    // char is signed and set the upper bits of n.
    for (std::size_t i = 0; i < png.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(png[i]) << 16;
        if (i + 1 < png.size()) n |= static_cast<unsigned char>(png[i + 1]) << 8;
        if (i + 2 < png.size()) n |= static_cast<unsigned char>(png[i + 2]);
        b64 += abc[n >> 18];
        b64 += abc[(n >> 12) & 63];
        b64 += i + 1 < png.size() ? abc[(n >> 6) & 63] : '=';
        b64 += i + 2 < png.size() ? abc[n & 63] : '=';
    }
    auto p = project();
    p.edit.stickers = {sticker("s", "data:image/png;base64," + b64)};
    EXPECT_FALSE(core::validate_video_project(p));
}

// A library with one video item and the caller label that the commands accept for it. Members are
// initialised in the order they are declared, so video must stay ahead of the two strings built
// from its id.
struct VideoLibrary : TempLibrary {
    CaptureAsset video = add(AssetKind::Video, "not really an mp4", "mp4", 4, 3, 10.0);
    std::string label = "viewer-" + video.id.to_string();
    std::string id = video.id.to_string();

    // Goes through the command and its JSON reply, so the tests also cover the form in which the
    // state is sent.
    Result<VideoProjectState, std::string> load() {
        auto json = video_project_commands::load_video_project(*state, label, id);
        if (!json.ok()) return err(json.error());
        return parse(json.value());
    }
    Result<VideoProjectState, std::string> save(const std::string& revision, const VideoProject& p) {
        auto json = video_project_commands::save_video_project(*state, label, id, revision, p);
        if (!json.ok()) return err(json.error());
        return parse(json.value());
    }
    // Reads just the top-level members the tests need. State and reason texts it does not know
    // fall to Invalid and InvalidDocument, and an absent member keeps its default.
    static VideoProjectState parse(const std::string& json) {
        auto tree = json::parse_tree(json).value();
        VideoProjectState s;
        for (const auto& m : tree.items) {
            if (m.key == "state") s.state = m.text == "none" ? VideoProjectStatus::None : m.text == "valid" ? VideoProjectStatus::Valid : VideoProjectStatus::Invalid;
            if (m.key == "revision") s.revision = m.text;
            if (m.key == "reason") s.reason = m.text == "sourceChanged" ? VideoProjectInvalidReason::SourceChanged : VideoProjectInvalidReason::InvalidDocument;
        }
        return s;
    }
    fs::path project_file() { return lib().video_projects / (id + ".json"); }
};

// Runs inside the child that the test below starts under strace: one save of the library at
// VEXO_FAULT_BASE's video item.
TEST(VideoProjectFaultChild, SaveOnce) {
    const char* base = std::getenv("VEXO_FAULT_BASE");
    // In an ordinary run the variable is not set and the test skips itself; only the parent test
    // sets it.
    if (!base) GTEST_SKIP() << "runs only as the child of a fault test";
    // The parent passes only the base, so these paths must stay in step with where TempLibrary
    // puts its configuration and data.
    auto handle = core::load_library_handle(fs::path(base) / "config", fs::path(base) / "data" / "vexo");
    ASSERT_TRUE(handle.ok());
    LibraryState state(std::move(handle).value(), fs::path(base) / "recovery");
    const CaptureAsset video = state.handle.library->items.front();
    const std::string id = video.id.to_string(), label = "viewer-" + id;
    auto loaded = video_project_commands::load_video_project(state, label, id);
    ASSERT_TRUE(loaded.ok());
    // The save needs the current revision; with any other it would end as a conflict and never
    // reach the rename where the kill waits.
    const std::string revision = VideoLibrary::parse(loaded.value()).revision;
    (void)video_project_commands::save_video_project(state, label, id, revision, project());
}

// Killed at the rename of a save, the temporary project file stays; the next start removes it
// and the item still has no project.
TEST(VideoProjectStore, AKilledSaveLeavesNothingAfterTheNextStart) {
    if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    VideoLibrary t;
    // The child is this same test binary, started again with a filter that selects only the test
    // above.
    const std::string self = fs::read_symlink("/proc/self/exe");
    // The child is the one process on the library while it runs: this one lets go of it.
    const fs::path projects = t.lib().video_projects, project_file = t.project_file();
    t.state->handle.library.reset();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VEXO_FAULT_BASE", t.base.c_str(), 1);
        ::dup2(::open("/dev/null", O_WRONLY), 1);
        ::execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=rename:signal=KILL", self.c_str(),
                 "--gtest_filter=VideoProjectFaultChild.*", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // strace ends itself with the signal that killed its child, so the kill shows up in this
    // status. If strace could not be started, the child exits with 127 and the assertion below
    // fails.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed: " << status;
    // Reads the directory anew on each call, so the same lambda serves before and after the
    // restart.
    auto temporaries = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(projects))
            if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
        return out;
    };
    // One temporary and no project file place the kill after the new content got its file and
    // before that file got its final name.
    ASSERT_EQ(temporaries().size(), 1u);
    EXPECT_TRUE(temporaries().front().starts_with(".video-project-"));
    EXPECT_FALSE(fs::exists(project_file));

    // Nothing else runs between the two listings, so loading the library is what clears the
    // temporary away.
    auto restarted = core::load_library_handle(t.config, t.default_root);
    ASSERT_TRUE(restarted.ok());
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(project_file));
}

TEST(VideoProjectStore, RevisionProtocol) {
    VideoLibrary t;
    // A video without a project still has a revision, and the first save must quote it.
    auto none = t.load();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(none.value().state, VideoProjectStatus::None);
    auto saved = t.save(none.value().revision, project());
    ASSERT_TRUE(saved.ok()) << saved.error();
    auto loaded = t.load();
    EXPECT_EQ(loaded.value().state, VideoProjectStatus::Valid);
    // The revision a save returns is the one a load would give, so an editor can save again
    // without loading in between.
    EXPECT_EQ(loaded.value().revision, saved.value().revision);
    const std::string stored = read_file(t.project_file());
    // This revision was right before the first save and is stale after it. The refused save must
    // leave the stored bytes as they are.
    EXPECT_EQ(t.save(none.value().revision, project()).error(), "VIDEO_PROJECT_CONFLICT");
    EXPECT_EQ(read_file(t.project_file()), stored);

    // A revision with one character changed, or one character short, is answered as a conflict and
    // not as a separate kind of bad input.
    std::string upper = saved.value().revision;
    upper[0] = 'A';
    EXPECT_EQ(t.save(upper, project()).error(), "VIDEO_PROJECT_CONFLICT");
    EXPECT_EQ(t.save(saved.value().revision.substr(1), project()).error(), "VIDEO_PROJECT_CONFLICT");
    // The item lasts 10.0. A project duration off by 0.11 counts as another source, while one off
    // by 0.05 is accepted. That last save also shows that the refused ones did not use up the
    // revision.
    EXPECT_EQ(t.save(saved.value().revision, project(10.11)).error(), "VIDEO_PROJECT_SOURCE_CHANGED");
    EXPECT_TRUE(t.save(saved.value().revision, project(10.05)).ok());
}

TEST(VideoProjectStore, CallerAndItemChecks) {
    VideoLibrary t;
    // The braced and the urn:uuid spelling name the same item, although the label carries the
    // plain one.
    const std::string braced = "{" + t.id + "}";
    EXPECT_TRUE(video_project_commands::load_video_project(*t.state, t.label, braced).ok());
    EXPECT_TRUE(video_project_commands::load_video_project(*t.state, t.label, "urn:uuid:" + t.id).ok());
    EXPECT_EQ(video_project_commands::load_video_project(*t.state, "library", t.id).error(), "VIDEO_PROJECT_UNAVAILABLE");
    // The label fits this image's id, so the only thing left to refuse is that the item is not a
    // video.
    auto image = t.add(AssetKind::Image, "png", "png");
    EXPECT_EQ(video_project_commands::load_video_project(*t.state, "viewer-" + image.id.to_string(), image.id.to_string()).error(),
              "VIDEO_PROJECT_UNAVAILABLE");
    ASSERT_TRUE(core::move_asset_to_trash(t.lib(), t.video.id).ok());
    // A trashed video can still be loaded and gives a revision; only saving is refused, with an
    // error of its own.
    auto trashed = t.load();
    ASSERT_TRUE(trashed.ok());
    EXPECT_EQ(t.save(trashed.value().revision, project()).error(), "VIDEO_PROJECT_TRASHED");
    // Puts a directory where the project file belongs. That makes the load fail, unlike a damaged
    // file, which loads with the state Invalid.
    fs::create_directories(t.project_file());
    EXPECT_EQ(t.load().error(), "VIDEO_PROJECT_UNAVAILABLE");
}

TEST(VideoProjectStore, TouchedSourceAndDamagedFiles) {
    VideoLibrary t;
    auto saved = t.save(t.load().value().revision, project());
    ASSERT_TRUE(saved.ok());
    const fs::path video = t.lib().assets / t.video.filename;
    // Only the modification time moves, by five seconds; the bytes stay the same. That is enough
    // for the source to count as changed.
    fs::last_write_time(video, fs::last_write_time(video) + std::chrono::seconds(5));
    auto changed = t.load().value();
    EXPECT_EQ(changed.state, VideoProjectStatus::Invalid);
    EXPECT_EQ(changed.reason, VideoProjectInvalidReason::SourceChanged);
    // The project file was not touched, yet the earlier revision no longer fits, so the revision
    // also depends on the source. A stale revision is reported first; only with the current one
    // does the save get as far as the changed source.
    EXPECT_EQ(t.save(saved.value().revision, project()).error(), "VIDEO_PROJECT_CONFLICT");
    EXPECT_EQ(t.save(changed.revision, project()).error(), "VIDEO_PROJECT_SOURCE_CHANGED");

    for (std::string damage : {"version", "trailing", "size"}) {
        std::string bytes = read_file(t.project_file());
        // The 11 characters replaced are "version":1 with its quotes, so only the number changes.
        if (damage == "version") bytes.replace(bytes.find("\"version\":1"), 11, "\"version\":2");
        if (damage == "trailing") bytes += "x";
        write_file(t.project_file(), bytes);
        // The bytes written above are the good ones. Extending the file to 50,335,745 bytes adds
        // zeros after them.
        if (damage == "size") ::truncate(t.project_file().c_str(), 50'335'745);
        auto s = t.load().value();
        // In the first pass the stored project also predates the touched source, and the damage is
        // still what gets reported.
        EXPECT_EQ(s.reason, VideoProjectInvalidReason::InvalidDocument) << damage;
        // Uses the revision just loaded, so the refusal comes from the damaged document and not
        // from a conflict.
        EXPECT_EQ(t.save(s.revision, project()).error(), "VIDEO_PROJECT_INVALID") << damage;
        ::unlink(t.project_file().c_str());
        write_file(t.project_file(), "");
        ::unlink(t.project_file().c_str());
        fs::last_write_time(video, fs::last_write_time(video));
        // With the damaged file gone, a first save works again and gives the next pass a good
        // project to damage.
        ASSERT_TRUE(t.save(t.load().value().revision, project()).ok());
    }
}

TEST(VideoProjectStore, RacingSavesOnOneRevisionGiveOneConflict) {
    VideoLibrary t;
    const std::string revision = t.load().value().revision;
    std::atomic<int> go{0};
    // Both start as errors with an empty text, so a thread that stored no result would fail the
    // last check.
    Result<VideoProjectState, std::string> results[2] = {err(std::string()), err(std::string())};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            // Each thread reports in and then spins until both have, so the two saves start as
            // close together as possible.
            go.fetch_add(1);
            while (go.load() < 2) {}
            auto p = project();
            // The playheads 0 and 1 make the two documents differ, so the saves really compete.
            p.playhead = i;
            // Each thread writes only its own slot, and the slots are read after both joins, so no
            // lock is needed.
            results[i] = t.save(revision, p);
        });
    for (auto& th : threads) th.join();
    // Two successes would mean that one save silently replaced the other; none would mean that
    // both were turned away.
    const int ok = results[0].ok() + results[1].ok();
    EXPECT_EQ(ok, 1);
    for (auto& r : results)
        if (!r.ok()) EXPECT_EQ(r.error(), "VIDEO_PROJECT_CONFLICT");
}

}  // namespace
}  // namespace vexo::testing

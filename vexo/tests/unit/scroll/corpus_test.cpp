#include <gtest/gtest.h>

#include "vexo/tests/support/scroll_scenes.h"

namespace {

namespace sc = vexo::scroll_scenes;

// Every generated case: no frame is ever placed where the truth says otherwise, faulty frames are
// refused with their text, and the noise-free cases stitch to the ground truth byte for byte.
TEST(ScrollCorpus, NoWrongPlacementAndExactNoiseFreeOutput) {
    struct Size {
        uint32_t w, h;
        uint64_t seed;
    };
    for (Size size : {Size{800, 600, 1}, Size{800, 600, 2}, Size{480, 360, 3}}) {
        for (const sc::Scene& scene : sc::scroll_corpus(size.w, size.h, size.seed)) {
            const std::string name = scene.name + " at " + std::to_string(size.w) + "x" + std::to_string(size.h) +
                                     " seed " + std::to_string(size.seed);
            const sc::SceneResult r = sc::run_scene(scene);
            EXPECT_EQ(r.wrong, 0u) << name;
            EXPECT_EQ(r.unexpected_errors, 0u) << name;
            EXPECT_EQ(r.faults_reported, r.faults_expected) << name;
            if (scene.exact) {
                EXPECT_TRUE(r.exact) << name << ": " << r.stitched.height << " rows, truth " << r.truth.height;
                EXPECT_EQ(r.fixed_rows_leaked, 0u) << name;
                EXPECT_GT(r.placed, 1u) << name;
            }
        }
    }
}

}  // namespace

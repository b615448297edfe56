/*
 * Checks that the updater keeps the settings it was given and answers both a check and a download
 * with a fixed refusal.
 */
#include "framework/updater.h"

#include <gtest/gtest.h>

namespace {

TEST(Updater, KeepsItsSettingsAndRefusesEveryCheckAndDownload) {
    // Names under .invalid never resolve, so no server could answer here.
    vexo::fw::Updater updater({{"https://updates.invalid/latest.json"}, "dW50cnVzdGVkIGNvbW1lbnQ="});
    EXPECT_EQ(updater.settings().endpoints, std::vector<std::string>{"https://updates.invalid/latest.json"});
    EXPECT_EQ(updater.settings().pubkey, "dW50cnVzdGVkIGNvbW1lbnQ=");
    auto checked = updater.check();
    auto downloaded = updater.download();
    ASSERT_FALSE(checked.ok());
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(checked.error(), "Updates are installed manually; this build never checks for updates.");
    EXPECT_EQ(downloaded.error(), "Updates are installed manually; this build never downloads updates.");
}

}  // namespace

/*
 * Checks that the environment names a display, a bus, a session folder and a configuration folder,
 * and that bus and configuration belong to that session folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The test session helper gives every test its own display, bus and folders.
TEST(TestSession, ProvidesPrivateDisplayBusAndFolders) {
    const char* display = std::getenv("DISPLAY");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* root = std::getenv("VEXO_TEST_SESSION_DIR");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(display, nullptr);
    ASSERT_NE(bus, nullptr);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(config, nullptr);
    // Searching backwards from position 0 can match only there, so this is a prefix test.
    EXPECT_EQ(std::string(config).rfind(root, 0), 0u) << "configuration folder lies inside the session";
    EXPECT_NE(std::string(bus).find(root), std::string::npos) << "the bus is the session's own";
}

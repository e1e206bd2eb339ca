// The built program started without arguments: window mode, which needs a display to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

// Starts the built program with no usable arguments in four environments where no window can be
// seen, and expects the same polite ending from each. The child must finish by itself with status
// 0, greet on standard output and explain on standard error that there is no display.
TEST(WindowModeProgram, WithoutADisplayItSaysSoAndEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;  // an empty value removes the variable
    };
    // An empty value removes the variable, so the child can't inherit a display from the machine
    // that runs the tests.
    const std::map<std::string, std::string> noDisplay = {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    // name, arguments, environment changes
    const Case cases[] = {
        {"no display at all", {}, noDisplay},
        {"blank arguments, no display", {" ", "\t"}, noDisplay},
        {"offscreen platform", {}, {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":0"}}},
        {"minimal platform with options", {}, {{"QT_QPA_PLATFORM", "minimal:enable_fonts"}, {"DISPLAY", ":0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {TEXKILN_EXE};
        // The program path goes first; the blank-argument case appends a space and a tab after it.
        arguments.insert(arguments.end(), c.args.begin(), c.args.end());
        const testsupport::ChildResult outcome =
            testsupport::RunChild(arguments, testsupport::WithEnvironment(c.environment), std::chrono::seconds(30));
        // Checked separately from the status, so a child that hangs for 30 seconds is reported as
        // such.
        EXPECT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, "Hello, World.\n");
        EXPECT_NE(outcome.err.find("No display to show the window on"), std::string::npos) << outcome.err;
    }
}

}  // namespace

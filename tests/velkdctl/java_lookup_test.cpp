// Where svcStart finds java: in the absolute directories of the search path
// only.  An empty or relative entry of PATH would name the directory velkd is
// started from, so a java planted there must never run, whatever form PATH
// takes.  The java velkd may run records that it ran and exits 1 at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/daemon_setup.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A java that writes its search path to mark and exits 1.
void writeJava(const std::string &path, const std::string &mark, fs::perms perms = fs::perms::owner_all)
{
    fs::create_directories(fs::path(path).parent_path());
    writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$PATH\" > '" + mark + "'\nexit 1\n");
    fs::permissions(path, perms);
}

struct LookupCase {
    const char *name;
    // In PATH and JAVA_HOME, "{good}" stands for the directory of the java
    // that may run and "{jdk}" for its parent; "{other}" for two
    // directories whose java is a directory or a file not executable.
    std::optional<std::string> path;
    std::optional<std::string> javaHome;
    bool goodRuns;
    std::string javaPath;  // the search path the good java sees
};

void PrintTo(const LookupCase &c, std::ostream *os) { *os << c.name; }

class JavaLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(JavaLookup, NeverRunsAJavaFromTheStartDirectory)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    const LookupCase &c = GetParam();
    TempDir start;  // velkd's working directory, where the planted javas are
    TempDir dirs;
    const std::string planted = start.path() + "/planted-ran";
    for (const char *java : {"java", "rel/java", "jdk/bin/java"})
        writeJava(start.path() + "/" + java, planted);
    const std::string good = dirs.path() + "/jdk/bin";
    const std::string ran = dirs.path() + "/good-ran";
    writeJava(good + "/java", ran);
    fs::create_directories(dirs.path() + "/other/java");  // a directory named java
    writeJava(dirs.path() + "/other2/java", ran, fs::perms::owner_read | fs::perms::owner_write);
    auto expand = [&](std::string text) {
        for (auto [from, to] : {std::pair<std::string, std::string>{"{good}", good},
                                {"{jdk}", dirs.path() + "/jdk"},
                                {"{other}", dirs.path() + "/other:" + dirs.path() + "/other2"}})
            for (size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        return text;
    };
    PropertiesFiles props(daemonProperties(freeUdpPort(), 1));

    ProcessOptions o;
    o.limit = 45s;
    o.env["PATH"] = c.path ? std::optional<std::string>(expand(*c.path)) : std::nullopt;
    o.env["JAVA_HOME"] = c.javaHome ? std::optional<std::string>(expand(*c.javaHome)) : std::nullopt;
    ProcessResult r = runVelkd({"svcStart"}, o, {.dir = start.path(), .output = Output::Captured});

    EXPECT_FALSE(fs::exists(planted)) << "a java from the start directory ran";
    EXPECT_EQ(r.out, "Starting Tesmar ... Failed\n");
    EXPECT_LT(r.elapsed, 5s);
    if (c.goodRuns) {
        EXPECT_EQ(r.exitStatus, 3) << "the java that ran ended at once";
        EXPECT_EQ(r.err, "velkd: java exited with status 1 before the daemon answered\n");
        EXPECT_EQ(readText(ran), expand(c.javaPath) + "\n") << "the search path is handed on as built";
    } else {
        EXPECT_EQ(r.exitStatus, 1) << "no java: the launch fails";
        const std::string where = c.javaHome ? "JAVA_HOME/bin or the absolute directories of PATH"
                                             : "the absolute directories of PATH";
        // The search path as velkd built it: JAVA_HOME/bin first.
        std::string searched = c.path ? expand(*c.path) : "";
        if (c.javaHome)
            searched = expand(*c.javaHome) + "/bin" + (c.path ? ":" + searched : "");
        EXPECT_EQ(r.err, "velkd: no java found in " + where + " (PATH=" + searched + ")\n");
        EXPECT_FALSE(fs::exists(ran));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, JavaLookup,
    ::testing::Values(
        LookupCase{"EmptyPath", "", std::nullopt, false, ""},
        LookupCase{"Dot", ".", std::nullopt, false, ""},
        LookupCase{"RelativeEntries", "rel:jdk/bin:./rel", std::nullopt, false, ""},
        LookupCase{"EndsWithColon", "/nonexistent:", std::nullopt, false, ""},
        LookupCase{"EmptyEntryBeforeGood", "/nonexistent::{good}", std::nullopt, true, "/nonexistent::{good}"},
        LookupCase{"DotBeforeGood", ".:{good}", std::nullopt, true, ".:{good}"},
        LookupCase{"NoExecutableFileBeforeGood", "{other}:{good}", std::nullopt, true, "{other}:{good}"},
        // JAVA_HOME with an empty PATH makes the search path end in ":".
        LookupCase{"JavaHomeAndEmptyPath", "", "{jdk}", true, "{good}:"},
        LookupCase{"JavaHomeWithoutPath", std::nullopt, "{jdk}", true, "{good}"},
        LookupCase{"RelativeJavaHome", std::nullopt, "jdk", false, ""}),
    [](const auto &info) { return info.param.name; });

}  // namespace

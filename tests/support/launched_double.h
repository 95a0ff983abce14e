// A fixture for tests whose daemon double may be run by a fake java, the
// way velkd launches the daemon, and so outlive velkd: the test becomes the
// subreaper of what it starts and ends, by their PIDs, the doubles that
// record to its record file.
#ifndef TESTS_SUPPORT_LAUNCHED_DOUBLE_H
#define TESTS_SUPPORT_LAUNCHED_DOUBLE_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>

#include "support/daemon_double.h"
#include "support/daemon_setup.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

template <class Param>
class LaunchedDoubleTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override
    {
        if (!kOwnsDirs)
            GTEST_SKIP() << kOwnsDirsSkip;
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        script_ = scriptWithTokenIn(dir_, "Qm3vT8xLw2Rk9ZpC5nYb7HdJ");
        record_ = dir_.write("record", "");
    }

    void TearDown() override
    {
        const std::string recording = "--record=" + record_;
        for (pid_t pid : processesWhere([&recording](const std::vector<std::string> &words) {
                 return std::find(words.begin(), words.end(), recording) != words.end();
             })) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Writes bin/java, a shell script of body in which "{double}" stands for
    // the double's command line (its output to /dev/null), and returns the
    // directory to use as JAVA_HOME.
    std::string writeFakeJava(std::string body)
    {
        const std::string command = shellWords(doubleCommandLine(script_, record_)) + " >/dev/null";
        body.replace(body.find("{double}"), 8, command);
        ::mkdir((dir_.path() + "/bin").c_str(), 0755);
        const std::string java = dir_.write("bin/java", "#!/bin/sh\n" + body + "\n");
        ::chmod(java.c_str(), 0700);
        return dir_.path();
    }

    TempDir dir_;
    DoubleScript script_;
    std::string record_;
};

#endif

// For tests: runs the recorder binary in a scratch folder and reads back its PNGs (png_read.h).
#pragma once

#include "png_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct RecorderResult {
    int status;
    std::string err;
};

// Runs a shell command, capturing what it writes to its standard output.
inline RecorderResult run_capturing(const std::string& cmd) {
    std::FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Runs the recorder with the given arguments (shell words), capturing its stderr.
inline RecorderResult record(const std::string& args) {
    return run_capturing(std::string(RECORDER) + " " + args + " 2>&1 >/dev/null");
}

// Runs a shell script in which $R is the recorder, capturing its stdout and stderr together.
// $P is the recorder's program file itself, which $E runs ($E is empty, or the emulator of a
// build for another processor, where $R is a script that runs $P under it).
inline RecorderResult record_in_shell(const std::string& script) {
    return run_capturing("R='" + std::string(RECORDER) + "'; P='" + RECORDER_PROGRAM + "'; E='" +
                         RUN_UNDER + "'; { " + script + "\n} 2>&1");
}

// A fixture with a folder of its own for each test, removed afterwards.
class ScratchDir : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("ringflow-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    bool empty_dir() const { return std::filesystem::is_empty(dir); }
};

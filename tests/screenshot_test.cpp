#include "media/png.h"
#include "platform/draw/screenshot.h"
#include "platform/draw/screenshot_file.h"
#include "png_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A folder of its own under the temporary folder, removed at the end.
struct Scratch {
    fs::path path;
    Scratch() {
        std::string t = (fs::temp_directory_path() / "ringflow-shot-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer, which the local
        // string provides.
        path = mkdtemp(t.data());
    }
    ~Scratch() { fs::remove_all(path); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename());
        return out;
    }
};

// Sets an environment variable (null: unsets it) for the scope.
struct Env {
    std::string name;
    // Empty means the variable was not set before, which differs from set to "": the destructor
    // unsets it in the first case and restores the empty text in the second.
    std::optional<std::string> old;
    Env(const char* n, const char* value) : name(n) {
        // The old value is copied before setenv or unsetenv runs, because the pointer from getenv
        // may not survive a change to the environment.
        if (const char* v = std::getenv(n)) old = v;
        value ? setenv(n, value, 1) : unsetenv(n);
    }
    ~Env() { old ? setenv(name.c_str(), old->c_str(), 1) : unsetenv(name.c_str()); }
};

// A picture with every index somewhere and a palette of distinct colours.
struct Fixture {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64000);
    std::vector<std::uint8_t> colours = std::vector<std::uint8_t>(768);
    Fixture() {
        // The column part changes every 7 pixels and the row part on each row, so neighbouring
        // rows differ and a row drawn in the wrong place shows. Pixel 320, the start of row 1,
        // gets 45 ^ 1 = 44.
        for (int i = 0; i < 64000; ++i) pixels[i] = static_cast<std::uint8_t>((i / 7) ^ (i / 320));
        // The remainder keeps each component in 0 to 63. As 37 is odd, 64 bytes in a row take
        // every one of those values once: 0, 37, 10, 47 and so on.
        for (int i = 0; i < 768; ++i) colours[i] = static_cast<std::uint8_t>((i * 37) % 64);
    }
    // The result points into this fixture's vectors, so the fixture must outlive its use.
    Picture picture() const { return {pixels.data(), colours.data()}; }
};

// The writer's next note, waiting for it as long as it takes (the test's own timeout bounds it).
ScreenshotNote next_note() {
    for (;;) {
        // A note that never comes keeps this loop running, so callers must ask for no more notes
        // than they have presses.
        if (std::optional<ScreenshotNote> n = screenshot_done()) return *n;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(Screenshots, PicturesFolderAsXdgUserDirReadsIt) {
    Scratch s;
    std::string home = s.path.string();
    for (const char* d : {"Pics", "My \"Pics\"", "a\\b", "$x", "Two words", "Later"})
        fs::create_directories(s.path / d);
    fs::create_directories(s.path / ".config");
    Env h("HOME", home.c_str()), c("XDG_CONFIG_HOME", nullptr);
    struct Case {
        std::string dirs, want;
    } cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Pics\"\n", home + "/Pics"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", home + "/My \"Pics\""},
        {"XDG_PICTURES_DIR=\"${HOME}/Pics\"\n", home + "/Pics"},
        {"XDG_PICTURES_DIR=\"$HOME/a\\\\b\"\n", home + "/a\\b"},
        {"XDG_PICTURES_DIR=\"$HOME/\\$x\"\n", home + "/$x"},
        {"XDG_PICTURES_DIR='" + home + "/$x'\n", home + "/$x"},
        {"XDG_PICTURES_DIR=$HOME/Two\\ words\n", home + "/Two words"},
        {"  XDG_PICTURES_DIR=\"$HOME/Pics\"   # mine\n", home + "/Pics"},
        {"# XDG_PICTURES_DIR=\"$HOME/Later\"\nXDG_PICTURES_DIR=\"$HOME/Pics\"\n", home + "/Pics"},
        {"XDG_PICTURES_DIR=\"$HOME/Pics\"\nXDG_PICTURES_DIR=\"$HOME/Later\"\n", home + "/Later"},
        {"XDG_PICTURES_DIR=\"" + home + "/Pics\"\n", home + "/Pics"},
        // Not a folder, not absolute, not plainly assigned: the home folder.
        {"XDG_PICTURES_DIR=\"$HOME/Missing\"\n", home},
        {"XDG_PICTURES_DIR=\"Pics\"\n", home},
        {"XDG_PICTURES_DIR=\"$HOME/Pics\n", home},
        {"XDG_PICTURES_DIR=\"$HOMEX/Pics\"\n", home},
        {"XDG_PICTURES_DIR=\"$HOME/Pics\" echo\n", home},
        {"XDG_PICTURES_DIR=`echo /tmp`\n", home},
    };
    {
        Env p("XDG_PICTURES_DIR", nullptr);
        for (const Case& k : cases) {
            std::ofstream(s.path / ".config/user-dirs.dirs") << k.dirs;
            EXPECT_EQ(pictures_folder(), k.want) << k.dirs;
        }
    }
    // The environment's, where the file assigns none (the file, sourced, would override it).
    struct EnvCase {
        std::string dirs, env, want;
    } env_cases[] = {
        {"", home + "/Later", home + "/Later"},
        {"# nothing\n", home + "/Later", home + "/Later"},
        {"XDG_PICTURES_DIR=\"$HOME/Pics\"\n", home + "/Later", home + "/Pics"},
        {"", "Later", home},
        {"", home + "/Missing", home},
    };
    for (const EnvCase& k : env_cases) {
        Env p("XDG_PICTURES_DIR", k.env.c_str());
        std::ofstream(s.path / ".config/user-dirs.dirs") << k.dirs;
        EXPECT_EQ(pictures_folder(), k.want) << k.dirs << " with " << k.env;
    }
}

// What the note says when the file cannot be written: one line, the folder named where it is
// the folder that is wrong, nothing of libpng's own on stderr.
TEST(Screenshots, FailuresSayWhyInOneLine) {
    {
        Env h("HOME", "/nonexistent"), c("XDG_CONFIG_HOME", nullptr),
            p("XDG_PICTURES_DIR", nullptr);
        Fixture f;
        take_screenshot(f.picture(), fit_4_3(640, 480));
        ScreenshotNote n = next_note();
        EXPECT_EQ(n.title, "No screenshot: /nonexistent: No such file or directory");
    }
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_TRUE(full);
    std::setvbuf(full, nullptr, _IONBF, 0); // full at the first write, as a disk that fills
    std::vector<std::uint8_t> row(3 * 64);
    std::string error;
    testing::internal::CaptureStderr();
    bool ok = png_write(
        full, {64, 64, PngColour::rgb, {}},
        [&](int, std::uint8_t*) -> const std::uint8_t* { return row.data(); }, error);
    std::fflush(full);
    std::string said = testing::internal::GetCapturedStderr();
    std::fclose(full);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "No space left on device");
    EXPECT_EQ(said, "");
}

// A FAT folder through FUSE: no unnamed files, no links, no rename that refuses to replace.
// The file still goes in whole under a free name, over no file that is there, and nothing else
// is left. Skipped where FUSE or its FAT driver is not at hand.
TEST(Screenshots, OnAFatFolderNeverOverAFileAndNothingLeft) {
    Scratch s;
    std::string image = (s.path / "fat.img").string(), mount = (s.path / "fat").string();
    fs::create_directories(mount);
    if (std::system(("mkfs.vfat -C " + image + " 4096 >/dev/null 2>&1 && fusefat -o rw+ " + image +
                     " " + mount + " >/dev/null 2>&1")
                        .c_str()) != 0)
        GTEST_SKIP() << "no FAT folder here (fusefat, mkfs.vfat and /dev/fuse)";
    struct Unmount {
        std::string at;
        ~Unmount() {
            std::system(("fusermount -u " + at + " 2>/dev/null || umount " + at).c_str());
        }
    } unmount{mount};
    std::ofstream(mount + "/taken.png") << "mine";
    auto bytes = [](std::FILE* f, std::string&) { return std::fputs("picture", f) >= 0; };
    auto read = [](const std::string& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string path, error;
    auto first_free = [](int n) -> std::string {
        return n == 1 ? "taken.png" : n == 2 ? "free.png" : "";
    };
    ASSERT_TRUE(write_new_file(mount, first_free, bytes, path, error)) << error;
    EXPECT_EQ(path, mount + "/free.png");
    EXPECT_EQ(read(mount + "/taken.png"), "mine");
    EXPECT_EQ(read(path), "picture");
    auto all_taken = [](int n) -> std::string {
        return n == 1 ? "taken.png" : n == 2 ? "free.png" : "";
    };
    EXPECT_FALSE(write_new_file(mount, all_taken, bytes, path, error));
    EXPECT_EQ(error, "every name for it is taken");
    EXPECT_EQ(read(mount + "/taken.png"), "mine");
    Fixture f;
    ASSERT_TRUE(save_screenshot_in(f.picture(), fit_4_3(640, 480), mount, 0, path, error)) << error;
    int w = 0, h = 0;
    EXPECT_TRUE(read_png_size(path, w, h) && w == 640 && h == 480) << path;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(mount)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"taken.png", "free.png", fs::path(path).filename()}));
}

TEST(Screenshots, WithoutAHomeNothingIsWritten) {
    Scratch s;
    fs::create_directories(s.path / "Pics");
    std::ofstream(s.path / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pics\"\n";
    {
        Env h("HOME", nullptr), c("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(pictures_folder(), "");
    }
    {
        // An empty HOME has to count as no home: expanding $HOME/Pics with it would otherwise give
        // "/Pics".
        Env h("HOME", ""), c("XDG_CONFIG_HOME", s.path.c_str());
        EXPECT_EQ(pictures_folder(), "") << "$HOME/Pics with no HOME is no folder";
        std::ofstream(s.path / "user-dirs.dirs")
            << "XDG_PICTURES_DIR=\"" << (s.path / "Pics").string() << "\"\n";
        EXPECT_EQ(pictures_folder(), (s.path / "Pics").string()) << "an absolute one still is";
        // With the assignment gone and HOME empty there is no folder left to choose, so the press
        // must end in a note giving the reason.
        std::ofstream(s.path / "user-dirs.dirs") << "\n";
        Fixture f;
        take_screenshot(f.picture(), fit_4_3(640, 480));
        // Waiting here also takes the note off the queue, where a later test would otherwise
        // receive it as its own.
        ScreenshotNote n = next_note();
        EXPECT_TRUE(n.title.starts_with("No screenshot: ")) << n.title;
        EXPECT_NE(n.title.find("HOME is not set"), std::string::npos) << n.title;
        EXPECT_TRUE(n.brief.starts_with("Not saved: ")) << n.brief;
    }
}

// Drawn a band at a time, the file is the picture as one image of that size would be: rows
// across band edges, a height that is no whole number of bands.
TEST(Screenshots, FileHoldsThePictureAsTheWindowShowsIt) {
    Fixture f;
    Scratch s;
    for (auto [w, h] : {std::pair{320, 200}, {700, 525}, {1000, 130}}) {
        Layout l = fit_4_3(w, h);
        std::string path, error;
        ASSERT_TRUE(save_screenshot_in(f.picture(), l, s.path, 1700000000, path, error)) << error;
        auto png = read_png_as(path, png_format_argb32);
        ASSERT_TRUE(png);
        EXPECT_EQ(png->width, l.width);
        EXPECT_EQ(png->height, l.height);
        std::vector<std::uint32_t> got(png->bytes.size() / 4);
        std::memcpy(got.data(), png->bytes.data(), png->bytes.size());
        EXPECT_TRUE(got == scaled_picture(f.picture(), l)) << w << "x" << h;
    }
    std::time_t t = 1700000000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string base = std::string("ringflow-") + stamp;
    std::vector<std::string> names = s.names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{base + ".png", base + "-2.png", base + "-3.png"}))
        << "the same second: the next names, and nothing else left in the folder";
}

TEST(Screenshots, SizeIsBoundedAtFourToThree) {
    struct Case {
        int w, h, want_w, want_h;
    } cases[] = {
        {640, 480, 640, 480},       {5760, 4320, 5760, 4320},   {5761, 4321, 5760, 4320},
        {65535, 49151, 5760, 4320}, {16384, 12288, 5760, 4320}, {6000, 300, 400, 300},
        {300, 65535, 300, 225},
    };
    for (const Case& k : cases) {
        int w = 0, h = 0;
        screenshot_size(k.w, k.h, w, h);
        EXPECT_EQ(std::pair(w, h), std::pair(k.want_w, k.want_h)) << k.w << "x" << k.h;
    }
    // A terminal that says it is 65535 x 65535 pixels: saved at the bound.
    Fixture f;
    Scratch s;
    std::string path, error;
    ASSERT_TRUE(save_screenshot_in(f.picture(), fit_4_3(65535, 65535), s.path, 0, path, error))
        << error;
    int w = 0, h = 0;
    ASSERT_TRUE(read_png_size(path, w, h));
    EXPECT_EQ(std::pair(w, h), std::pair(5760, 4320));
}

TEST(Screenshots, GivenUpLeavesNoFile) {
    Fixture f;
    Scratch s;
    // Set before the call, so the outcome does not depend on how far the writing gets.
    std::atomic<bool> abandon{true};
    std::string path, error;
    EXPECT_FALSE(
        save_screenshot_in(f.picture(), fit_4_3(640, 480), s.path, 0, path, error, &abandon));
    EXPECT_EQ(error, "abandoned");
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(s.names().empty()) << s.names().front();
}

// Every press gets its note: the saved ones name a file that is there; while the writer is
// behind, presses are refused rather than queued without end.
TEST(Screenshots, WriterReportsEveryPress) {
    Scratch s;
    fs::create_directories(s.path / "Pics");
    std::ofstream(s.path / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pics\"\n";
    Env h("HOME", s.path.c_str()), c("XDG_CONFIG_HOME", s.path.c_str());
    Fixture f;
    // How many of these are accepted depends on the machine's speed, so the checks below require
    // at least one saved and accept refusals for the rest.
    for (int i = 0; i < 12; ++i) take_screenshot(f.picture(), fit_4_3(1600, 1200));
    int saved = 0;
    for (int i = 0; i < 12; ++i) {
        ScreenshotNote n = next_note();
        if (n.title.starts_with("Screenshot saved as ")) {
            ++saved;
            // 20 is the length of "Screenshot saved as " with its final space; what follows is the
            // full path.
            std::string path = n.title.substr(20);
            EXPECT_TRUE(fs::exists(path)) << path;
            EXPECT_EQ(n.brief, "Saved " + fs::path(path).filename().string());
        } else {
            EXPECT_EQ(n.title, "No screenshot: the last ones are still being written");
        }
    }
    EXPECT_GE(saved, 1);
    EXPECT_EQ(static_cast<int>(s.names().size()), 2) << "Pics and user-dirs.dirs";
    // A default-constructed directory_iterator is the end, so the distance is the number of
    // entries. A temporary file left behind would make it exceed the saved count.
    EXPECT_EQ(static_cast<int>(
                  std::distance(fs::directory_iterator(s.path / "Pics"), fs::directory_iterator())),
              saved)
        << "no file but the saved ones";
    EXPECT_FALSE(screenshot_done()) << "a note for each press, no more";
}

// The program's end does not wait for a large screenshot: it is given up, and nothing of it
// is left in the folder.
TEST(Screenshots, EndingGivesUpWhatIsBeingWritten) {
    Scratch s;
    Env h("HOME", s.path.c_str()), c("XDG_CONFIG_HOME", s.path.c_str());
    Fixture f;
    take_screenshot(f.picture(), fit_4_3(65535, 65535));
    take_screenshot(f.picture(), fit_4_3(65535, 65535));
    auto t0 = std::chrono::steady_clock::now();
    // Called right after two presses at the largest size, so there is unfinished work to give up.
    // From here on the process takes no more screenshots: a test that needs the writer must run
    // before this one.
    finish_screenshots(0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    take_screenshot(f.picture(), fit_4_3(640, 480)); // once ending, refused silently
    for (const std::string& n : s.names()) EXPECT_EQ(n, "user-dirs.dirs");
}

} // namespace

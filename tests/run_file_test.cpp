// Saved runs: a run recorded from keys typed at awkward moments replays to the same frames;
// the run file's reader refuses what is not a whole run file.
#include "demo/driver.h"
#include "platform/headless.h"
#include "platform/pc.h"
#include "platform/pc_keys.h"
#include "platform/recording.h"
#include "platform/run_file.h"
#include "platform/run_save.h"
#include "recorder_run.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Where a key is typed, as a live host might: in the host's poll (the nth since the frame was
// taken, counted from 1), in the wait after the frame's pause, or while presenting it.
enum class When { poll, wait, present };

struct Typing {
    long frame; // frames taken before it
    When when;
    int nth; // for When::poll
    std::vector<ScriptKey> keys;
};

// The Pause key, among a table's keys (no key of the BIOS has these codes).
constexpr ScriptKey pause{0, 255};

// A frame as the tests compare it: the colours and the pixels.
struct Frame {
    std::array<std::uint8_t, 768> colours;
    std::array<std::uint8_t, 64000> pixels;
    bool operator==(const Frame&) const = default;
};

struct Ran {
    std::vector<Frame> frames;
    int status;
};

// The live side: the headless host, with keys typed by a table as a live host types them.
struct Live {
    std::span<const Typing> table;
    long frames; // frames presented so far
    int polls;   // polls since the last frame
    std::vector<bool> done;
};
Live live;

void type(When when) {
    for (std::size_t i = 0; i < live.table.size(); ++i) {
        const Typing& t = live.table[i];
        if (live.done[i] || t.frame != live.frames || t.when != when) continue;
        if (when == When::poll && t.nth != live.polls) continue;
        live.done[i] = true;
        for (const ScriptKey& k : t.keys) {
            if (k.ctrl_break)
                pc_type_break();
            else if (k.character == pause.character && k.scan == pause.scan)
                pc_type_pause();
            else
                pc_type_key(k.character, k.scan);
        }
    }
}

void live_poll() {
    ++live.polls;
    headless_host.take_events();
    type(When::poll);
}

void live_wait(std::int64_t t) {
    type(When::wait);
    headless_host.wait_until(t);
}

void live_present(Picture p) {
    live.polls = 0;
    type(When::present);
    headless_host.present(p);
    ++live.frames;
}

const Host live_host = {headless_host.open_display,
                        headless_host.close_display,
                        live_present,
                        live_poll,
                        headless_host.now_us,
                        live_wait,
                        headless_host.calendar_us,
                        headless_host.exit};

// Runs `program` to its end or `most` frames, keeping every frame.
Ran play(int (*program)(int, char**), const Host* host, std::int64_t seed, long most) {
    static Ran ran;
    static long limit;
    ran = {};
    limit = most;
    auto on_frame = [](void*, long frame, Picture p) {
        Frame f;
        std::copy(p.colours, p.colours + 768, f.colours.begin());
        std::copy(p.pixels, p.pixels + 64000, f.pixels.begin());
        ran.frames.push_back(f);
        return frame < limit;
    };
    // The picture as the display closed, as one more frame.
    auto on_close = [](void*, long, Picture p) {
        Frame f;
        std::copy(p.colours, p.colours + 768, f.colours.begin());
        std::copy(p.pixels, p.pixels + 64000, f.pixels.begin());
        ran.frames.push_back(f);
    };
    headless_setup({seed, {}, on_frame, on_close, nullptr});
    ran.status = headless_run(program, host);
    return ran;
}

bool keep(void* text, std::string_view lines) {
    static_cast<std::string*>(text)->append(lines);
    return true;
}

// A program that waits for its first key, as a menu would, and then works keys off as the
// demo does, each key read leaving its mark on the picture and the colours.
int menu_program(int, char**) {
    seed_random(static_cast<std::uint32_t>(calendar_time()));
    set_video_mode(0x13);
    int turn = 0;
    for (int key = wait_key();; ++turn) {
        framebuffer[(turn * 97 + key) % 64000] = static_cast<std::uint8_t>(key + 1);
        port_out(0x3C8, key & 0xFF);
        for (int c = 0; c < 3; ++c) port_out(0x3C9, turn + random_value());
        if (key == 27) break;
        if (key_waiting()) {
            key = wait_key();
        } else {
            pause_ms(10);
            key = 256; // a turn without a key
        }
    }
    set_video_mode(0x03);
    return 0;
}

ScriptKey ch(char c) {
    return {static_cast<std::uint8_t>(c), 0};
}
std::vector<ScriptKey> many(char c, int n) {
    return std::vector<ScriptKey>(static_cast<std::size_t>(n), ch(c));
}
const ScriptKey ctrl_break{0, 0, true}, up{0, 72}, f12{0, 134}, ctrl_c{3, 46}, esc{27, 1};

struct Case {
    const char* name;
    int (*program)(int, char**);
    std::vector<Typing> table;
    long most;  // frames, if nothing ends it first
    int status; // the live run's
};

TEST(RunFile, RecordedKeysReplayToTheSameFrames) {
    const Case cases[] = {
        {"a burst past the full buffer in a pause, then more while it is worked off",
         demo::main,
         {{5, When::wait, 0, many('f', 25)},
          {5, When::poll, 3, many('q', 6)},
          {6, When::poll, 1, many('h', 4)},
          {9, When::present, 0, many('e', 18)}},
         20,
         -1},
        {"extended keys, halves apart, with keys between",
         demo::main,
         {{2, When::wait, 0, {up, ch('f'), f12, ch('g')}},
          {2, When::poll, 2, {up, ch('h')}},
          {4, When::poll, 1, {f12}},
          {4, When::poll, 2, many('f', 3)}},
         12,
         -1},
        {"Ctrl-C behind keys typed before it",
         demo::main,
         {{3, When::wait, 0, many('f', 5)}, {3, When::poll, 3, {ch('g'), ctrl_c, ch('h')}}},
         50,
         130},
        {"Ctrl+Break in the middle of a burst",
         demo::main,
         {{4, When::wait, 0, many('f', 14)}, {4, When::poll, 4, {ch('g'), ctrl_break}}},
         50,
         130},
        {"Ctrl+Break during a pause",
         demo::main,
         {{2, When::wait, 0, {ch('f'), ctrl_break, ch('f')}}},
         50,
         130},
        {"keys at irregular pauses, ended with ESC",
         demo::main,
         {{1, When::wait, 0, {ch('q')}},
          {2, When::present, 0, {ch('w'), ch('e')}},
          {7, When::wait, 0, many('d', 16)},
          {8, When::poll, 1, many('a', 2)},
          {8, When::poll, 5, {ch('s')}},
          {11, When::wait, 0, {ch('h'), esc, ch('f')}}},
         50,
         0},
        {"Pause in a pause's wait, held over frames, ended by a key, then keys",
         demo::main,
         {{3, When::wait, 0, {pause}},
          {8, When::wait, 0, {ch('f')}},
          {10, When::poll, 1, many('q', 3)}},
         20,
         -1},
        {"Pause amid keys of a burst, ended unseen by the next; Pause held, ended by Pause",
         demo::main,
         {{4, When::wait, 0, many('f', 5)},
          {4, When::poll, 2, {ch('e'), pause, ch('g'), ch('h')}},
          {6, When::poll, 1, {ch('w'), pause}},
          {7, When::wait, 0, {ch('d')}},
          {9, When::present, 0, {pause, ch('e')}}},
         16,
         -1},
        {"keys in the wait before a Pause, Ctrl+Break while held",
         demo::main,
         {{2, When::wait, 0, {ch('f'), ch('f'), pause}}, {5, When::wait, 0, {ch('q'), ctrl_break}}},
         50,
         130},
        {"the run ends while Pause holds it", demo::main, {{3, When::wait, 0, {pause}}}, 9, -1},
        {"Pause while the menu waits for a key, ended by a key that is not read",
         menu_program,
         {{0, When::poll, 2, {pause}},
          {3, When::wait, 0, {ch('x')}},
          {3, When::poll, 1, many('z', 3)},
          {6, When::wait, 0, {esc}}},
         40,
         0},
        {"keys during wait_key's wait, and a burst after it",
         menu_program,
         {{0, When::poll, 1, {}},
          {0, When::poll, 3, many('x', 20)},
          {2, When::wait, 0, {up, ch('y')}},
          {3, When::poll, 1, many('z', 17)},
          {6, When::wait, 0, {esc}}},
         40,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        live = {c.table, 0, 0, std::vector<bool>(c.table.size())};
        run_writer_start(keep, &text);
        Ran recorded = play(c.program, &live_host, 1987, c.most);
        run_writer_finish();
        EXPECT_EQ(recorded.status, c.status);
        for (std::size_t i = 0; i < live.done.size(); ++i)
            EXPECT_TRUE(live.done[i]) << "typing " << i << " of the table never came";

        std::string error;
        auto saved = parse_run(text, error);
        ASSERT_TRUE(saved) << error << "\n" << text;
        EXPECT_EQ(saved->seed, 1987);
        EXPECT_EQ(saved->frames,
                  static_cast<long>(recorded.frames.size()) - (recorded.status == -1 ? 0 : 1));
        PcPlayback playback = run_playback(*saved, true);
        pc_play(&playback);
        Ran replayed = play(c.program, &headless_host, 42, 1000000);
        pc_play(nullptr);
        // A live run stopped at its last frame is ended by the PC on replay, with that picture.
        if (recorded.status == -1) recorded.frames.push_back(recorded.frames.back());
        ASSERT_EQ(replayed.frames.size(), recorded.frames.size());
        for (std::size_t f = 0; f < recorded.frames.size(); ++f)
            EXPECT_TRUE(replayed.frames[f] == recorded.frames[f]) << "frame " << f + 1;
        if (c.status != -1) {
            EXPECT_EQ(replayed.status, c.status);
        }

        // The keys mattered: without them the frames differ. (The menu would wait for ever.)
        if (c.program != demo::main) continue;
        Ran plain = play(c.program, &headless_host, 1987, saved->frames);
        plain.frames.resize(recorded.frames.size());
        EXPECT_FALSE(plain.frames == recorded.frames);
    }
}

TEST(RunFile, KeysSavedWithoutTheirScanCodesPlayAsBefore) {
    // Letters were once saved with scan code 0: such a file plays the frames of the same run
    // saved with the keys' scan codes, and the keys still act.
    auto frames_of = [](const char* text) {
        std::string error;
        auto run = parse_run(text, error);
        EXPECT_TRUE(run) << error;
        if (!run) return Ran{};
        PcPlayback playback = run_playback(*run, true);
        pc_play(&playback);
        Ran ran = play(demo::main, &headless_host, 42, 1000000);
        pc_play(nullptr);
        return ran;
    };
    Ran old = frames_of("ringflow-run 1\nseed 5\nkey 3 102 0\nkey 3 102 0\nkey 9 113 0\n"
                        "key 12 27 1\nend 14 20\n");
    Ran now = frames_of("ringflow-run 1\nseed 5\nkey 3 102 33\nkey 3 102 33\nkey 9 113 16\n"
                        "key 12 27 1\nend 14 20\n");
    Ran keyless = frames_of("ringflow-run 1\nseed 5\nkey 12 27 1\nend 14 20\n");
    ASSERT_FALSE(old.frames.empty());
    EXPECT_EQ(old.status, 0);
    EXPECT_TRUE(old.frames == now.frames);
    EXPECT_FALSE(old.frames == keyless.frames);
}

TEST(RunFile, KeepsOnlyTheKeysTheBufferTook) {
    std::string text;
    const Typing table[] = {{3, When::wait, 0, many('f', 20)},
                            {3, When::wait, 0, {ctrl_break, ch('g'), ch('h')}}};
    live = {table, 0, 0, std::vector<bool>(2)};
    run_writer_start(keep, &text);
    play(demo::main, &live_host, 7, 10);
    run_writer_finish();
    std::string error;
    auto saved = parse_run(text, error);
    ASSERT_TRUE(saved) << error;
    // 15 of the 20 went in, all seen at the look after the pause; then the break, seen there too
    // (the PC ends the program then), and the two keys after it.
    ASSERT_EQ(saved->inputs.size(), 18u) << text;
    for (const PcInput& in : saved->inputs) EXPECT_EQ(in.look, saved->inputs[0].look);
    EXPECT_TRUE(saved->inputs[15].ctrl_break);
    EXPECT_EQ(saved->inputs[17].character, 'h');
    EXPECT_EQ(saved->frames, 3);
}

TEST(RunFile, ACutRunReplaysToItsLastLine) {
    // A run ended by a signal has no end line: it plays until its last key has been seen.
    std::string error;
    auto cut = parse_run("ringflow-run 1\nseed 5\nkey 9 102 33\n", error);
    ASSERT_TRUE(cut) << error;
    EXPECT_EQ(cut->frames, 0);
    PcPlayback playback = run_playback(*cut, true);
    pc_play(&playback);
    Ran replayed = play(demo::main, &headless_host, 0, 1000);
    pc_play(nullptr);
    EXPECT_EQ(replayed.status, 0);
    // Idle, a look a frame: look 9 took the key, wait_key looked again (10), look 11 found
    // none, and the pause's frame 9 ended the playback (the closing picture makes 10).
    EXPECT_EQ(pc_looks(), 11u);
    EXPECT_EQ(replayed.frames.size(), 10u);
    Ran plain = play(demo::main, &headless_host, 5, static_cast<long>(replayed.frames.size()));
    ASSERT_EQ(plain.frames.size(), replayed.frames.size());
    EXPECT_TRUE(plain.frames.back() != replayed.frames.back()) << "the key was not typed";
    EXPECT_TRUE(plain.frames.front() == replayed.frames.front()) << "the seed was not played";
}

TEST(RunFile, AnEndNamingMoreLooksThanTheRunMadeStillEnds) {
    // A file that disagrees with itself ends after its last frame instead of running on.
    std::string error;
    auto odd = parse_run("ringflow-run 1\nseed 5\nend 3 1000000000000000\n", error);
    ASSERT_TRUE(odd) << error;
    PcPlayback playback = run_playback(*odd, true);
    pc_play(&playback);
    Ran replayed = play(demo::main, &headless_host, 0, 1000);
    pc_play(nullptr);
    EXPECT_EQ(replayed.status, 0);
    EXPECT_LE(replayed.frames.size(), 5u);
}

// A disk that fills mid-run: the file keeps its whole lines, so it still plays, and the run
// does not end with the status of a success.
TEST(RunFileSaving, AFullDiskKeepsTheWholeLinesAndFailsTheRun) {
    std::string path = testing::TempDir() + "full-disk.run";
    std::remove(path.c_str());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{150, 150}; // bytes the file may grow to: a few lines, then "File too large"
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
        std::string error;
        if (run_save_start(path, error) != 0) _exit(3);
        static std::vector<Typing> table;
        for (long f = 1; f <= 40; ++f) table.push_back({f, When::wait, 0, many('q', 2)});
        live = {table, 0, 0, std::vector<bool>(table.size())};
        Ran ran = play(demo::main, &live_host, 5, 60);
        std::exit(run_save_status(ran.status < 0 ? 0 : ran.status));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string error;
    auto kept = run_load(path, error);
    ASSERT_TRUE(kept) << error;
    EXPECT_GT(kept->inputs.size(), 0u);
    EXPECT_LT(kept->inputs.size(), 80u);
    std::remove(path.c_str());
}

// Saving in a child process of its own, which runs `how` between run_save_start and its exit
// (std::exit(run_save_status(...)) where it returns), as another user where `uid` is given.
// Returns the child's status as a shell gives it (128 + the signal for one that ended it), or
// -1 when the child could not start.
template <typename How> int save_in_child(const std::string& path, How how, uid_t uid = 0) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (uid && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(98);
        pc_start(&headless_host); // a fresh PC, as at the program's start
        std::string error;
        if (int failed = run_save_start(path, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            _exit(failed + 10);
        }
        how();
        std::exit(run_save_status(0));
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

using RunFileSaved = ScratchDir;

// The files in the scratch folder (and in `sub`, once), with their contents.
std::map<std::string, std::string> files_in(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_directory())
            out[std::filesystem::relative(e.path(), dir).string()] =
                std::string(std::istreambuf_iterator<char>(std::ifstream(e.path()).rdbuf()), {});
    return out;
}

TEST_F(RunFileSaved, ASignalRightAfterTheStartLeavesWhatWasThere) {
    // The ending signals are caught before the file beside is made: one that comes before the
    // host has taken them over ends the process with its status, and nothing more.
    std::ofstream(path("old.run")) << "old";
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        for (const char* name : {"old.run", "new.run"}) {
            SCOPED_TRACE(std::string(name) + " " + strsignal(sig));
            int status = save_in_child(path(name), [sig] { raise(sig); });
            EXPECT_EQ(status, 128 + sig);
            EXPECT_EQ(files_in(dir), (std::map<std::string, std::string>{{"old.run", "old"}}));
        }
}

TEST_F(RunFileSaved, EveryNameTheFolderTakesIsSaved) {
    // The file beside has a name that fits wherever the one named does.
    for (std::size_t length : {1, 200, 240, 241, 250, 255}) {
        SCOPED_TRACE(length);
        std::string name(length, 'r');
        int status = save_in_child(path(name), [] { play(demo::main, &headless_host, 5, 20); });
        EXPECT_EQ(status, 0);
        auto files = files_in(dir);
        ASSERT_EQ(files.size(), 1u);
        ASSERT_EQ(files.begin()->first, name);
        std::string error;
        auto run = parse_run(files.begin()->second, error);
        ASSERT_TRUE(run) << error;
        EXPECT_EQ(run->seed, 5);
        EXPECT_GT(run->frames, 0);
        std::filesystem::remove(path(name));
    }
}

TEST_F(RunFileSaved, AFileOfAnotherUserInAStickyFolderIsWrittenWhereItCanBe) {
    // In a folder anyone may write that has the sticky bit (as /tmp), a file of another user
    // cannot be replaced, though it may be written: the run goes into the file itself.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
    const uid_t other = 65534;
    std::filesystem::permissions(dir,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    std::ofstream(path("theirs.run")) << "old";
    chmod(path("theirs.run").c_str(), 0666);
    std::string text;
    int status = save_in_child(
        path("theirs.run"), [] { play(demo::main, &headless_host, 5, 20); }, other);
    ASSERT_NE(status, 98) << "cannot become user " << other;
    EXPECT_EQ(status, 0);
    auto files = files_in(dir);
    ASSERT_EQ(files.size(), 1u);
    std::string error;
    auto run = parse_run(files["theirs.run"], error);
    ASSERT_TRUE(run) << error;
    EXPECT_GT(run->frames, 0);
    struct stat st {};
    ASSERT_EQ(stat(path("theirs.run").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "still theirs";
    EXPECT_EQ(st.st_mode & 07777, 0666u);

    // One it may not write at all is refused before the run.
    chmod(path("theirs.run").c_str(), 0644);
    status = save_in_child(
        path("theirs.run"), [] { std::_Exit(50); }, other);
    EXPECT_EQ(status, 12);
    EXPECT_EQ(files_in(dir).size(), 1u);
}

TEST(RunFile, TextReadsBackAsWritten) {
    ::Run run;
    run.seed = -12;
    run.inputs = {{1, 0, 72, false},
                  {1, 255, 255, false},
                  {40, 0, 0, true},
                  {41, 0, 0, false, true, 250},
                  {99, 3, 46, false}};
    run.frames = 123;
    run.looks = 98;
    std::string error;
    auto back = parse_run(run_file_text(run), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->seed, run.seed);
    EXPECT_EQ(back->frames, run.frames);
    EXPECT_EQ(back->looks, run.looks);
    ASSERT_EQ(back->inputs.size(), run.inputs.size());
    for (std::size_t i = 0; i < run.inputs.size(); ++i) {
        EXPECT_EQ(back->inputs[i].look, run.inputs[i].look);
        EXPECT_EQ(back->inputs[i].character, run.inputs[i].character);
        EXPECT_EQ(back->inputs[i].scan, run.inputs[i].scan);
        EXPECT_EQ(back->inputs[i].ctrl_break, run.inputs[i].ctrl_break);
        EXPECT_EQ(back->inputs[i].pause, run.inputs[i].pause);
        EXPECT_EQ(back->inputs[i].hold_frames, run.inputs[i].hold_frames);
    }
    EXPECT_EQ(run_file_text(run), "ringflow-run 1\nseed -12\nkey 1 0 72\nkey 1 255 255\n"
                                  "break 40\npause 41 250\nkey 99 3 46\nend 123 98\n");
}

using RunFileOnDisk = ScratchDir;

// A file saved by an editor that ends its lines with CR LF is the same run, read whole, in
// pieces of any size (a CR and its LF read apart) or from disk in the reader's chunks.
TEST_F(RunFileOnDisk, LinesEndedByCrLfReadAsTheSameRun) {
    ::Run run;
    run.seed = 1766606400;
    for (std::uint64_t p = 1; p <= 12000; ++p)
        run.inputs.push_back({p * 1000003, static_cast<std::uint8_t>(p), 33, p % 97 == 0});
    run.frames = 40000;
    run.looks = std::uint64_t{12000} * 1000003 + 9;
    std::string lf = run_file_text(run), crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_GT(crlf.size(), 3u * 65536) << "more than a few of the reader's chunks";
    std::ofstream(path("crlf.run"), std::ios::binary) << crlf;

    std::string error;
    std::vector<std::pair<std::string, std::optional<::Run>>> reads;
    reads.emplace_back("whole", parse_run(crlf, error));
    reads.emplace_back("from disk", run_load(path("crlf.run"), error));
    for (std::size_t piece : {1, 7, 4096}) {
        RunReader reader;
        bool ok = true;
        for (std::size_t at = 0; at < crlf.size() && ok; at += piece)
            ok = reader.add(std::string_view(crlf).substr(at, piece));
        reads.emplace_back("in pieces of " + std::to_string(piece), reader.finish());
        if (!reads.back().second) error = reader.error;
    }
    for (const auto& [how, back] : reads) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(run_file_text(*back), lf);
    }
}

TEST_F(RunFileOnDisk, BadFilesSayWhereInOneLineAndWriteNothing) {
    struct Bad {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "line 1: empty file"},
        {"GIF89a\x01\x02", "line 1: truncated"},
        {"hello\n", "line 1: not a run file: \"hello\""},
        {"ringflow-run 2\nseed 1\n", "line 1: run file version 2 is newer than this program's (1)"},
        {"ringflow-run 0\n", "line 1: not a run file"},
        {"ringflow-run 1\n", "line 2: truncated: no seed line"},
        {"ringflow-run 1\nkey 1 2 3\n", "line 2: no seed line before"},
        {"ringflow-run 1\nseed 1\nseed 2\n", "line 3: a second seed line"},
        {"ringflow-run 1\nseed 1\nkey 1 2\n", "line 3: not \"key LOOK CHARACTER SCAN\""},
        {"ringflow-run 1\nseed 1\nkey 1 256 3\n", "line 3: not \"key"},
        {"ringflow-run 1\nseed 1\nkey 0 2 3\n", "line 3: not \"key"},
        {"ringflow-run 1\nseed 1\nkey 1 2 3 4\n", "line 3: not \"key"},
        {"ringflow-run 1\nseed 1\nkey  1 2 3\n", "line 3: not \"key"},
        {"ringflow-run 1\nseed 1\nkey 99999999999999999999999 2 3\n", "line 3: not \"key"},
        {"ringflow-run 1\nseed 18446744073709551617\n", "line 2: not \"seed N\""},
        {"ringflow-run 1\nseed 1000000000001\n", "line 2: not \"seed N\""},
        {"ringflow-run 1\nseed -\n", "line 2: not \"seed N\""},
        {"ringflow-run 1\nseed 1\nkey 5 1 1\nbreak 4\n", "line 4: look 4 is before"},
        {"ringflow-run 1\nseed 1\nbreak\n", "line 3: not \"break LOOK\""},
        {"ringflow-run 1\nseed 1\npause 4\n", "line 3: not \"pause LOOK FRAMES\""},
        {"ringflow-run 1\nseed 1\npause 0 5\n", "line 3: not \"pause LOOK FRAMES\""},
        {"ringflow-run 1\nseed 1\npause 4 -1\n", "line 3: not \"pause LOOK FRAMES\""},
        {"ringflow-run 1\nseed 1\nkey 5 1 1\npause 4 1\n", "line 4: look 4 is before"},
        {"ringflow-run 1\nseed 1\nend 0 1\n", "line 3: not \"end FRAMES LOOKS\""},
        {"ringflow-run 1\nseed 1\nend 5\n", "line 3: not \"end FRAMES LOOKS\""},
        {"ringflow-run 1\nseed 1\nend 5 6\nkey 1 1 1\n", "line 4: a line after the end line"},
        {"ringflow-run 1\nseed 1\nkey 100 113 16\nend 5 3\n",
         "line 4: the end line's look 3 is before the keys' (100)"},
        {"ringflow-run 1\nseed 1\nkey 7 113 16\nbreak 9\nend 5 7\n",
         "line 5: the end line's look 7 is before the keys' (9)"},
        {"ringflow-run 1\nseed 1\nmouse 1 1\n", "line 3: not a line of a run file"},
        {"ringflow-run 1\nseed 1\nkey 12 10", "line 3: truncated: the line has no end"},
        {"ringflow-run 1\nseed 1\n\n", "line 3: not a line of a run file"},
        {"ringflow-run 1\r\nseed 1\r\nkey 1 2 3\r\r\n", "line 3: not \"key"},
        {"ringflow-run 1\r\nseed 1\r\n\r\n", "line 3: not a line of a run file"},
        {"ringflow-run 1\r\nseed 1\r", "line 2: truncated: the line has no end"},
        {"ringflow-run 1\nseed 1\nkey 1 2 3\rkey 2 2 3\n", "line 3: not \"key"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path("run")) << c.text;
        RecorderResult r = record("--replay " + path("run") + " " + path("out.gif"));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(path("out.gif")));
    }
    RecorderResult r = record("--replay " + path("none") + " " + path("out.png"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
    r = record("--replay " + path("run") + " --seed 4 " + path("out.png"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no --seed or --keys"), std::string::npos) << r.err;
}

TEST(RunEndLine, WrittenInAHandlerAsTheExitWritesIt) {
    // A run long enough that its counts have several digits.
    HeadlessSetup setup{};
    setup.on_frame = [](void*, long frame, Picture) { return frame < 1234; };
    headless_setup(setup);
    std::string written;
    run_writer_start(keep, &written);
    headless_run(demo::main);
    std::string want =
        "end " + std::to_string(pc_frames()) + " " + std::to_string(pc_looks()) + "\n";
    ASSERT_GT(pc_frames(), 1000);
    EXPECT_EQ(run_end_line_now(), want) << "the line the page saves a run going with";
    char line[run_end_line_most];
    std::size_t n = run_writer_end_line(line);
    EXPECT_EQ(std::string(line, n), want);
    std::size_t before = written.size();
    run_writer_finish();
    EXPECT_EQ(written.size(), before) << "the recording stopped: no second end line";

    // Nothing recorded, nothing to write.
    EXPECT_EQ(run_writer_end_line(line), 0u);
}

} // namespace

// New files of the tool (the recordings of loopback and monitor): a name of
// their own, created exclusively, so that no run ever replaces a file, and
// nothing left behind when the writing fails.  What replaces an existing
// file, and what is refused, is tested end to end in test_outputs.py.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "byte_files.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

namespace fs = std::filesystem;

// Runs write_new_file in a fresh temporary directory for each test, then judges it by what the
// directory holds afterwards. SetUp creates the directory and TearDown removes it with whatever
// the test left there. The tests take names in advance, write from eight threads at once, cut a
// write short with a file size limit, and aim at a directory that does not exist. Since names()
// lists every entry, a leftover temporary file shows up as well.
class NewFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so it needs a writable string; dir_ is set only
        // once the directory exists.
        std::string name = (fs::temp_directory_path() / "toneprobe-new-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string contents(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        // Stream buffer iterators keep whitespace and line ends. A file that cannot be opened
        // reads as an empty string.
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    fs::path dir_;
};

TEST_F(NewFileTest, TakenNamesAreSkippedAndLeftAsTheyWere) {
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // calls below.
    std::ofstream(dir_ / "run.wav") << "an earlier recording";
    // A dangling link: creating "run-2.wav" through it would make "elsewhere".
    fs::create_symlink(dir_ / "elsewhere", dir_ / "run-2.wav");

    EXPECT_EQ(write_new_file(dir_.string(), "run", ".wav", "third", "recording"), (dir_ / "run-3.wav").string());
    EXPECT_EQ(write_new_file(dir_.string(), "run", ".wav", "fourth", "recording"), (dir_ / "run-4.wav").string());

    EXPECT_EQ(contents(dir_ / "run.wav"), "an earlier recording");
    // is_symlink looks at the link itself; fs::exists would follow it and report false for a
    // dangling one.
    EXPECT_TRUE(fs::is_symlink(dir_ / "run-2.wav"));
    EXPECT_EQ(contents(dir_ / "run-3.wav"), "third");
    EXPECT_EQ(contents(dir_ / "run-4.wav"), "fourth");
    // The exact set also proves that "elsewhere" was not created through the link.
    EXPECT_EQ(names(), (std::set<std::string>{"run.wav", "run-2.wav", "run-3.wav", "run-4.wav"}));
}

TEST_F(NewFileTest, RunsAtTheSameMomentEachKeepTheirOwn) {
    constexpr int kRuns = 8;
    std::vector<std::string> paths(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
        // `i` is captured by value because the loop goes on changing it. Each thread writes only
        // its own element of `paths`, which is read after the joins.
        runs.emplace_back([&, i] {
            paths[i] = write_new_file(dir_.string(), "run", ".wav", std::string(10000, static_cast<char>('a' + i)),
                                      "recording");
        });
    }
    for (std::thread& run : runs) {
        run.join();
    }
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), static_cast<std::size_t>(kRuns));
    for (int i = 0; i < kRuns; ++i) {
        // Every run writes 10000 copies of its own letter, 'a' to 'h', so content mixed from two
        // runs would show.
        EXPECT_EQ(contents(paths[i]), std::string(10000, static_cast<char>('a' + i))) << paths[i];
    }
    EXPECT_EQ(names().size(), static_cast<std::size_t>(kRuns)) << "no temporary file is left";
}

TEST_F(NewFileTest, AFailedWriteLeavesNothing) {
    // Files may not grow past 1000 bytes: the write fails with EFBIG.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ ends the process by default. It has to be ignored before the limit drops, so that
    // the write returns an error instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit kept, the process may raise it again
    // afterwards.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        write_new_file(dir_.string(), "run", ".wav", std::string(5000, 'x'), "recording");
    } catch (const ToolError& error) {
        message = error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The old handler comes back only after the old limit, and the checks follow both, because the
    // limit holds for the whole process, including the test's own output files.
    std::signal(SIGXFSZ, previous);

    // Had nothing been thrown, `message` would be empty and fail here too.
    EXPECT_EQ(message, (dir_ / "run.wav").string() + ": cannot write the recording: File too large");
    EXPECT_TRUE(names().empty());
}

TEST_F(NewFileTest, AMissingDirectoryIsNamed) {
    try {
        write_new_file((dir_ / "absent").string(), "run", ".wav", "x", "recording");
        FAIL() << "written into a missing directory";
    } catch (const ToolError& error) {
        // The error names the file that was to be created, not just the missing directory.
        EXPECT_EQ(std::string(error.what()),
                  (dir_ / "absent" / "run.wav").string() + ": cannot write the recording: No such file or directory");
    }
}

}  // namespace
}  // namespace toneprobe::cli

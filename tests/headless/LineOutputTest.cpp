// Lines for an output that may stop taking them: none ever blocks, what
// does not fit is counted, and the count is told where the lines are
// missing.

#include "LineOutput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using server::LineOutput;

std::string Note(std::size_t dropped) {
    return std::to_string(dropped) + " dropped";
}

class Pipe {
public:
    // A pipe that holds one page, whose writing end never blocks.
    Pipe() {
        EXPECT_EQ(::pipe2(m_ends, O_CLOEXEC), 0);
        ::fcntl(m_ends[1], F_SETPIPE_SZ, 4096);
        ::fcntl(m_ends[1], F_SETFL, ::fcntl(m_ends[1], F_GETFL) | O_NONBLOCK);
        ::fcntl(m_ends[0], F_SETFL, ::fcntl(m_ends[0], F_GETFL) | O_NONBLOCK);
    }
    ~Pipe() {
        CloseReader();
        ::close(m_ends[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int Writer() const { return m_ends[1]; }
    int Reader() const { return m_ends[0]; }
    void CloseReader() {
        if (m_ends[0] >= 0) {
            ::close(m_ends[0]);
            m_ends[0] = -1;
        }
    }
    // Every line the pipe holds now.
    std::vector<std::string> Read() {
        std::string text;
        char chunk[8192];
        for (ssize_t n; (n = ::read(m_ends[0], chunk, sizeof chunk)) > 0;) {
            text.append(chunk, static_cast<std::size_t>(n));
        }
        m_partial += text;
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (std::size_t end; (end = m_partial.find('\n', at)) != std::string::npos; at = end + 1) {
            lines.push_back(m_partial.substr(at, end - at));
        }
        m_partial.erase(0, at);
        return lines;
    }

private:
    int m_ends[2] = {-1, -1};
    std::string m_partial;
};

std::string Numbered(int i) {
    return "line " + std::to_string(i);
}

} // namespace

TEST(LineOutput, DropsWhatDoesNotFitCountsItAndTellsTheCountWhereTheLinesAreMissing) {
    Pipe pipe;
    LineOutput output(pipe.Writer(), Note, 1000);
    int written = 0;
    // The pipe's page fills, then the buffer's 1000 bytes, then lines drop.
    for (; written < 2000; ++written) {
        output.Write(Numbered(written));
    }
    EXPECT_LE(output.PendingBytes(), 1000u);
    EXPECT_GT(output.Dropped(), 0u);

    std::vector<std::string> lines = pipe.Read();
    for (int round = 0; round < 100 && (output.HasPending() || output.Dropped() > 0); ++round) {
        output.Flush();
        const auto more = pipe.Read();
        lines.insert(lines.end(), more.begin(), more.end());
    }
    ASSERT_FALSE(output.HasPending());
    EXPECT_EQ(output.Dropped(), 0u) << "the note went out once there was room";
    for (; written < 2010; ++written) {
        output.Write(Numbered(written));
    }
    const auto after = pipe.Read();
    lines.insert(lines.end(), after.begin(), after.end());

    // The lines kept, then the note, then the lines written after the drain.
    std::size_t kept = 0;
    while (kept < lines.size() && lines[kept] == Numbered(static_cast<int>(kept))) {
        ++kept;
    }
    ASSERT_LT(kept, lines.size());
    ASSERT_GT(kept, 4096u / 10) << "the pipe's own page was filled first";
    const std::size_t dropped = 2000 - kept;
    EXPECT_EQ(lines[kept], Note(dropped));
    std::vector<std::string> expectedAfter;
    for (int i = 2000; i < 2010; ++i) {
        expectedAfter.push_back(Numbered(i));
    }
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(kept) + 1,
                                       lines.end()),
              expectedAfter);
}

TEST(LineOutput, ALineThatArrivesWhileTheNoteCannotFitIsCountedWithTheOthers) {
    Pipe pipe;
    LineOutput output(pipe.Writer(), Note, 100);
    int written = 0;
    while (output.Dropped() == 0) {
        output.Write(Numbered(written++));
    }
    // Room for a short line, but not yet for the note ahead of it: the line
    // waits behind the note, counted, so that nothing stands out of order.
    const std::size_t before = output.Dropped();
    output.Write("x");
    EXPECT_EQ(output.Dropped(), before + 1);
}

TEST(LineOutput, AnOutputWhoseReaderIsGoneTakesNothingMore) {
    std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    LineOutput output(pipe.Writer(), Note);
    output.Write("seen");
    EXPECT_EQ(pipe.Read(), std::vector<std::string>{"seen"});
    pipe.CloseReader();
    output.Write("lost");
    EXPECT_TRUE(output.IsBroken());
    EXPECT_FALSE(output.HasPending()) << "nothing piles up for a reader that is gone";
    output.Write("also lost");
    EXPECT_FALSE(output.HasPending());
}

TEST(LineOutput, ATerminalOrPipeIsOpenedAfreshSoItsOtherUsersKeepBlockingWrites) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int own = server::MakeNonBlockingOutput(ends[1]);
    EXPECT_NE(own, ends[1]);
    EXPECT_NE(::fcntl(own, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(ends[1], F_GETFL) & O_NONBLOCK, 0) << "the shared descriptor is untouched";
    ASSERT_EQ(::write(own, "x\n", 2), 2);
    char read[2];
    EXPECT_EQ(::read(ends[0], read, 2), 2) << "the fresh descriptor writes the same pipe";
    ::close(own);
    ::close(ends[0]);
    ::close(ends[1]);

    std::FILE* file = std::tmpfile();
    EXPECT_EQ(server::MakeNonBlockingOutput(fileno(file)), fileno(file))
        << "a file never blocks and is used as it is";
    std::fclose(file);
}

// The line splitter over a pipe that the test writes itself, so that read boundaries are exact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ThrownMessage.h"
#include "core/Exception.h"
#include "tools/LineReader.h"

namespace {

// Owns both ends of the pipe. A test sends bytes in chunks with put() and ends the input with
// closeWrite(), while the LineReader gets the read end.
class Pipe {
  public:
    Pipe() { EXPECT_EQ(0, pipe2(fds, O_CLOEXEC)); }
    ~Pipe() {
        closeWrite();
        close(fds[0]);
    }
    int readEnd() const { return fds[0]; }
    void put(const std::string& bytes) {
        // Nobody reads while this write runs, because the test has a single thread. Input larger
        // than the pipe's capacity would block here for good.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fds[1], bytes.data(), bytes.size()));
    }
    void closeWrite() {
        if (fds[1] >= 0) close(fds[1]);
        // The -1 turns the destructor's second call into a no-op, so a descriptor number that was
        // reused meanwhile is not closed.
        fds[1] = -1;
    }

  private:
    int fds[2] = {-1, -1};
};

// Every line until the end of input.
std::vector<std::string> allLines(LineReader& reader) {
    // Each line is copied into a std::string before the next readLine() call, so the list does not
    // depend on the reader's buffer.
    std::vector<std::string> lines;
    while (char* line = reader.readLine(5)) lines.push_back(line);
    return lines;
}

struct SplitCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
};

class LineReaderSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(LineReaderSplit, YieldsTheLines) {
    Pipe pipe;
    pipe.put(GetParam().input);
    pipe.closeWrite();
    LineReader reader(pipe.readEnd());
    EXPECT_EQ(GetParam().lines, allLines(reader));
    // The end of input is lasting: asking again gives null once more, not a timeout.
    EXPECT_EQ(nullptr, reader.readLine(5));
}

// A backspace after text ends a line, but the text before the new cursor position is kept. For
// "12345\b\b67" the reader yields "12345", steps back two to "123", and adds "67" for "12367".
// Stepping back stops at the line's start. An empty line directly after a line is dropped; the
// next one counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineReaderSplit,
    testing::Values(
        SplitCase{"CrLfIsOneEnd", "a\r\nb\n", {"a", "b"}},
        SplitCase{"EmptyLineAfterLineDropped", "a\n\nb\n", {"a", "b"}},
        SplitCase{"SecondEmptyLineKept", "a\n\n\nb\n", {"a", "", "b"}},
        SplitCase{"BareCarriageReturns", "1%\r2%\r3%\n", {"1%", "2%", "3%"}},
        SplitCase{"BackspaceRedraw", "12345\b\b67\n", {"12345", "12367"}},
        SplitCase{"BackspacesNotBelowStart", "ab\b\b\b\bxyz\n", {"ab", "xyz"}},
        // cdrecord's countdown: 13 backspaces step back over "   9 seconds."
        SplitCase{
            "Countdown",
            "write in    9 seconds.\b\b\b\b\b\b\b\b\b\b\b\b\b   8 seconds.\b\b\b\b\b\b\b\b\b\b\b\b\b"
            "   0 seconds. Operation starts.\n",
            {"write in    9 seconds.", "write in    8 seconds.", "write in    0 seconds. Operation starts."}},
        SplitCase{"MissingFinalNewline", "one\ntwo", {"one", "two"}}, SplitCase{"EmptyInput", "", {}},
        SplitCase{"HighBytesKept", "caf\xe9\n", {"caf\xe9"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// A line without an end is handed out once kSize bytes have gathered, and the bytes after it start
// a fresh line.
TEST(LineReader, FullBufferIsOneLineAndTheRestStartsTheNext) {
    Pipe pipe;
    std::string big(LineReader::kSize, 'x');
    pipe.put(big + "tail\n");
    pipe.closeWrite();
    LineReader reader(pipe.readEnd());
    std::vector<std::string> lines = allLines(reader);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(big, lines[0]);
    EXPECT_EQ("tail", lines[1]);
}

// After "abc\b" the reader keeps "ab". Those two characters plus kSize - 2 of the y's fill the
// buffer and form the first line; the two y's left over form the second at the end of input.
TEST(LineReader, RedrawnPrefixPlusFullBufferLosesNothing) {
    Pipe pipe;
    std::string big(LineReader::kSize, 'y');
    pipe.put("abc\b");
    LineReader reader(pipe.readEnd());
    EXPECT_STREQ("abc", reader.readLine(5));
    pipe.put(big);
    pipe.closeWrite();
    std::vector<std::string> lines = allLines(reader);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(static_cast<size_t>(LineReader::kSize), lines[0].size());
    EXPECT_EQ("ab" + big.substr(0, LineReader::kSize - 2), lines[0]);
    EXPECT_EQ(big.substr(LineReader::kSize - 2), lines[1]);
}

// The line must come out at the CR without waiting for a possible LF. The reader thus has to
// remember the CR and swallow an LF that arrives first in the next read.
TEST(LineReader, CrLfSplitAcrossReadsIsStillOneEnd) {
    Pipe pipe;
    LineReader reader(pipe.readEnd());
    pipe.put("a\r");
    EXPECT_STREQ("a", reader.readLine(5));
    pipe.put("\nb\n");
    EXPECT_STREQ("b", reader.readLine(5));
    pipe.put("\r");
    EXPECT_STREQ("", reader.readLine(5));  // a CR after a finished line is a line end of its own
}

TEST(LineReader, TimeoutThrowsAndReadingGoesOnAfterwards) {
    Pipe pipe;
    LineReader reader(pipe.readEnd());
    pipe.put("partial");
    EXPECT_FALSE(reader.hasLine());
    // The timeout must not discard the bytes already read: "partial" is completed by the later
    // write.
    EXPECT_EQ("timeout", zaftest::thrownMessage([&] { reader.readLine(1); }));
    pipe.put(" line\n");
    EXPECT_STREQ("partial line", reader.readLine(1));
}

TEST(LineReader, HasLineOnlyForCompleteLines) {
    Pipe pipe;
    LineReader reader(pipe.readEnd());
    pipe.put("x\ny");
    EXPECT_FALSE(reader.hasLine());  // nothing read yet
    EXPECT_STREQ("x", reader.readLine(5));
    // The "y" has no line end yet, so it does not count, although the pipe's write end is still
    // open.
    EXPECT_FALSE(reader.hasLine());
    pipe.put("\n");
    EXPECT_STREQ("y", reader.readLine(5));
}

}  // namespace

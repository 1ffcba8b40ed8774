// InputStream, BufferInputStream, PrintWriter and the file operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestLog.h"
#include "TempDir.h"
#include "ThrownMessage.h"
#include "core/Exception.h"
#include "core/FileOps.h"
#include "core/InputStream.h"
#include "core/PrintWriter.h"
#include "core/String.h"

namespace {

// Drives the stream, writer and file functions against real descriptors: pipes, in-memory FILEs
// and a temporary directory. Pipe owns both ends and lets a test close them in a chosen order,
// which decides when a reader sees the end and when a writer fails. Input tests fill the pipe and
// close its write end before the InputStream reads; output tests close the PrintWriter's duplicate
// as well as the original before readAll can finish. Log lines are checked through the capturing
// sink, which is unregistered afterwards.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    // The -1 left behind makes a second close do nothing, so the destructor cannot close a
    // descriptor number that has since been reused.
    void closeRead() {
        if (fds[0] >= 0) close(fds[0]);
        fds[0] = -1;
    }
    void closeWrite() {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
    // Writes in one go with nobody reading yet, so the bytes must fit into the pipe's own buffer
    // or the call blocks.
    void put(const std::string& bytes) {
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

// Returns at end of file, which a pipe reports once its last write descriptor is closed,
// duplicates included.
std::string readAll(int fd) {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, n);
    return all;
}

using zaftest::thrownMessage;

TEST(CoreInputStream, LinesFromAPeerThatCloses) {
    // Buffer sizes below, at and above the line lengths, so lines cross refills.
    for (int bufferSize : {1, 3, 4, 16384}) {
        Pipe p;
        p.put("first\r\nM\xE9ry\n\nabc");
        p.closeWrite();
        InputStream in(p.readEnd(), bufferSize);
        char line[64];
        std::vector<std::string> got;
        while (in.readLine(line, sizeof line)) got.push_back(line);
        // The newline is stripped and the carriage return kept, and the unterminated "abc" still
        // counts as a line.
        std::vector<std::string> expect = {"first\r", "M\xE9ry", "", "abc"};
        EXPECT_EQ(got, expect) << "buffer " << bufferSize;
        EXPECT_EQ(in.readLine(line, sizeof line), nullptr);
        EXPECT_EQ(in.readByte(), -1);
    }
}

TEST(CoreInputStream, LongLinesSplitAndRawBytesFollowALine) {
    Pipe p;
    // The explicit length keeps the bytes from the leading NUL onwards; without it the string
    // would be empty.
    std::string raw = std::string("\0\xFF\n\x80", 4);
    p.put("abcdefgh\nputFile 4\n" + raw + "tail");
    p.closeWrite();
    InputStream in(p.readEnd(), 8);
    char line[5];
    EXPECT_STREQ(in.readLine(line, sizeof line), "abcd");  // size - 1 bytes
    EXPECT_STREQ(in.readLine(line, sizeof line), "efgh");
    EXPECT_STREQ(in.readLine(line, sizeof line), "");  // the rest of that line: its newline
    char command[32];
    EXPECT_STREQ(in.readLine(command, sizeof command), "putFile 4");
    std::string data;
    char chunk[3];
    while (data.size() < 4) {
        // Capped at what is still missing, at most 3 bytes and then at most 1, so the loop cannot
        // swallow the start of "tail".
        int n = in.read(chunk, std::min<int>(sizeof chunk, 4 - data.size()));
        // A return of 0 would otherwise keep the loop running forever.
        ASSERT_GT(n, 0);
        data.append(chunk, n);
    }
    EXPECT_EQ(data, raw);
    EXPECT_EQ(in.readByte(), 't');
    // The "ail" left after the single 't' fills the chunk exactly; the next call reports the end
    // as 0.
    EXPECT_EQ(in.read(chunk, sizeof chunk), 3);
    EXPECT_EQ(in.read(chunk, sizeof chunk), 0);
}

// A stream whose source throws, as the TLS stream does when the peer goes away.
class ThrowingStream : public InputStream {
  public:
    // The descriptor can be invalid because refill is overridden and reads nothing from it.
    explicit ThrowingStream(const char* message) : InputStream(-1, 16), message(message) {}
    int refill() override { throw new Exception("%s", message); }

  private:
    const char* message;
};

TEST(CoreInputStream, SslConnectionFailureIsEndOfStreamOthersPropagate) {
    // The text of the exception decides: this one becomes the normal end value of each call, -1,
    // nullptr or 0, while another message reaches the caller.
    ThrowingStream closed("SSL connection error 6");
    char line[16];
    EXPECT_EQ(closed.readByte(), -1);
    EXPECT_EQ(closed.readLine(line, sizeof line), nullptr);
    EXPECT_EQ(closed.read(line, sizeof line), 0);

    ThrowingStream broken("disk on fire");
    EXPECT_EQ(thrownMessage([&] { broken.readByte(); }), "disk on fire");
    EXPECT_EQ(thrownMessage([&] { broken.readLine(line, sizeof line); }), "disk on fire");
}

TEST(CoreInputStream, BufferStreamServesItsBytesAgainAfterTheEnd) {
    BufferInputStream in("ab\n", 3);
    char line[8];
    EXPECT_STREQ(in.readLine(line, sizeof line), "ab");
    EXPECT_EQ(in.available(), 0);
    EXPECT_STREQ(in.readLine(line, sizeof line), "ab");

    // With no bytes to start over with, the stream must report the end instead of refilling for
    // ever.
    BufferInputStream empty("", 0);
    EXPECT_EQ(empty.readLine(line, sizeof line), nullptr);
}

TEST(CorePrintWriter, WritesAllFormsToItsOwnDuplicate) {
    Pipe p;
    {
        PrintWriter w(p.writeEnd());
        EXPECT_NE(w.getFd(), p.writeEnd());
        w.print("HTTP/1.0 200 OK\r\n");
        w.print(String::tmp + "Content-Length: " + 3 + "\r\n");  // the temporary is freed
        // Built from a C string, so the text stops at the NUL and the output gets just "x".
        const String kept("x\0y");
        w.print(kept);
        StringBuffer b("sb");
        w.print(b);
        w.print(static_cast<const char*>(nullptr));
        // Offset 7, then length 2: "78" is written.
        w.write("0123456789", 7, 2);

        // Copying takes the descriptor over and leaves -1 in the source, so the two writers do not
        // both close it.
        PrintWriter moved(w);
        EXPECT_EQ(w.getFd(), -1);
        moved.print("|");
        w.close();  // already closed: nothing happens
        moved.close();
        moved.close();
    }
    p.closeWrite();
    EXPECT_EQ(readAll(p.readEnd()), "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nxsb<null>78|");
}

TEST(CorePrintWriter, LargeWritesArriveWhole) {
    Pipe p;
    // One MiB is far more than a pipe holds by default, so the writer has to cope with a full pipe
    // while the thread drains it.
    std::string big(1 << 20, '\0');
    // Multiplying by 7 steps through all 256 byte values before repeating, NUL included.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
    std::string got;
    std::thread reader([&] { got = readAll(p.readEnd()); });
    {
        PrintWriter w(p.writeEnd());
        w.write(big.data(), 0, static_cast<int>(big.size()));
    }
    // Must come after the writer's scope and before the join: the reader thread ends when both
    // write descriptors are closed.
    p.closeWrite();
    reader.join();
    EXPECT_EQ(got, big);
}

TEST(CorePrintWriter, Failures) {
    EXPECT_EQ(thrownMessage([] { PrintWriter w(-1); }),
              std::string("PrintWriter::PrintWriter: dup 9 ") + strerror(EBADF));

    // Nobody reads: the wait runs out.
    Pipe full;
    // Lets the filling loop below stop with an error once the pipe is full; a blocking write would
    // hang there.
    fcntl(full.writeEnd(), F_SETFL, O_NONBLOCK);
    std::string block(65536, 'x');
    while (write(full.writeEnd(), block.data(), block.size()) > 0) {
    }
    PrintWriter stuck(full.writeEnd());
    stuck.setTimeoutMillis(50);
    EXPECT_EQ(thrownMessage([&] { stuck.print("more"); }), "timeout");

    // The reader is gone: the write error is logged under the topic and ends the call.
    signal(SIGPIPE, SIG_IGN);
    coretest::startCapture();
    Pipe gone;
    gone.closeRead();
    PrintWriter w(gone.writeEnd());
    // Returns normally although the write failed; the failure shows only in the log.
    w.print("lost");
    auto lines = coretest::captured();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].topic, "PrintWriter::write");
    EXPECT_EQ(lines[0].text, std::string("write: errno = 32 <") + strerror(EPIPE) + ">");
    registerCoreLogSink(nullptr);
}

TEST(CoreFileOps, ParentDirectoriesButNotTheLastComponent) {
    zaftest::TempDir sandbox;
    const std::string& box = sandbox.path();
    makeParentDirectories((box + "/x/y/z").c_str());
    EXPECT_TRUE(std::filesystem::is_directory(box + "/x"));
    EXPECT_TRUE(std::filesystem::is_directory(box + "/x/y"));
    EXPECT_FALSE(std::filesystem::exists(box + "/x/y/z"));
    struct stat st;
    ASSERT_EQ(stat((box + "/x").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    makeParentDirectories((box + "/x/y/z").c_str());  // existing ones are fine

    // The working directory belongs to the whole process, so it is saved here and restored before
    // the sandbox goes away.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(box.c_str()), 0);
    makeParentDirectories("a/b/c");
    EXPECT_TRUE(std::filesystem::is_directory("a"));
    EXPECT_TRUE(std::filesystem::is_directory("a/b"));
    EXPECT_FALSE(std::filesystem::exists("a/b/c"));
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
}

TEST(CoreFileOps, ReadInt32LeastSignificantFirst) {
    struct Case {
        std::string bytes;
        int value;
    };
    // Lengths are given because the bytes include NULs. In the last case 0x24 is 36, and the fifth
    // byte must not affect the result.
    const Case cases[] = {{std::string("\x01\x02\x03\x04", 4), 0x04030201},
                          {std::string("\xFF\xFF\xFF\xFF", 4), -1},
                          {std::string("\x24\x00\x00\x00\x99", 5), 36}};
    for (const Case& c : cases) {
        FILE* f = fmemopen(const_cast<char*>(c.bytes.data()), c.bytes.size(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(readInt32(f), c.value);
        fclose(f);
    }
    std::string shortInput("\x01\x02\x03", 3);
    FILE* f = fmemopen(const_cast<char*>(shortInput.data()), shortInput.size(), "r");
    EXPECT_EQ(thrownMessage([&] { readInt32(f); }), "Unexpected end of input stream");
    fclose(f);
}

}  // namespace

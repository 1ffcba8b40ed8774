// Commands sent ahead of their replies: against a fake server on loopback that answers nothing until
// many commands have arrived, so that a client waiting for each reply would stall.
#include "Pipeline.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "Connection.h"
#include "Display.h"
#include "Interrupt.h"
#include "TempDir.h"
#include "UploadPlan.h"
#include "Uploader.h"

using namespace zaf;

namespace {

// One connection: greets, answers the set-up commands at once, then holds the replies of the upload
// commands until `hold` of them have arrived (or 5 seconds passed). Commands whose line contains
// "refuse" get "ERR refused"; putFile data is read and checked.
class FakeServer {
  public:
    // The port is left at 0, so the system picks a free one and getsockname() reads it back.
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns, even if accept() has not been reached yet.
    explicit FakeServer(int hold) : hold_(hold) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 1);
        socklen_t length = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeServer() {
        // The thread ends after "quit" or when the client closes the connection, so a test has to
        // connect and close before the server goes out of scope; otherwise this join waits on.
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    int arrivedBeforeFirstReply() const { return arrivedBeforeFirstReply_; }
    long long dataBytes() const { return dataBytes_; }

  private:
    // Takes one line out of buffer_ and leaves what follows it there, for the next call or for
    // skip(). It waits without a time limit and returns false once the connection has ended.
    bool readLine(std::string& line) {
        line.clear();
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            if (!fill(-1)) return false;
        }
    }
    // Appends what a single read delivers. It returns false on a timeout, at the end of the
    // connection and on an error alike; a timeout of 0 only asks whether something is there now.
    bool fill(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char b[65536];
        ssize_t n = read(fd_, b, sizeof b);
        if (n <= 0) return false;
        buffer_.append(b, static_cast<size_t>(n));
        return true;
    }
    // File data often arrives in the same read as its command line, so the buffer is used up first
    // and only the missing part is waited for. dataBytes_ grows by what really came, so an upload
    // cut short shows as a smaller sum.
    void skip(long long n) {
        while (static_cast<long long>(buffer_.size()) < n && fill(5000)) {
        }
        long long take = std::min<long long>(n, static_cast<long long>(buffer_.size()));
        dataBytes_ += take;
        buffer_.erase(0, static_cast<size_t>(take));
    }
    void say(const std::string& text) { (void)!write(fd_, text.data(), text.size()); }

    void serve() {
        fd_ = accept(listener_, nullptr, nullptr);
        std::string line;
        readLine(line);  // ZAFP
        say("INFO Fake 1.0\nHINT maxCopies 3\nOK connected\n");
        std::vector<std::string> held;
        bool holding = true;
        while (readLine(line)) {
            std::string reply = line.find("refuse") != std::string::npos ? "ERR refused\n" : "OK done\n";
            if (line.rfind("putFile ", 0) == 0) {
                long long size = 0;
                // For "putFile f0 100 644 0" the name is passed over and size becomes 100.
                std::sscanf(line.c_str(), "putFile %*s %lld", &size);
                // The data is consumed for refused commands as well; left in the buffer, it would
                // be read as command lines.
                skip(size);
            }
            if (line == "quit") {
                say("OK \n");
                break;
            }
            // Only upload commands are held back. The others get their reply at once, and after
            // the first release so do the uploads.
            bool upload = line.rfind("put", 0) == 0 || line.rfind("mkdir", 0) == 0;
            if (!upload || !holding) {
                say(reply);
                continue;
            }
            held.push_back(reply);
            // Everything the client sent without waiting is already here or on its way.
            bool more = !buffer_.empty() || fill(held.size() < static_cast<size_t>(hold_) ? 5000 : 0);
            // Normally the command that makes the count reach hold_ releases the replies. A client
            // that waits for a reply sends nothing more, so the 5 seconds run out and the smaller
            // count is recorded, which the tests then see.
            if (static_cast<int>(held.size()) >= hold_ || !more) {
                arrivedBeforeFirstReply_ = static_cast<int>(held.size());
                // The replies go out in the order of their commands; they carry no label, so the
                // order is the only link between the two.
                for (const std::string& r : held) say(r);
                held.clear();
                holding = false;
            }
        }
        close(fd_);
    }

    int hold_;
    int listener_ = -1;
    int fd_ = -1;
    int port_ = 0;
    // Used by the server thread alone, so it needs no lock, unlike the two counters below, which
    // the test's thread reads.
    std::string buffer_;
    std::thread thread_;
    std::atomic<int> arrivedBeforeFirstReply_{0};
    std::atomic<long long> dataBytes_{0};
};

ConnectionOptions fakeOptions(int port) {
    ConnectionOptions o;
    o.address.host = "127.0.0.1";
    o.address.port = port;
    return o;
}

TEST(ZafPipeline, ManyCommandsAreInFlightAndEveryReplyFindsItsCommand) {
    FakeServer server(40);
    Display display(DisplayMode::Json, true);
    Connection connection(fakeOptions(server.port()), display);
    connection.open();
    Pipeline pipeline(connection);
    std::vector<std::string> labels;
    pipeline.onReply = [&](const std::string& label, const std::string&) { labels.push_back(label); };
    for (int i = 0; i < 50; ++i) {
        // The sizes run from 100 to 149, so the data of one file cannot pass for that of its
        // neighbour without upsetting the stream.
        std::string data(100 + i, 'x');
        ASSERT_TRUE(
            pipeline.begin("putFile f" + std::to_string(i) + " " + std::to_string(data.size()) + " 644 0",
                           "f" + std::to_string(i), static_cast<long long>(data.size())));
        // Exactly as many bytes as begin() announced have to follow it, before the next command.
        pipeline.data(data.data(), data.size());
    }
    // Collects the replies still due. The labels are complete only after this, and it has to come
    // before the connection is closed.
    pipeline.drain();
    connection.close();
    // Forty commands came in without a single reply, so the pipeline's default window must be at
    // least that large.
    EXPECT_EQ(server.arrivedBeforeFirstReply(), 40);
    ASSERT_EQ(labels.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(labels[i], "f" + std::to_string(i));
    EXPECT_FALSE(pipeline.failed());
}

TEST(ZafPipeline, TheFirstRefusalStopsTheSendingAndNamesItsCommand) {
    FakeServer server(5);
    Display display(DisplayMode::Json, true);
    Connection connection(fakeOptions(server.port()), display);
    connection.open();
    // A window of 8 is larger than the 5 commands the server holds; with a smaller one the client
    // would stall until the server's timeout.
    Pipeline pipeline(connection, 8);
    int sent = 0;
    for (int i = 0; i < 100; ++i) {
        std::string word = i == 3 ? "refuse" + std::to_string(i) : "f" + std::to_string(i);
        // Once a refusal has been seen, begin() returns false and sends nothing, so the data must
        // not be sent either.
        if (!pipeline.begin("putFile " + word + " 10 644 0", word, 10)) break;
        pipeline.data("0123456789", 10);
        ++sent;
    }
    pipeline.drain();
    connection.close();
    ASSERT_TRUE(pipeline.failed());
    EXPECT_EQ(pipeline.failure().label, "refuse3");
    EXPECT_EQ(pipeline.failure().text, "refused");
    // Within the window: no more than 8 commands ahead of the refusal went out.
    EXPECT_LE(sent, 3 + 8 + 1);
    // Replies to commands sent after the refused one are collected too, although the first failure
    // is the one kept.
    EXPECT_EQ(pipeline.outstanding(), 0u);
    // Commands already on their way when the refusal came still deliver their 10 bytes each.
    EXPECT_EQ(server.dataBytes(), 10LL * sent);
}

TEST(ZafPipeline, TheUploaderSendsAPlanAndCountsItsBytes) {
    zaftest::TempDir t;
    for (int i = 0; i < 30; ++i)
        zaftest::writeFile(t / ("f" + std::to_string(i)), std::string(1000 + i, 'd'));
    // The directory gives its 30 files with 1000 to 1029 bytes, 30435 in all. The server holds 30
    // replies, so the whole plan must be sent before the first one arrives.
    Plan plan = buildPlan({t.path()}, {}, {});
    FakeServer server(30);
    Display display(DisplayMode::Json, true);
    Connection connection(fakeOptions(server.port()), display);
    connection.open();
    UploadResult result = Uploader(connection, plan).run();
    connection.close();
    EXPECT_EQ(result.files, 30);
    EXPECT_EQ(result.bytes, plan.bytes);
    EXPECT_EQ(server.dataBytes(), plan.bytes);
    EXPECT_EQ(server.arrivedBeforeFirstReply(), 30);
}

}  // namespace

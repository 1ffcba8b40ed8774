// "ZAFPS": the command protocol over TLS, with the client library and with a stock TLS client, and
// what a client that gets the switch wrong does to the daemon (nothing).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;

namespace {

// Gives each test a running daemon with a certificate of its own, which is why the switch is
// answered with "SSL: JRE" here and with "SSL: internal" in the test without one.
class TLSSwitch : public testing::Test {
  protected:
    void SetUp() override {
        sandbox.writeFile("config/ssl.pem", zaftest::readFile(zaftest::fixture("protocol/ssl.pem")));
        sandbox.start();
    }
    DaemonSandbox sandbox;
};

TEST_F(TLSSwitch, ClientLibrarySpeaksTheProtocolOverTLS) {
    ZAFClient client = sandbox.connect(ZAFClient::Mode::TLS);
    EXPECT_EQ(client.sslAnswer(), "SSL: JRE");
    EXPECT_TRUE(client.usesTLS());
    EXPECT_EQ(client.greeting().lines.front(), "INFO ZAFserver Pro 2.7.0");
    EXPECT_EQ(client.greeting().last(), "OK connected");
    EXPECT_EQ(client.command("NOOP").last(), "OK ");
    // The string holds a tab between "noop" and "here". The error must still arrive over TLS, and
    // after it the daemon closes the connection, so the next read finds no line.
    EXPECT_EQ(client.commandLine("noop\there").last(), "ERR command contains control-characters");
    std::string line;
    EXPECT_FALSE(client.readLine(line));
    EXPECT_TRUE(sandbox.waitForLog("JRE SSL_accept OK"));
}

TEST_F(TLSSwitch, ClientLeavingWithoutQuitEndsItsThread) {
    {
        ZAFClient client = sandbox.connect(ZAFClient::Mode::TLS);
        // The line has no newline, so the daemon is still waiting for the rest of it when the
        // block ends and the client goes away.
        client.sendRaw("noo");
    }
    EXPECT_TRUE(sandbox.waitForLog("fgets(..., inStream) == NULL"));
    EXPECT_TRUE(sandbox.waitForLog("threads terminated"));
    EXPECT_EQ(sandbox.connect(ZAFClient::Mode::TLS).command("noop").last(), "OK ");
}

// Four clients switch to TLS at about the same time, with no earlier TLS connection made by the
// test. Each thread only counts its success, and the total is checked once all are joined.
TEST_F(TLSSwitch, SimultaneousFirstClientsShareTheContext) {
    std::vector<std::thread> clients;
    std::atomic<int> greeted{0};
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            ZAFClient client;
            client.connect("127.0.0.1", sandbox.port(), ZAFClient::Mode::TLS);
            if (client.greeting().ok() && client.command("noop").ok()) ++greeted;
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(greeted.load(), 4);
}

TEST_F(TLSSwitch, PlainTextAfterTheSwitchFailsOnlyThatConnection) {
    ZAFClient bad;
    bad.connectRaw("127.0.0.1", sandbox.port());
    bad.sendLine("ZAFPS");
    std::string line;
    // Waiting for the answer makes sure the switch has happened, so the plain "noop" below lands
    // in the TLS handshake instead of being read as a command.
    ASSERT_TRUE(bad.readLine(line));
    EXPECT_EQ(line, "SSL: JRE");
    bad.sendLine("noop");
    EXPECT_EQ(bad.readAll().find("OK"), std::string::npos);
    EXPECT_TRUE(sandbox.waitForLog("SSL_accept failed ("));
    // Others are served as before, encrypted or not.
    EXPECT_EQ(sandbox.connect(ZAFClient::Mode::Plain).command("noop").last(), "OK ");
    EXPECT_EQ(sandbox.connect(ZAFClient::Mode::TLS).command("noop").last(), "OK ");
}

// Runs openssl s_client against a relay that performs the "ZAFPS" switch on its behalf: s_client
// knows no such switch, so the relay sends it, swallows the "SSL: ..." answer and then only copies
// bytes both ways. Returns what s_client printed.
std::string runStockClient(int daemonPort, const std::string& input, std::string& sslAnswer) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 from the zero initialisation, so the kernel picks a free one;
    // getsockname below reads it back.
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int relayPort = ntohs(address.sin_port);

    // The thread works on this function's locals and on sslAnswer by reference, so it must be
    // joined before the function returns, and sslAnswer may be read only after that.
    std::thread relay([&] {
        int front = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ZAFClient back;
        back.connectRaw("127.0.0.1", daemonPort);
        back.sendLine("ZAFPS");
        back.readLine(sslAnswer);
        pollfd fds[2] = {{front, POLLIN, 0}, {back.descriptor(), POLLIN, 0}};
        char buffer[16384];
        // Ends after 20 seconds without traffic, or as soon as either side closes, fails or takes
        // less than was read. Bytes from fds[i] go to the other entry, fds[1 - i].
        while (poll(fds, 2, 20000) > 0) {
            bool open = true;
            for (int i = 0; i < 2 && open; ++i) {
                if (fds[i].revents == 0) continue;
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                open = n > 0 && write(fds[1 - i].fd, buffer, static_cast<size_t>(n)) == n;
            }
            if (!open) break;
        }
        close(front);
    });

    // Close-on-exec keeps the original pipe ends out of the client program, while the copies dup2
    // makes on 0 and 1 lack the flag and survive the exec.
    int toClient[2], fromClient[2];
    EXPECT_EQ(pipe2(toClient, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(fromClient, O_CLOEXEC), 0);
    std::string target = "127.0.0.1:" + std::to_string(relayPort);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toClient[0], 0);
        dup2(fromClient[1], 1);
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 2);
        execlp("openssl", "openssl", "s_client", "-connect", target.c_str(), "-quiet",
               static_cast<char*>(nullptr));
        // Reached only if the exec fails; _exit leaves without running the test process's exit
        // handlers in the child.
        _exit(127);
    }
    close(toClient[0]);
    // While the parent held this writing end, the read loop below would never see end of file
    // after the client exits.
    close(fromClient[1]);
    EXPECT_EQ(write(toClient[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    std::string output;
    pollfd out{fromClient[0], POLLIN, 0};
    char buffer[4096];
    // Collects output until the client closes its end or stays silent for 20 seconds. The client's
    // input stays open meanwhile, so it does not see an early end of input.
    while (poll(&out, 1, 20000) > 0) {
        ssize_t n = read(fromClient[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    close(toClient[1]);
    close(fromClient[0]);
    // Stops a client that is still running after a timeout. If it has already exited, the signal
    // does nothing, because its pid stays reserved until waitpid collects it.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    relay.join();
    close(listener);
    return output;
}

TEST_F(TLSSwitch, StockTLSClientIsServed) {
    std::string sslAnswer;
    std::string output = runStockClient(sandbox.port(), "noop\nquit\n", sslAnswer);
    EXPECT_EQ(sslAnswer, "SSL: JRE");
    EXPECT_NE(output.find("INFO ZAFserver Pro 2.7.0\n"), std::string::npos) << output;
    // One answer each for the greeting, "noop" and "quit", in that order and with nothing between
    // them.
    EXPECT_NE(output.find("OK connected\nOK \nOK \n"), std::string::npos) << output;
}

// Without a certificate of its own the daemon uses the installation's pair; with SSL off it answers the
// switch and goes on in the clear. Either way plain clients are served as before.
TEST(TLSSwitchWithoutOwnCertificate, AnswerFollowsTheSSLSetting) {
    const struct {
        const char* config;  // nullptr: the sandbox's default
        const char* answer;
        bool encrypted;
    } cases[] = {
        {nullptr, "SSL: internal", true},
        {"SSL=off", "SSL: not available", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Each case needs a fresh daemon, since the setting is added before start.
        DaemonSandbox sandbox;
        if (c.config != nullptr) sandbox.addConfig(c.config);
        sandbox.start();
        ZAFClient client = sandbox.connect(ZAFClient::Mode::TLS);
        EXPECT_EQ(client.sslAnswer(), c.answer);
        // With SSL off the client asked for TLS but must carry on unencrypted, and the greeting
        // and "noop" below have to work all the same.
        EXPECT_EQ(client.usesTLS(), c.encrypted);
        EXPECT_EQ(client.greeting().last(), "OK connected");
        EXPECT_EQ(client.command("noop").last(), "OK ");
        client.close();
        EXPECT_EQ(sandbox.connect(ZAFClient::Mode::Plain).command("noop").last(), "OK ");
    }
}

}  // namespace

// The TLS layer: the shared context, the handshake over loopback, line reading and writing
// through SSLSocket, the end of a session, a plain-text peer, and concurrent reading and
// writing. The certificate is made once per test program by scripts/make-cert.sh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildRun.h"
#include "NetTestPeer.h"
#include "TempDir.h"
#include "net/SSLContext.h"
#include "net/SSLInputStream.h"
#include "net/SSLSocket.h"
#include "net/ServerSocket.h"
#include "paths.h"

namespace {

using zaftest::readFile;

// The exit status of a program run with arguments (no shell); -1 when it did not exit.
int run(const std::vector<std::string>& argv) {
    return zaftest::runChild(argv).exitCode;
}

// A TLS client that trusts only the test certificate.
class TlsClient {
  public:
    explicit TlsClient(const std::string& trusted) : ctx(SSL_CTX_new(TLS_client_method())) {
        SSL_CTX_load_verify_locations(ctx, trusted.c_str(), nullptr);
        // With peer verification on, SSL_connect fails unless the server's certificate is backed
        // by the loaded file, so a successful connect also shows that the server presented the
        // test certificate.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    ~TlsClient() {
        // The session goes before the descriptor it reads from. SSL_set_fd does not hand over
        // ownership, so the descriptor needs a close of its own.
        if (ssl) SSL_free(ssl);
        SSL_CTX_free(ctx);
        if (fd >= 0) ::close(fd);
    }
    // Has to succeed before any other call, since they use the session and descriptor made here.
    // The result covers both the TCP connection and the handshake.
    bool connect(int port) {
        fd = nettest::connectLoopback(port);
        if (fd < 0) return false;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        bool ok = SSL_connect(ssl) == 1;
        // OpenSSL keeps errors in a queue per thread, and leftovers would confuse the diagnosis of
        // a later call on the same thread.
        ERR_clear_error();
        return ok;
    }
    bool writeAll(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Blocks until count bytes have arrived and returns fewer if the session ends or fails first,
    // so a caller notices a short stream by comparing the result. It never asks for more than is
    // still missing.
    std::string readExactly(size_t count) {
        std::string all;
        char buffer[16384];
        while (all.size() < count) {
            int n = SSL_read(ssl, buffer, static_cast<int>(std::min(sizeof buffer, count - all.size())));
            if (n <= 0) break;
            all.append(buffer, static_cast<size_t>(n));
        }
        return all;
    }
    // Sends the close notify without waiting for the server's own.
    void closeNotify() { SSL_shutdown(ssl); }
    // Ends the connection with no close notify, as a vanished client would. The descriptor stays
    // open until hangUp or the destructor closes it.
    void dropConnection() { ::shutdown(fd, SHUT_RDWR); }
    // Lets the server's close finish at once instead of waiting for the peer's silence.
    void hangUp() {
        SSL_free(ssl);
        ssl = nullptr;
        ::close(fd);
        // Together with the null session this keeps the destructor from releasing either one a
        // second time.
        fd = -1;
    }

    SSL_CTX* ctx;
    SSL* ssl = nullptr;
    int fd = -1;
};

// The certificate and the context are made once and shared by the tests, because generating a key
// is slow. A test that needs an unused context makes its own.
class NetSSL : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The directory holds the certificate, so it has to last until the suite is torn down.
        scratch = new zaftest::TempDir();
        dir = scratch->path();
        certificate = dir + "/ssl.pem";
        ASSERT_EQ(run({"/bin/bash", script(), certificate}), 0);
        context = new SSLContext();
    }
    static void TearDownTestSuite() {
        delete context;
        delete scratch;
    }
    static std::string script() { return zaftest::fixture("../../scripts/make-cert.sh"); }

    static zaftest::TempDir* scratch;
    static std::string dir;
    static std::string certificate;
    static SSLContext* context;
};

zaftest::TempDir* NetSSL::scratch;
std::string NetSSL::dir;
std::string NetSSL::certificate;
SSLContext* NetSSL::context;

TEST_F(NetSSL, MakeCertWritesAPrivatePairOnceAndKeepsIt) {
    struct stat info;
    ASSERT_EQ(stat(certificate.c_str(), &info), 0);
    // The mask removes the file type bits. The file contains the private key, so only its owner
    // may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string first = readFile(certificate);
    EXPECT_NE(first.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_NE(first.find("PRIVATE KEY-----"), std::string::npos);
    ASSERT_EQ(run({"/bin/bash", script(), certificate}), 0);
    // A new key pair would change the contents, so equality shows that the second run kept the
    // existing file.
    EXPECT_EQ(readFile(certificate), first);
    EXPECT_NE(run({"/bin/bash", script()}), 0);
}

TEST_F(NetSSL, LinesTravelBothWaysAndEitherEndingIsEndOfInput) {
    for (bool orderly : {true, false}) {
        SCOPED_TRACE(orderly ? "close notify" : "connection dropped");
        // Port 0 lets the system pick a free port, which localPort then reports.
        ServerSocket listener(0);
        TlsClient client(certificate);
        // The client needs its own thread: the SSLSocket constructor performs the handshake and
        // blocks until the other side takes part.
        std::thread peer([&] {
            ASSERT_TRUE(client.connect(listener.localPort()));
            // Both lines go out in one write, so whatever the server reads beyond the first line
            // must still be there for its second readLine.
            ASSERT_TRUE(client.writeAll("login anonymous\nquit\n"));
            // 13 bytes for the greeting and 3 for the second reply. Reading both before ending the
            // session keeps the end from overtaking the server's writes.
            EXPECT_EQ(client.readExactly(16), "OK connected\nOK\n");
            if (orderly)
                client.closeNotify();
            else
                client.dropConnection();
            client.hangUp();
        });
        std::unique_ptr<Socket> plain(listener.accept());
        {
            SSLSocket tls(*plain, certificate.c_str(), *context);
            ASSERT_NE(tls.getReader(), nullptr);  // the web server's, over the same stream
            EXPECT_STREQ(tls.getPeerName().cStr(), "127.0.0.1");
            InputStream* in = tls.getInputStream();
            char line[128];
            ASSERT_NE(in->readLine(line, sizeof line), nullptr);
            EXPECT_STREQ(line, "login anonymous");
            EXPECT_EQ(tls.write("OK connected\n", 13), 13);
            ASSERT_NE(in->readLine(line, sizeof line), nullptr);
            EXPECT_STREQ(line, "quit");
            EXPECT_EQ(tls.write("OK\n", 3), 3);
            // A null result is the end of input in both rounds, with a close notify and without.
            EXPECT_EQ(in->readLine(line, sizeof line), nullptr);
        }
        peer.join();
        // The descriptor is still the plain socket's.
        EXPECT_NE(fcntl(plain->getDescriptor(), F_GETFD), -1);
    }
}

TEST_F(NetSSL, PlainTextPeerFailsTheHandshakeAndTheListenerGoesOn) {
    ServerSocket listener(0);
    int plainClient = nettest::connectLoopback(listener.localPort());
    // Connecting and sending work before accept is called, because the system queues the
    // connection, so this part needs no second thread.
    ASSERT_TRUE(nettest::sendAll(plainClient, "GET / HTTP/1.0\r\n\r\n"));
    {
        std::unique_ptr<Socket> plain(listener.accept());
        std::string message =
            nettest::thrownMessage([&] { SSLSocket tls(*plain, certificate.c_str(), *context); });
        // Only the start is compared; the detail in the brackets comes from the TLS library.
        EXPECT_EQ(message.rfind("SSL_accept failed (", 0), 0u) << message;
        // A constructor that throws must leave the descriptor open, as it still belongs to the
        // plain socket.
        EXPECT_NE(fcntl(plain->getDescriptor(), F_GETFD), -1);
        ::shutdown(plainClient, SHUT_WR);
    }
    ::close(plainClient);

    // A second client on the same listener and the same shared context shows that the failed
    // handshake spoiled neither.
    TlsClient client(certificate);
    std::thread peer([&] {
        ASSERT_TRUE(client.connect(listener.localPort()));
        EXPECT_EQ(client.readExactly(3), "OK\n");
        client.closeNotify();
        client.hangUp();
    });
    std::unique_ptr<Socket> plain(listener.accept());
    SSLSocket tls(*plain, certificate.c_str(), *context);
    EXPECT_EQ(tls.write("OK\n", 3), 3);
    peer.join();
}

// A worker thread writes while the connection's thread reads: neither stream is harmed and a
// write waiting for the peer does not stop the reading.
TEST_F(NetSSL, ConcurrentReadingAndWritingKeepBothStreamsIntact) {
    // 16 MiB each way is meant to exceed what the socket buffers hold, so that a writer really has
    // to wait for its peer.
    const size_t size = 16 << 20;
    std::string up(size, 0), down(size, 0);
    for (size_t i = 0; i < size; i++) {
        // The multiplied part alone repeats every 256 bytes, and a lost or swapped block could go
        // unnoticed. The divided part shifts the pattern: byte 0 is 0, while byte 4096 is 1. The
        // two directions use different factors, so mixed-up streams differ as well.
        up[i] = static_cast<char>(i * 7 + i / 4096);
        down[i] = static_cast<char>(i * 13 + i / 1000);
    }
    ServerSocket listener(0);
    TlsClient client(certificate);
    std::string clientGot;
    std::thread peer([&] {
        ASSERT_TRUE(client.connect(listener.localPort()));
        // Writes everything before reading anything: only a server that reads while its
        // writer waits lets this finish.
        EXPECT_TRUE(client.writeAll(up));
        clientGot = client.readExactly(size);
        client.closeNotify();
        client.hangUp();
    });
    std::unique_ptr<Socket> plain(listener.accept());
    std::string serverGot;
    {
        SSLSocket tls(*plain, certificate.c_str(), *context);
        // One long write, as a large reply would be: it waits for the peer while the reader
        // must keep reading.
        std::thread writer(
            [&] { EXPECT_EQ(tls.write(down.data(), static_cast<int>(size)), static_cast<int>(size)); });
        char buffer[7000];
        // The loop ends when the client closes, which it does after receiving all of the server's
        // data, so the writer can finish. It is joined while the socket still exists.
        for (int n; (n = tls.getInputStream()->read(buffer, sizeof buffer)) > 0;) serverGot.append(buffer, n);
        writer.join();
    }
    peer.join();
    // Compared as a truth value so that a failure prints the length received instead of 16 MiB of
    // bytes.
    EXPECT_TRUE(serverGot == up) << serverGot.size();
    EXPECT_TRUE(clientGot == down) << clientGot.size();
}

TEST_F(NetSSL, ContextIsMadeOnceAndAFailedLoadIsNotKept) {
    // The suite's context may already be loaded by another test, which would hide the failures
    // wanted here.
    SSLContext fresh;
    std::string broken = dir + "/broken.pem";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded.
    std::ofstream(broken) << "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(nettest::thrownMessage([&] {
                  fresh.obtain(broken.c_str());
              }).rfind("SSL: cannot load certificate and key from " + broken + ": ", 0),
              0u);
    EXPECT_EQ(nettest::thrownMessage([&] {
                  fresh.obtain((dir + "/missing.pem").c_str());
              }).rfind("SSL: cannot load certificate and key from ", 0),
              0u);

    std::atomic<SSL_CTX*> seen[8];
    std::vector<std::thread> first;
    // Eight threads race to be the first caller after two failed loads, and all must get the same
    // context. The captured reference names the array element, so it stays valid after the loop
    // moves on.
    for (auto& s : seen) first.emplace_back([&] { s = fresh.obtain(certificate.c_str()); });
    for (auto& t : first) t.join();
    ASSERT_NE(seen[0].load(), nullptr);
    for (auto& s : seen) EXPECT_EQ(s.load(), seen[0].load());
    // Later paths, even a broken one, get the context made first.
    EXPECT_EQ(fresh.obtain(broken.c_str()), seen[0].load());
}

TEST_F(NetSSL, EmptyPathUsesTheInstallationsDefaultFile) {
    SSLContext fresh;
    SSLContext::setDefaultCertificateFile("");
    EXPECT_EQ(nettest::thrownMessage([&] { fresh.obtain(""); }), "SSL: no default certificate file is set");
    SSLContext::setDefaultCertificateFile(certificate.c_str());
    EXPECT_NE(fresh.obtain(""), nullptr);
    // The default is a static setting shared by all contexts, so the test's path must not carry
    // over into later tests.
    SSLContext::setDefaultCertificateFile("");
}

}  // namespace

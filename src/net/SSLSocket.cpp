#include "net/SSLSocket.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/uio.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/Exception.h"
#include "core/Log.h"
#include "net/SSLInputStream.h"
#include "net/SocketReader.h"

SSLSocket::SSLSocket(Socket& plainSocket, const char* certificatePath, SSLContext& context)
    : Socket(), plain(plainSocket), ssl(nullptr), failed(false), savedFlags(-1) {
    descriptor = plainSocket.getDescriptor();
    SSL_CTX* ctx = context.obtain(certificatePath);

    std::unique_ptr<SSL, decltype(&SSL_free)> made(SSL_new(ctx), &SSL_free);
    if (!made) throw new Exception("SSL_new failed");
    if (SSL_set_fd(made.get(), descriptor) != 1) throw new Exception("SSL_set_fd failed");

    ERR_clear_error();
    int result = SSL_accept(made.get());
    if (result != 1) {
        int code = SSL_get_error(made.get(), result);
        std::string reason = sslErrorText();
        gLog.log(3, String::tmp + "SSLSocket: handshake with " + getPeerName() +
                        " failed: " + (reason.empty() ? "connection ended" : reason.c_str()));
        throw new Exception("SSL_accept failed (%d, %d)", result, code);
    }

    int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0) savedFlags = flags;
    ssl = made.release();
    input = new SSLInputStream(*this, kInputBufferSize);
    reader = new SocketReader(*input);
}

SSLSocket::~SSLSocket() {
    delete reader;
    reader = nullptr;
    delete input;
    input = nullptr;
    if (ssl) {
        // One attempt, not waiting for the peer's answer: the plain socket's close drains.
        if (!failed) {
            ERR_clear_error();
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ERR_clear_error();
    }
    if (savedFlags >= 0) fcntl(descriptor, F_SETFL, savedFlags);
}

bool SSLSocket::waitFor(short events, int milliseconds) {
    pollfd p{descriptor, events, 0};
    int rc;
    while ((rc = ::poll(&p, 1, milliseconds)) < 0 && errno == EINTR) {
    }
    return rc != 0;
}

int SSLSocket::write(const char* bytes, int count) {
    // Held across the waits: OpenSSL wants a blocked write retried with the same bytes before
    // anything else is written. The connection object's lock is held only inside the library,
    // so the reader goes on reading while a write waits for the peer.
    std::lock_guard<std::mutex> writing(writeLock);
    int done = 0;
    while (done < count) {
        int n;
        int code = SSL_ERROR_NONE;
        {
            std::lock_guard<std::mutex> guard(sslLock);
            if (failed) break;
            ERR_clear_error();
            n = SSL_write(ssl, bytes + done, count - done);
            if (n <= 0) {
                code = SSL_get_error(ssl, n);
                if (code == SSL_ERROR_SYSCALL || code == SSL_ERROR_SSL) failed = true;
                ERR_clear_error();
            }
        }
        if (n > 0) {
            done += n;
        } else if (code == SSL_ERROR_WANT_WRITE) {
            // A web client that takes nothing holds the thread only as long as it may stay silent.
            if (!waitFor(POLLOUT, receiveTimeoutMillis > 0 ? receiveTimeoutMillis : -1)) {
                std::lock_guard<std::mutex> guard(sslLock);
                failed = true;  // the library wants this write retried, which will not happen
                break;
            }
        } else if (code == SSL_ERROR_WANT_READ) {
            waitFor(POLLIN, kRecheckMillis);
        } else {
            break;
        }
    }
    return done;
}

void SSLSocket::setReceiveTimeout(int seconds) {
    Socket::setReceiveTimeout(seconds);
    receiveTimeoutMillis = seconds > 0 ? seconds * 1000 : 0;
}

bool SSLSocket::waitForInput(int milliseconds) {
    {
        std::lock_guard<std::mutex> guard(sslLock);
        if (SSL_pending(ssl) > 0) return true;
    }
    return Socket::waitForInput(milliseconds);
}

long long SSLSocket::writeGathered(const iovec* parts, int count) {
    std::string all;
    for (int i = 0; i < count; i++) all.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
    return write(all.data(), static_cast<int>(all.size()));
}

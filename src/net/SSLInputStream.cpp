/*
 * Feeds decrypted bytes into the inherited buffer. Each round of refill() makes one SSL_read under
 * the owner's sslLock, then returns, throws, or waits unlocked and tries again.
 */
#include "net/SSLInputStream.h"

#include <openssl/err.h>
#include <poll.h>

#include <mutex>

#include "core/Exception.h"
#include "core/MonotonicClock.h"
#include "net/SSLSocket.h"

SSLInputStream::SSLInputStream(SSLSocket& owner, int size)
    : InputStream(owner.getDescriptor(), size), ssl(owner.ssl), owner(owner) {}

int SSLInputStream::refill() {
    makeRoom();
    long long waitingSince = 0;
    for (;;) {
        int n;
        int code = SSL_ERROR_NONE;
        {
            std::lock_guard<std::mutex> guard(owner.sslLock);
            // SSL_get_error also consults this thread's error queue, where an old entry could make
            // a mere wait look fatal.
            ERR_clear_error();
            n = SSL_read(ssl, data + fill, size - fill);
            if (n <= 0) {
                code = SSL_get_error(ssl, n);
                if (code == SSL_ERROR_SYSCALL || code == SSL_ERROR_SSL) owner.failed = true;
                ERR_clear_error();
            }
        }
        if (n > 0) {
            fill += n;
            return n;
        }
        if (code == SSL_ERROR_WANT_READ) {
            long long now = monotonicMillis();
            // Set once per call, so bytes of an incomplete record do not restart the clock. With a
            // 2000 ms limit and a silent peer, checks fall at about 0, 1000 and 2000 ms, the last
            // returning -1.
            if (waitingSince == 0) waitingSince = now;
            if (owner.receiveTimeoutMillis > 0 && now - waitingSince >= owner.receiveTimeoutMillis) return -1;
            owner.waitFor(POLLIN, SSLSocket::kRecheckMillis);
            continue;
        }
        if (code == SSL_ERROR_WANT_WRITE) {
            owner.waitFor(POLLOUT, -1);
            continue;
        }
        // "SSL connection error 6": the client sent its close notice. OpenSSL 3 also reports
        // a connection that ended without one here (code 1), which is end of input as well.
        if (n == 0) throw new Exception("SSL connection error %d", code);
        // Negative here, as zero has thrown above.
        if (code == SSL_ERROR_SYSCALL) return n;
        throw new Exception("SSL_read error %d", code);
    }
}

#include "audio/AudioToWAV.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "audio/WAVHeader.h"
#include "core/Exception.h"
#include "core/InputStream.h"
#include "core/Log.h"
#include "core/SigpipeBlock.h"
#include "core/String.h"
#include "tools/Process.h"

namespace {

// Decoder complaints worth a look ("sox WARN dither: dither clipped 2 samples", an mpg123
// error about a broken frame); a damaged upload could repeat them for every frame.
constexpr int kMaxStderrLinesLogged = 20;

}  // namespace

AudioToWAV::AudioToWAV(Process* decoder) : converter(decoder), outLen(WAVHeader::kSize) {
    try {
        converter->logArgs();
        converter->start(nullptr, true);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        delete converter;
        throw e.release();
    }
    int fd = converter->stderrFd();
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

AudioToWAV::~AudioToWAV() {
    converter->terminate();
    // What the decoder said last, typically why it gave up.
    if (stderrOpen) drainStderr();
    if (stderrLineLength > 0) logStderrLine();
    delete converter;
}

int AudioToWAV::decoderPid() const {
    return converter->getPid();
}

void AudioToWAV::addInput(long long count) {
    if (count > 0) remaining += count;
}

void AudioToWAV::inputComplete() {
    if (state == Feeding) state = InputComplete;
}

int AudioToWAV::nextBlock(const char*& block) {
    block = outBuffer;
    SigpipeBlock quiet;
    for (;;) {
        if (state != OutputEnded) {
            waitForDecoder();
            readDecoder();
        }
        if (state == OutputEnded) return finish();
        if (outLen == kBufferSize) {
            outLen = 0;
            return kBufferSize;
        }
        if (remaining == 0) {
            if (state == Feeding) return 0;
            if (state == InputComplete && feedPos >= feedLen) {
                converter->closeStdin();
                state = InputClosed;
            }
        }
        if (feedPos >= feedLen) readUpload();
        writeDecoder();
    }
}

void AudioToWAV::waitForDecoder() {
    pollfd fds[3];
    int n = 0;
    if (converter->stdoutFd() >= 0) fds[n++] = {converter->stdoutFd(), POLLIN, 0};
    if (converter->stdinFd() >= 0) fds[n++] = {converter->stdinFd(), POLLOUT, 0};
    if (stderrOpen && converter->stderrFd() >= 0) fds[n++] = {converter->stderrFd(), POLLIN, 0};
    if (n == 0) return;
    int ready;
    do {
        ready = poll(fds, n, timeoutSeconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready != 0) {
        if (stderrOpen && fds[n - 1].fd == converter->stderrFd() && fds[n - 1].revents != 0) drainStderr();
        return;
    }
    gLog.log(1, String::tmp + "AudioToWAV::nextBlock(): decoder " + converter->getPid() + " stuck for " +
                    timeoutSeconds + " seconds");
    converter->terminate();
    state = OutputEnded;
    skipRemaining();
    throw new Exception("converter timeout");
}

void AudioToWAV::readDecoder() {
    if (outLen >= kBufferSize) return;
    int n = converter->readStdoutNonBlocking(outBuffer + outLen, kBufferSize - outLen);
    if (n > 0) {
        outLen += n;
        dataBytes += n;
    } else if (n == 0 || errno != EAGAIN) {
        state = OutputEnded;
        if (stderrOpen) drainStderr();
    }
}

void AudioToWAV::readUpload() {
    if (remaining <= 0) return;
    int want = remaining < kBufferSize ? static_cast<int>(remaining) : kBufferSize;
    int n = 0;
    if (input != nullptr) {
        try {
            n = input->read(feedBuffer, want);
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            remaining = 0;  // the stream is broken: nothing more can be taken from it
            throw e.release();
        }
    }
    if (n <= 0) {
        remaining = 0;
        throw new Exception("unexpected end of inStream");
    }
    feedLen = n;
    feedPos = 0;
    remaining -= n;
}

void AudioToWAV::writeDecoder() {
    if (feedPos >= feedLen || converter->stdinFd() < 0) return;
    int n = converter->writeStdinNonBlocking(feedBuffer + feedPos, feedLen - feedPos);
    if (n > 0)
        feedPos += n;
    else if (n < 0 && errno != EAGAIN)
        // EPIPE: the decoder closed its input. Polling the dead pipe would only spin; the end
        // of its output tells whether it took everything.
        converter->closeStdin();
}

int AudioToWAV::finish() {
    if (remaining <= 0 && feedPos >= feedLen) {
        int n = outLen;
        outLen = 0;
        return n;
    }
    skipRemaining();
    throw new Exception("unexpected end of converter");
}

void AudioToWAV::skipRemaining() {
    feedPos = feedLen = 0;
    try {
        while (remaining > 0 && input != nullptr) {
            int n =
                input->read(feedBuffer, remaining < kBufferSize ? static_cast<int>(remaining) : kBufferSize);
            if (n <= 0) break;
            remaining -= n;
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);  // the caller's failure is the converter's, not the stream's
    }
    remaining = 0;
}

void AudioToWAV::drainStderr() {
    char chunk[512];
    for (;;) {
        ssize_t n = read(converter->stderrFd(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno != EAGAIN)) stderrOpen = false;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; i++) {
            char c = chunk[i];
            if (c == '\n' || c == '\r') {
                if (stderrLineLength > 0) logStderrLine();
            } else {
                stderrLine[stderrLineLength++] = c;
                if (stderrLineLength == static_cast<int>(sizeof stderrLine) - 1) logStderrLine();
            }
        }
    }
}

void AudioToWAV::logStderrLine() {
    stderrLine[stderrLineLength] = 0;
    stderrLineLength = 0;
    if (stderrLinesLogged >= kMaxStderrLinesLogged) return;
    stderrLinesLogged++;
    gLog.log(3, String::tmp + "AudioToWAV: decoder " + converter->getPid() + ": " + stderrLine);
}

bool AudioToWAV::writeHeader(FILE* file) {
    unsigned char header[WAVHeader::kSize];
    WAVHeader::build(header, dataBytes);
    if (file != nullptr && fseeko(file, 0, SEEK_SET) == 0 &&
        fwrite(header, 1, sizeof header, file) == sizeof header && fflush(file) == 0)
        return true;
    gLog.log(1, "AudioToWAV::writeHeader(): cannot write the header of the track");
    return false;
}

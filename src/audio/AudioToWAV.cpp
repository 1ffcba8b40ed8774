#include "audio/AudioToWAV.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "audio/WAVHeader.h"
#include "core/Exception.h"
#include "core/InputStream.h"
#include "core/Log.h"
#include "core/OnFailure.h"
#include "core/SigpipeBlock.h"
#include "core/String.h"
#include "tools/Process.h"

namespace {

// Decoder complaints worth a look ("sox WARN dither: dither clipped 2 samples", an mpg123
// error about a broken frame); a damaged upload could repeat them for every frame.
constexpr int kMaxStderrLinesLogged = 20;

// A decoder writes a frame (4.6 KiB) at a time; behind a 64 KiB pipe it sleeps and wakes for every few
// frames and a five-minute track takes twice the decoder's own time. 1 MiB is the largest pipe an
// unprivileged process gets by default; a smaller one only costs speed. Only the output side is
// widened: input waiting in a wide pipe would let the track's size lag ten times as far behind the
// upload (MP3 grows about tenfold).
constexpr int kOutputPipeBytes = 1 << 20;

void setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

AudioToWAV::AudioToWAV(Process* decoder, Process* feeder)
    : feeder(feeder), converter(decoder), outLen(WAVHeader::kSize) {
    if (feeder != nullptr) {
        feeder->logArgs();
        feeder->start(nullptr, true);
        converter->setStdin(feeder->takeStdout());
    }
    converter->logArgs();
    converter->start(nullptr, true);
    if (converter->stdoutFd() >= 0) fcntl(converter->stdoutFd(), F_SETPIPE_SZ, kOutputPipeBytes);
    setNonBlocking(converter->stderrFd());
    if (feeder != nullptr)
        setNonBlocking(feeder->stderrFd());
    else
        feederComplaints.open = false;
}

AudioToWAV::~AudioToWAV() {
    if (feeder != nullptr) feeder->terminate();
    converter->terminate();
    // What the decoders said last, typically why they gave up.
    drainAllStderr();
    if (decoderComplaints.length > 0) logStderrLine(converter.get(), decoderComplaints);
    if (feeder != nullptr && feederComplaints.length > 0) logStderrLine(feeder.get(), feederComplaints);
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
                inputSide()->closeStdin();
                state = InputClosed;
            }
        }
        if (feedPos >= feedLen) readUpload();
        writeDecoder();
    }
}

void AudioToWAV::waitForDecoder() {
    pollfd fds[4];
    int n = 0;
    int errors = 0;
    if (converter->stdoutFd() >= 0) fds[n++] = {converter->stdoutFd(), POLLIN, 0};
    if (inputSide()->stdinFd() >= 0) fds[n++] = {inputSide()->stdinFd(), POLLOUT, 0};
    if (n == 0) return;
    if (decoderComplaints.open && converter->stderrFd() >= 0)
        fds[n + errors++] = {converter->stderrFd(), POLLIN, 0};
    if (feederComplaints.open && feeder->stderrFd() >= 0) fds[n + errors++] = {feeder->stderrFd(), POLLIN, 0};
    int ready;
    do {
        ready = poll(fds, n + errors, timeoutSeconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready != 0) {
        bool said = false;
        for (int i = n; i < n + errors; i++) said = said || fds[i].revents != 0;
        if (said) drainAllStderr();
        return;
    }
    gLog.log(1, String::tmp + "AudioToWAV::nextBlock(): decoder " + converter->getPid() + " stuck for " +
                    timeoutSeconds + " seconds");
    if (feeder != nullptr) feeder->terminate();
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
        drainAllStderr();
    }
}

void AudioToWAV::readUpload() {
    if (remaining <= 0) return;
    int want = remaining < kBufferSize ? static_cast<int>(remaining) : kBufferSize;
    int n = 0;
    if (input != nullptr) {
        OnFailure broken([&] { remaining = 0; });  // nothing more can be taken from the stream
        n = input->read(feedBuffer, want);
    }
    if (n <= 0) {
        remaining = 0;
        throw new Exception("unexpected end of inStream");
    }
    if (head.size() < kHeadBytes)
        head.append(feedBuffer, std::min(static_cast<size_t>(n), kHeadBytes - head.size()));
    feedLen = n;
    feedPos = 0;
    remaining -= n;
}

void AudioToWAV::writeDecoder() {
    if (feedPos >= feedLen || inputSide()->stdinFd() < 0) return;
    int n = inputSide()->writeStdinNonBlocking(feedBuffer + feedPos, feedLen - feedPos);
    if (n > 0)
        feedPos += n;
    else if (n < 0 && errno != EAGAIN)
        // EPIPE: the decoder closed its input. Polling the dead pipe would only spin; the end
        // of its output tells whether it took everything.
        inputSide()->closeStdin();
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

void AudioToWAV::drainAllStderr() {
    if (decoderComplaints.open) drainStderr(converter.get(), decoderComplaints);
    if (feederComplaints.open) drainStderr(feeder.get(), feederComplaints);
}

void AudioToWAV::drainStderr(Process* child, Complaints& complaints) {
    char chunk[512];
    for (;;) {
        ssize_t n = read(child->stderrFd(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno != EAGAIN)) complaints.open = false;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; i++) {
            char c = chunk[i];
            if (c == '\n' || c == '\r') {
                if (complaints.length > 0) logStderrLine(child, complaints);
            } else {
                complaints.line[complaints.length++] = c;
                if (complaints.length == static_cast<int>(sizeof complaints.line) - 1)
                    logStderrLine(child, complaints);
            }
        }
    }
}

void AudioToWAV::logStderrLine(Process* child, Complaints& complaints) {
    complaints.line[complaints.length] = 0;
    complaints.length = 0;
    if (complaints.logged >= kMaxStderrLinesLogged) return;
    complaints.logged++;
    gLog.log(3, String::tmp + "AudioToWAV: decoder " + child->getPid() + ": " + complaints.line);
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

/*
 * Puts WebSocket framing between a blocking byte stream and another Socket. Input's refill() and
 * wait() alternate between decodeStaged(), which hands staged raw bytes to the decoder, and
 * pull(), which reads more of them from the transport. Writes go from write() to writeGathered(),
 * which cuts the bytes into frames for sendFrameLocked(). The two directions meet in
 * sendControl(), called while decoding to answer the client: it takes the same frameLock as the
 * writers, and once it has set closeSent no further frame is started.
 */
#include "net/WebSocket.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstring>

#include "core/InputStream.h"
#include "core/Log.h"
#include "core/MonotonicClock.h"

// The client's frames, decoded into the stream's buffer. Raw bytes wait in a staging buffer of their
// own until the stream's buffer has room for their payload, so nothing a read took from the transport
// is ever lost, and a control frame behind them is answered as soon as it is reached.
class WebSocket::Input : public InputStream {
  public:
    // Staging is made at least earlyCount bytes long, so the early bytes fit whole. A count of
    // zero or less copies nothing and leaves staging empty.
    Input(WebSocket& owner, const char* early, int earlyCount)
        : InputStream(owner.getDescriptor(), kInputBufferSize),
          owner(owner),
          staging(std::max(kInputBufferSize, earlyCount)) {
        if (earlyCount > 0) memcpy(staging.data(), early, static_cast<size_t>(earlyCount));
        stagedEnd = static_cast<size_t>(earlyCount > 0 ? earlyCount : 0);
    }

    // Staged bytes are decoded before the transport is read, so a read that might block happens
    // only when they yield no payload. A ping alone produces 0 and the loop goes on. Payload that
    // came ahead of a close is returned first; the next call then returns 0.
    int refill() override {
        makeRoom();
        if (available() > 0) return available();
        for (;;) {
            int produced = decodeStaged();
            if (produced > 0) return produced;
            if (ended) return 0;
            if (!pull()) ended = true;
        }
    }

    // Waits for payload, not for raw bytes: a lone ping is answered and the waiting goes on. The
    // end of the stream also counts as ready, so that the caller reads and finds it.
    bool wait(int milliseconds) {
        if (available() > 0 || ended) return true;
        // The deadline is fixed once, so control frames cannot stretch the wait: with 500 ms and a
        // ping after 200, the next wait lasts at most 300.
        long long deadline = monotonicMillis() + (milliseconds > 0 ? milliseconds : 0);
        for (;;) {
            makeRoom();
            if (decodeStaged() > 0 || ended) return true;
            long long left = deadline - monotonicMillis();
            InputStream& raw = *owner.transport.getInputStream();
            // Bytes the transport's stream already holds are taken without waiting. Past the
            // deadline the wait is 0, which still picks up input that is ready.
            if (raw.available() == 0 && !owner.transport.waitForInput(left > 0 ? static_cast<int>(left) : 0))
                return false;
            if (!pull()) {
                ended = true;
                return true;
            }
        }
    }

  private:
    // Decodes the staged bytes into the free part of the buffer and answers the control frames among
    // them; returns the payload bytes added.
    int decodeStaged() {
        int added = 0;
        // A full buffer stops the loop and leaves the rest staged for a later call; ended stops it
        // for good, so bytes behind a close frame are not decoded.
        while (!ended && stagedStart < stagedEnd && fill < size) {
            size_t consumed = 0;
            size_t produced = 0;
            websocket::Decoder::Event event =
                decoder.decode(staging.data() + stagedStart, stagedEnd - stagedStart, data + fill,
                               static_cast<size_t>(size - fill), consumed, produced);
            // Counted before the event is looked at, because one call can deliver payload and then
            // stop at a control frame behind it.
            stagedStart += consumed;
            fill += static_cast<int>(produced);
            added += static_cast<int>(produced);
            switch (event) {
                case websocket::Decoder::kMoreInput:
                    if (consumed == 0 && produced == 0) return added;
                    break;
                case websocket::Decoder::kPingFrame:
                    owner.sendControl(websocket::kPong, decoder.control());
                    break;
                case websocket::Decoder::kPongFrame:
                    break;
                case websocket::Decoder::kCloseFrame:
                    // The answer echoes the client's code; a close without one is answered without one.
                    owner.sendControl(websocket::kClose,
                                      decoder.closeCode() == websocket::kNoStatus
                                          ? std::string()
                                          : websocket::closePayload(decoder.closeCode(), ""));
                    gLog.log(3, String::tmp + "WebSocket of " + owner.transport.getPeerName() +
                                    " closed by the client (" + decoder.closeCode() + ")");
                    ended = true;
                    break;
                case websocket::Decoder::kFailure:
                    gLog.log(3, String::tmp + "WebSocket of " + owner.transport.getPeerName() + " closed: " +
                                    decoder.failureReason() + " (" + decoder.failureCode() + ")");
                    owner.sendControl(websocket::kClose, websocket::closePayload(decoder.failureCode(),
                                                                                 decoder.failureReason()));
                    ended = true;
                    break;
            }
        }
        // Emptied staging starts again at the front, which spares pull() the move.
        if (stagedStart == stagedEnd) stagedStart = stagedEnd = 0;
        return added;
    }

    // One read of the transport into the staging buffer; false at its end.
    bool pull() {
        // Moves the undecoded bytes to the front to free the tail: with start 100 and end 300, 200
        // bytes move and the end becomes 200. The ranges may overlap, hence memmove.
        if (stagedStart > 0) {
            memmove(staging.data(), staging.data() + stagedStart, stagedEnd - stagedStart);
            stagedEnd -= stagedStart;
            stagedStart = 0;
        }
        // Full staging is not the end of input. Without this test the read would be asked for 0
        // bytes, and a result of 0 would be taken for the end.
        if (stagedEnd == staging.size()) return true;
        int n = owner.transport.getInputStream()->read(reinterpret_cast<char*>(staging.data()) + stagedEnd,
                                                       static_cast<int>(staging.size() - stagedEnd));
        if (n <= 0) return false;
        stagedEnd += static_cast<size_t>(n);
        return true;
    }

    WebSocket& owner;
    websocket::Decoder decoder;
    std::vector<unsigned char> staging;
    // Bytes from stagedStart up to stagedEnd are read but not yet decoded; stagedStart never
    // passes stagedEnd.
    size_t stagedStart = 0;
    size_t stagedEnd = 0;
    bool ended = false;
};

WebSocket::WebSocket(Socket& transport, const char* early, int earlyCount) : Socket(), transport(transport) {
    // Set before the Input is made, since its constructor asks this object for the descriptor.
    descriptor = transport.getDescriptor();
    peerName = transport.getPeerName();
    input = new Input(*this, early, earlyCount);
}

WebSocket::~WebSocket() {
    sendControl(websocket::kClose, websocket::closePayload(websocket::kNormalClosure, ""));
}

// True only when head and payload were written in full: 5 payload bytes need a 2-byte head, so the
// write must report 7.
bool WebSocket::sendFrameLocked(websocket::Opcode opcode, const iovec* parts, int count, long long length) {
    unsigned char head[websocket::kMaxHeadBytes];
    int headLength = websocket::frameHead(head, opcode, static_cast<std::uint64_t>(length));
    std::vector<iovec> all;
    all.reserve(static_cast<size_t>(count) + 1);
    all.push_back({head, static_cast<size_t>(headLength)});
    all.insert(all.end(), parts, parts + count);
    return transport.writeGathered(all.data(), static_cast<int>(all.size())) == headLength + length;
}

void WebSocket::sendControl(websocket::Opcode opcode, const std::string& payload) {
    std::lock_guard<std::mutex> lock(frameLock);
    if (closeSent) return;
    // Marked before the write, so a close whose write fails is not tried again.
    if (opcode == websocket::kClose) closeSent = true;
    iovec part{const_cast<char*>(payload.data()), payload.size()};
    sendFrameLocked(opcode, &part, 1, static_cast<long long>(payload.size()));
}

int WebSocket::write(const char* bytes, int count) {
    iovec part{const_cast<char*>(bytes), static_cast<size_t>(count > 0 ? count : 0)};
    return static_cast<int>(writeGathered(&part, 1));
}

// Holds the lock over all its frames, so neither another writer's bytes nor a pong come between
// them. The parts are referenced, not copied. The result counts payload bytes of completely
// written frames, without heads: 2.5 MiB go out as 1 MiB, 1 MiB and 512 KiB, and if the second
// fails the result is 1048576. No bytes means no frame.
long long WebSocket::writeGathered(const iovec* parts, int count) {
    std::lock_guard<std::mutex> lock(frameLock);
    if (closeSent) return 0;
    std::vector<iovec> frame;
    long long inFrame = 0;
    long long done = 0;
    for (int i = 0; i < count; ++i) {
        size_t offset = 0;
        while (offset < parts[i].iov_len) {
            // inFrame is below kMaxSentFrame here, as a full frame is sent and reset at once, so
            // take is at least 1 and the loop advances.
            size_t take = std::min(parts[i].iov_len - offset, static_cast<size_t>(kMaxSentFrame - inFrame));
            frame.push_back({static_cast<char*>(parts[i].iov_base) + offset, take});
            inFrame += static_cast<long long>(take);
            offset += take;
            if (inFrame == kMaxSentFrame) {
                if (!sendFrameLocked(websocket::kBinary, frame.data(), static_cast<int>(frame.size()),
                                     inFrame))
                    return done;
                done += inFrame;
                frame.clear();
                inFrame = 0;
            }
        }
    }
    if (inFrame > 0) {
        if (!sendFrameLocked(websocket::kBinary, frame.data(), static_cast<int>(frame.size()), inFrame))
            return done;
        done += inFrame;
    }
    return done;
}

bool WebSocket::waitForInput(int milliseconds) {
    return static_cast<Input*>(input)->wait(milliseconds);
}

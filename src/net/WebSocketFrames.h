// The frames of a WebSocket (RFC 6455) as a server sees them: the handshake's accept value, the
// heads of the server's frames, and an incremental decoder of the client's frames.
//
// The decoder takes the client's bytes in whatever pieces they arrive and hands out the payload of
// binary messages as one byte stream, whatever the frames and fragments were. It stops at each
// control frame (ping, pong, close) so that the caller can answer it, and at the first violation,
// after which it takes nothing more: a frame without the client's mask, reserved bits set, an
// opcode the RFC does not define, a control frame that is fragmented or longer than 125 bytes, a
// continuation with no message begun or a new message inside one, a close frame whose code is not
// one a peer may send or whose reason is not UTF-8 (1002 "protocol error", 1007 for the reason); a
// text message (1003 "unsupported data": the stream's bytes are no text); a frame longer than
// kMaxFramePayload (1009 "message too big").
//
// Written here rather than taken from a library: Debian's libwebsockets runs its connections in an
// event loop of its own and websocketpp frames through Boost.Asio; neither sits under a blocking byte
// stream of a thread per connection, which is what the command loop reads.
//
// Pure code: no descriptor, no lock; one object per connection, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace websocket {

enum Opcode : std::uint8_t {
    kContinuation = 0x0,
    kText = 0x1,
    kBinary = 0x2,
    kClose = 0x8,
    kPing = 0x9,
    kPong = 0xA,
};

enum CloseCode : int {
    kNormalClosure = 1000,
    kGoingAway = 1001,
    kProtocolError = 1002,
    kUnsupportedData = 1003,
    kNoStatus = 1005,
    kInvalidPayload = 1007,
    kMessageTooBig = 1009,
};

// A client frame's payload may hold at most this many bytes.
constexpr std::uint64_t kMaxFramePayload = 16u << 20;
// The longest head of a frame: two bytes, eight of length, four of mask.
constexpr int kMaxHeadBytes = 14;

// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key: base64 of the SHA-1 of the key
// followed by the RFC's fixed GUID.
std::string acceptValue(const std::string& key);

// True when key is a Sec-WebSocket-Key the RFC allows: the base64 form of 16 bytes.
bool isValidKey(const std::string& key);

// Writes the head of one unmasked, final server frame into head (room for kMaxHeadBytes) and returns
// its length.
int frameHead(unsigned char* head, Opcode opcode, std::uint64_t payloadLength);

// The payload of a close frame: the code in network order and the reason (cut to fit 125 bytes).
std::string closePayload(int code, const std::string& reason);

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isUTF8(const unsigned char* bytes, std::size_t count);

class Decoder {
  public:
    // Where decode() stopped.
    enum Event {
        kMoreInput,   // all input consumed, or the output is full
        kPingFrame,   // a whole ping; its payload is control()
        kPongFrame,   // a whole pong
        kCloseFrame,  // a whole close; closeCode() (kNoStatus when it gave none), control() its payload
        kFailure,     // a violation: failureCode() and failureReason() say which; nothing more is taken
    };

    // Takes bytes from in (count of them) and writes payload bytes of binary messages to out (room
    // of them). consumed and produced tell how many. Returns after a control frame or a violation
    // has been taken, or when the input is used up or the output full.
    Event decode(const unsigned char* in, std::size_t count, unsigned char* out, std::size_t room,
                 std::size_t& consumed, std::size_t& produced);

    const std::string& control() const { return controlPayload; }
    int closeCode() const { return receivedCode; }
    int failureCode() const { return failure; }
    const char* failureReason() const { return reason; }
    // True after a close frame or a violation: decode() takes nothing more.
    bool finished() const { return done; }

  private:
    enum State { kHead, kPayload };
    // Checks a complete head in head[0..headLength); sets the frame's fields or the failure.
    bool takeHead();
    Event fail(int code, const char* why);
    // Called when a control frame's payload is complete.
    Event finishControl();

    State state = kHead;
    unsigned char head[kMaxHeadBytes];
    int headLength = 0;
    bool fin = false;
    Opcode opcode = kBinary;
    unsigned char mask[4] = {0, 0, 0, 0};
    std::uint64_t remaining = 0;
    std::uint64_t maskOffset = 0;
    bool inMessage = false;
    std::string controlPayload;
    int receivedCode = kNoStatus;
    int failure = 0;
    const char* reason = "";
    bool done = false;
};

}  // namespace websocket

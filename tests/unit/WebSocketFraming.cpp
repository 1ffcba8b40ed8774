// The WebSocket codec's pure parts: the handshake's accept value and key check, the decoder of the
// client's frames fed in any pieces, the server's frame heads, and the Origin rule of the upgrade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "net/WebSocketFrames.h"
#include "web/WebSocketUpgrade.h"

namespace {

using websocket::Decoder;

// A masked client frame.
std::string clientFrame(int first, const std::string& payload, const std::string& mask = "\x37\xfa\x21\x3d") {
    // first is the complete first byte, FIN bit and opcode together: 0x89 is a final ping, 0x02
    // opens a binary message with more fragments to come, 0x00 is a fragment in its middle.
    std::string frame(1, static_cast<char>(first));
    size_t n = payload.size();
    // The length takes the shortest form of RFC 6455, big-endian, and 0x80 marks the frame as
    // masked. 300 bytes give 0xFE 0x01 0x2C; 70000 give 0xFF and eight bytes that end in 0x01 0x11
    // 0x70.
    if (n < 126) {
        frame.push_back(static_cast<char>(0x80 | n));
    } else if (n <= 0xFFFF) {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n & 0xFF));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    frame += mask;
    // The mask needs four bytes, as its index runs from 0 to 3 and starts again with each frame.
    for (size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return frame;
}

// controls runs in step with events, so controls[i] belongs to events[i]. failure stays 0 unless
// the decoder reported one.
struct Decoded {
    std::string stream;
    std::vector<Decoder::Event> events;
    std::vector<std::string> controls;
    int failure = 0;
};

// Feeds bytes in pieces of at most piece bytes with an output of at most room bytes per call.
Decoded decodeAll(const std::string& bytes, size_t piece, size_t room = 7) {
    Decoder decoder;
    Decoded result;
    size_t at = 0;
    while (at < bytes.size() && !decoder.finished()) {
        size_t count = std::min(piece, bytes.size() - at);
        size_t used = 0;
        // A call may return before the piece is used up, because the output is full or an event is
        // due, so the rest is offered again. The loop ends only if the decoder keeps making
        // progress or finishes.
        while (used < count && !decoder.finished()) {
            unsigned char out[64];
            size_t consumed = 0;
            size_t produced = 0;
            // With the default room of 7, a payload of 300 bytes takes at least 43 calls, so the
            // decoder must resume inside a payload even when its input came in one piece.
            Decoder::Event event =
                decoder.decode(reinterpret_cast<const unsigned char*>(bytes.data()) + at + used, count - used,
                               out, std::min(room, sizeof out), consumed, produced);
            used += consumed;
            // The output is appended before the event is looked at, so bytes that come along with
            // an event are kept.
            result.stream.append(reinterpret_cast<char*>(out), produced);
            if (event != Decoder::kMoreInput) {
                result.events.push_back(event);
                result.controls.push_back(decoder.control());
            }
            if (event == Decoder::kFailure) result.failure = decoder.failureCode();
        }
        at += count;
    }
    return result;
}

TEST(WebSocketFraming, HandshakeValues) {
    // The example of RFC 6455, section 1.3.
    EXPECT_EQ(websocket::acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_TRUE(websocket::isValidKey("dGhlIHNhbXBsZSBub25jZQ=="));
    // A key is the base64 form of 16 bytes: 24 characters ending in two equals signs. The bad ones
    // are empty, one character short, one too long, and of the right length with a character
    // outside the alphabet.
    for (const char* bad :
         {"", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ==x", "dGhlIHNhbXBsZSBub25j*Q=="})
        EXPECT_FALSE(websocket::isValidKey(bad)) << bad;
}

TEST(WebSocketFraming, FramesAndFragmentsBecomeOneStreamInAnyPieces) {
    // The lengths 300 and 70000 bring in the two-byte and the eight-byte length form; the empty
    // binary frame adds nothing to the stream and raises no event.
    std::string bytes = clientFrame(0x02, "noo") + clientFrame(0x89, "hi") + clientFrame(0x00, "p\nput") +
                        clientFrame(0x80, "File a 3\nabc") + clientFrame(0x82, std::string(300, 'x')) +
                        clientFrame(0x82, "") + clientFrame(0x8A, "") +
                        clientFrame(0x82, std::string(70000, 'y'));
    // 0x02 opens a fragmented binary message, a ping stands among its fragments.
    std::string expected = "noop\nputFile a 3\nabc" + std::string(300, 'x') + std::string(70000, 'y');
    // Pieces of one byte split each head, length and mask; 1 << 20 is more than the whole input,
    // which then arrives at once.
    for (size_t piece : {1, 2, 13, 4096, 1 << 20}) {
        Decoded d = decodeAll(bytes, piece);
        EXPECT_EQ(d.stream, expected) << "pieces of " << piece;
        // An ASSERT, because the lines below index the vectors. Fragments and message ends raise
        // no event, so the ping and the pong are all there is.
        ASSERT_EQ(d.events.size(), 2u) << "pieces of " << piece;
        EXPECT_EQ(d.events[0], Decoder::kPingFrame);
        EXPECT_EQ(d.controls[0], "hi");
        EXPECT_EQ(d.events[1], Decoder::kPongFrame);
    }
}

TEST(WebSocketFraming, CloseFramesCarryTheirCode) {
    Decoder decoder;
    std::string frame = clientFrame(0x88, websocket::closePayload(4000, "bye"));
    Decoded d = decodeAll(frame + clientFrame(0x82, "after"), 5);
    ASSERT_EQ(d.events, std::vector<Decoder::Event>{Decoder::kCloseFrame});
    EXPECT_EQ(d.stream, "") << "nothing is taken after the close";
    // A close without a payload is valid, unlike the one with a single byte below, which cannot
    // hold the two-byte code.
    Decoded bare = decodeAll(clientFrame(0x88, ""), 3);
    ASSERT_EQ(bare.events, std::vector<Decoder::Event>{Decoder::kCloseFrame});

    // 1005 stands for a missing code and may not be sent itself. In the last reason 0xC3 announces
    // a continuation byte, but 0x28 is none, which gives 1007 instead of 1002.
    struct {
        const char* what;
        std::string payload;
        int failure;
    } bad[] = {
        {"one byte", std::string("\x03", 1), 1002},
        {"reserved code 1005", websocket::closePayload(1005, ""), 1002},
        {"code below 1000", websocket::closePayload(999, ""), 1002},
        {"reason not UTF-8", websocket::closePayload(1000, "\xC3\x28"), 1007},
    };
    for (const auto& c : bad)
        EXPECT_EQ(decodeAll(clientFrame(0x88, c.payload), 64).failure, c.failure) << c.what;
}

TEST(WebSocketFraming, ForbiddenFramesFailWithTheirStatusCode) {
    std::string unmasked("\x82\x03noo", 5);
    // Only a head is built: the empty frame's length byte becomes 127 and eight length bytes go in
    // before the mask. They say 0x01000001, which is 16777217, so the failure must come before any
    // payload.
    std::string huge = clientFrame(0x82, "");
    huge[1] = static_cast<char>(0x80 | 127);
    huge.insert(2, std::string("\x00\x00\x00\x00\x01\x00\x00\x01", 8));
    // 0xC2 is 0x82 with the bit 0x40 set. A control frame must be final and hold at most 125
    // bytes, hence the failures of 0x09 and of the ping of 126.
    struct {
        const char* what;
        std::string bytes;
        int failure;
    } cases[] = {
        {"unmasked", unmasked, websocket::kProtocolError},
        {"RSV1", clientFrame(0xC2, "x"), websocket::kProtocolError},
        {"opcode 3", clientFrame(0x83, "x"), websocket::kProtocolError},
        {"opcode 11", clientFrame(0x8B, ""), websocket::kProtocolError},
        {"fragmented ping", clientFrame(0x09, ""), websocket::kProtocolError},
        {"ping of 126 bytes", clientFrame(0x89, std::string(126, 'p')), websocket::kProtocolError},
        {"continuation first", clientFrame(0x80, "x"), websocket::kProtocolError},
        {"new message inside one", clientFrame(0x02, "a") + clientFrame(0x82, "b"),
         websocket::kProtocolError},
        {"text", clientFrame(0x81, "noop\n"), websocket::kUnsupportedData},
        {"16 MiB and one byte", huge, websocket::kMessageTooBig},
    };
    for (const auto& c : cases) {
        Decoded d = decodeAll(c.bytes, 1);
        EXPECT_EQ(d.failure, c.failure) << c.what;
    }
}

TEST(WebSocketFraming, ServerFrameHeads) {
    unsigned char head[websocket::kMaxHeadBytes];
    ASSERT_EQ(websocket::frameHead(head, websocket::kBinary, 125), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 2), "\x82\x7d");
    // 126 is the first length that needs the two-byte form: 0x7E as the marker, then 0x00 0x7E as
    // the value. The mask bit stays clear in the server's heads.
    ASSERT_EQ(websocket::frameHead(head, websocket::kPong, 126), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 4), std::string("\x8a\x7e\x00\x7e", 4));
    ASSERT_EQ(websocket::frameHead(head, websocket::kBinary, 65536), 10);
    // The explicit size keeps the zero bytes, at which a plain literal would end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 10), std::string("\x82\x7f\0\0\0\0\0\x01\0\0", 10));
}

TEST(WebSocketFraming, UTF8) {
    EXPECT_TRUE(websocket::isUTF8(reinterpret_cast<const unsigned char*>("Grüße €𝄞"), strlen("Grüße €𝄞")));
    // In order: an overlong slash, the surrogate U+D800, U+110000 beyond the last code point, a
    // sequence cut short, and a continuation byte without a lead.
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
        EXPECT_FALSE(websocket::isUTF8(reinterpret_cast<const unsigned char*>(bad), strlen(bad))) << bad;
}

// Scheme, host and port must all agree, whatever the case of the letters and with or without a
// final slash. The longer "burner:12411.evil" shows that a common beginning is not enough.
TEST(WebSocketFraming, OriginRule) {
    const char* own = "http://burner:12411";
    const char* listed = "https://burn.example.org/  http://other:8080";
    struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"http://burner:12411", true},       {"HTTP://Burner:12411", true},
        {"http://burner:12411/", true},      {"https://burner:12411", false},
        {"http://burner:12412", false},      {"http://burner", false},
        {"https://burn.example.org", true},  {"http://burn.example.org", false},
        {"http://other:8080", true},         {"null", false},
        {"http://burner:12411.evil", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebSocketUpgrade::originAllowed(c.origin, own, listed), c.allowed) << c.origin;
}

}  // namespace

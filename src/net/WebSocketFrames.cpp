/*
 * Converts between bytes and WebSocket frames without doing any input or output. Free functions
 * serve the handshake and build what the server sends; Decoder takes the client's bytes apart. Its
 * decode() is a state machine that gathers a head byte by byte, has takeHead() unpack it, then
 * unmasks the payload into the caller's buffer or, for control frames, into controlPayload, which
 * finishControl() turns into an event. All progress is kept in the object, so a frame may be split
 * between calls at any byte. A violation goes through fail(), which stops the decoder for good.
 */
#include "net/WebSocketFrames.h"

#include <openssl/evp.h>

#include <cstring>

namespace websocket {

namespace {

constexpr const char* kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The codes a peer may put into a close frame: 1004, 1005, 1006 and 1015 are reserved for
// reports that never travel, below 1000 and 1012-2999 are not assigned to peers.
bool isSendableCloseCode(int code) {
    if (code >= 3000 && code <= 4999) return true;
    return code >= 1000 && code <= 1011 && code != 1004 && code != 1005 && code != 1006;
}

// The payload bytes in, unmasked into out, the mask taken from its byte offset: eight bytes at a time
// (the mask repeats every four), as a browser's upload passes through here at hundreds of MB/s.
void unmask(const unsigned char* in, unsigned char* out, std::size_t count, const unsigned char mask[4],
            std::uint64_t offset) {
    unsigned char phased[8];
    // The mask is rotated to start at offset: at offset 3, mask a b c d becomes d a b c d a b c.
    // Steps of eight keep that phase, so one word serves the whole loop.
    for (std::size_t k = 0; k < 8; ++k) phased[k] = mask[(offset + k) & 3];
    std::uint64_t word;
    std::memcpy(&word, phased, 8);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t bytes;
        // memcpy allows unaligned addresses, and since mask and data are loaded alike, the
        // machine's byte order does not matter.
        std::memcpy(&bytes, in + i, 8);
        bytes ^= word;
        std::memcpy(out + i, &bytes, 8);
    }
    // The last 0 to 7 bytes: of 19, two words cover 16 and this loop the other three.
    for (; i < count; ++i) out[i] = static_cast<unsigned char>(in[i] ^ mask[(offset + i) & 3]);
}

}  // namespace

// The 20-byte digest becomes 28 characters. An empty string means that the digest could not be
// computed.
std::string acceptValue(const std::string& key) {
    std::string text = key + kGuid;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1) return std::string();
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(n));
}

bool isValidKey(const std::string& key) {
    // 16 bytes are 22 base64 characters and "==".
    if (key.size() != 24 || key[22] != '=' || key[23] != '=') return false;
    for (size_t i = 0; i < 22; ++i)
        if (!isBase64Character(key[i])) return false;
    return true;
}

// 0x80 marks the frame as final, and the mask bit in the second byte stays clear. The shortest
// length form is chosen: 5 is stored in the second byte itself, 300 as 126, 0x01, 0x2C, and 70000
// as 127 followed by eight bytes, highest first.
int frameHead(unsigned char* head, Opcode opcode, std::uint64_t payloadLength) {
    head[0] = static_cast<unsigned char>(0x80 | opcode);
    if (payloadLength < 126) {
        head[1] = static_cast<unsigned char>(payloadLength);
        return 2;
    }
    if (payloadLength <= 0xFFFF) {
        head[1] = 126;
        head[2] = static_cast<unsigned char>(payloadLength >> 8);
        head[3] = static_cast<unsigned char>(payloadLength);
        return 4;
    }
    head[1] = 127;
    for (int i = 0; i < 8; ++i) head[2 + i] = static_cast<unsigned char>(payloadLength >> (56 - 8 * i));
    return 10;
}

std::string closePayload(int code, const std::string& reason) {
    std::string payload;
    payload.push_back(static_cast<char>((code >> 8) & 0xFF));
    payload.push_back(static_cast<char>(code & 0xFF));
    // Two bytes of code and 123 of reason make the 125 a control frame may hold.
    payload.append(reason, 0, 123);
    return payload;
}

// The lead byte gives the number of continuation bytes and the least code point that needs this
// length. Empty input is valid.
bool isUTF8(const unsigned char* bytes, std::size_t count) {
    size_t i = 0;
    while (i < count) {
        unsigned char c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more;
        unsigned int point;
        unsigned int least;
        if ((c & 0xE0) == 0xC0) {
            more = 1, point = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, point = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, point = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // i + more is the index of the sequence's last byte; a sequence cut off by the end is
        // refused before anything past it is read.
        if (i + static_cast<size_t>(more) >= count) return false;
        for (int k = 1; k <= more; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            point = (point << 6) | (bytes[i + k] & 0x3F);
        }
        // Examples: C0 80 gives 0, below the least 0x80, so it is overlong; ED A0 80 gives the
        // surrogate 0xD800; F4 90 80 80 gives 0x110000, past the last code point.
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += static_cast<size_t>(more) + 1;
    }
    return true;
}

Decoder::Event Decoder::fail(int code, const char* why) {
    failure = code;
    // Only the pointer is kept, so why must outlive the decoder; the callers pass literals.
    reason = why;
    done = true;
    return kFailure;
}

// Needs the complete head, mask included. For a second byte of 0xFE followed by 01 2C, the length
// field is 126, remaining becomes 300 and the mask is read from index 4. The mask's phase starts
// anew with each frame.
bool Decoder::takeHead() {
    fin = (head[0] & 0x80) != 0;
    opcode = static_cast<Opcode>(head[0] & 0x0F);
    int lengthField = head[1] & 0x7F;
    int at = 2;
    if (lengthField == 126) {
        remaining = (static_cast<std::uint64_t>(head[2]) << 8) | head[3];
        at = 4;
    } else if (lengthField == 127) {
        remaining = 0;
        for (int i = 0; i < 8; ++i) remaining = (remaining << 8) | head[2 + i];
        at = 10;
    } else {
        remaining = static_cast<std::uint64_t>(lengthField);
    }
    memcpy(mask, head + at, 4);
    maskOffset = 0;
    return true;
}

Decoder::Event Decoder::finishControl() {
    // Reset first, so that after a ping or pong the next call begins with a new head. inMessage
    // stays as it was, which lets a fragmented message continue behind them.
    state = kHead;
    headLength = 0;
    if (opcode == kPing) return kPingFrame;
    if (opcode == kPong) return kPongFrame;
    // Any close ends decoding, whether valid or not. receivedCode is set only after both checks;
    // an empty close leaves it at kNoStatus.
    done = true;
    if (controlPayload.size() == 1) return fail(kProtocolError, "close frame of one byte");
    if (controlPayload.size() >= 2) {
        int code = (static_cast<unsigned char>(controlPayload[0]) << 8) |
                   static_cast<unsigned char>(controlPayload[1]);
        if (!isSendableCloseCode(code)) return fail(kProtocolError, "close code not to be sent");
        if (!isUTF8(reinterpret_cast<const unsigned char*>(controlPayload.data()) + 2,
                    controlPayload.size() - 2))
            return fail(kInvalidPayload, "close reason not UTF-8");
        receivedCode = code;
    }
    return kCloseFrame;
}

Decoder::Event Decoder::decode(const unsigned char* in, std::size_t count, unsigned char* out,
                               std::size_t room, std::size_t& consumed, std::size_t& produced) {
    consumed = 0;
    produced = 0;
    while (!done) {
        if (state == kHead) {
            if (consumed == count) return kMoreInput;
            // Taken singly, since a head may arrive in pieces; headLength remembers the place
            // between calls.
            head[headLength++] = in[consumed++];
            if (headLength == 1) {
                // Told at the first byte: nothing that follows could make such a frame good.
                if ((head[0] & 0x70) != 0) return fail(kProtocolError, "reserved bits set");
                int code = head[0] & 0x0F;
                if (code != kContinuation && code != kText && code != kBinary && code != kClose &&
                    code != kPing && code != kPong)
                    return fail(kProtocolError, "unknown opcode");
                bool control = (code & 0x08) != 0;
                if (control && (head[0] & 0x80) == 0) return fail(kProtocolError, "fragmented control frame");
                if (code == kContinuation && !inMessage)
                    return fail(kProtocolError, "continuation without a message");
                if ((code == kText || code == kBinary) && inMessage)
                    return fail(kProtocolError, "new message inside a fragmented one");
                // Tested after the fragment rules, so a text frame inside an unfinished message is
                // reported as a protocol error, not as unsupported data.
                if (code == kText) return fail(kUnsupportedData, "text frames are not taken");
                continue;
            }
            if (headLength == 2) {
                if ((head[1] & 0x80) == 0) return fail(kProtocolError, "unmasked client frame");
                int lengthField = head[1] & 0x7F;
                if ((head[0] & 0x08) != 0 && lengthField > 125)
                    return fail(kProtocolError, "control frame too long");
            }
            int lengthField = head[1] & 0x7F;
            // Two bytes, the extended length and the mask: 6, 8 or 14 in all, the last filling
            // head exactly.
            int needed = 2 + (lengthField == 126 ? 2 : lengthField == 127 ? 8 : 0) + 4;
            if (headLength < needed) continue;
            takeHead();
            // Refused before any payload is taken; exactly kMaxFramePayload still passes.
            if (remaining > kMaxFramePayload) return fail(kMessageTooBig, "frame longer than 16 MiB");
            if ((opcode & 0x08) != 0) {
                controlPayload.clear();
            } else {
                // Only data frames change this, so a ping between two fragments does not end the
                // message.
                inMessage = !fin;
            }
            state = kPayload;
            headLength = 0;
            // An empty frame must finish here: the payload branch would return for lack of input
            // and report an empty ping only once further bytes came.
            if (remaining == 0) {
                state = kHead;
                if ((opcode & 0x08) != 0) return finishControl();
            }
            continue;
        }
        // The payload.
        std::size_t input = count - consumed;
        if (input == 0) return kMoreInput;
        std::size_t take = remaining < input ? static_cast<std::size_t>(remaining) : input;
        bool control = (opcode & 0x08) != 0;
        if (!control) {
            // Only data needs room in out; a control payload is collected even when out is full.
            // With 1000 bytes remaining, 600 in the input and room for 400, take is 400.
            if (room - produced == 0) return kMoreInput;
            if (take > room - produced) take = room - produced;
        }
        if (control) {
            for (std::size_t i = 0; i < take; ++i)
                controlPayload.push_back(static_cast<char>(in[consumed + i] ^ mask[(maskOffset + i) & 3]));
        } else {
            unmask(in + consumed, out + produced, take, mask, maskOffset);
        }
        consumed += take;
        if (!control) produced += take;
        // Keeps the mask in step across pieces: after 10 bytes the next one is unmasked with
        // mask[2].
        maskOffset += take;
        remaining -= take;
        // The end of a data frame raises no event; the loop goes on to the next head, so one call
        // can join the payload of several frames.
        if (remaining == 0) {
            state = kHead;
            if (control) return finishControl();
        }
    }
    // Reached when decode() is called again after the end, even after a valid close, so the caller
    // has to stop at kCloseFrame.
    return kFailure;
}

}  // namespace websocket

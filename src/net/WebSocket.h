// The server side of a WebSocket (RFC 6455) after its handshake: a Socket whose bytes travel in
// binary frames over another Socket (the plain connection, or its TLS session for "wss:").
//
// The command loop reads the payload of the client's binary messages through getInputStream() as
// one byte stream, whatever the frames were, and writes through write() and writeGathered(), each
// call going out as binary frames of at most kMaxSentFrame bytes. The input stream answers pings
// with pongs and a close frame with the same close code; a frame the RFC forbids (see
// WebSocketFrames.h) is answered with a close frame of its status code and a log line at level 3.
// After either the stream ends: the reader sees end of input, and later writes send nothing. There
// is no SocketReader (getReader() is NULL).
//
// Ownership: the transport Socket is borrowed and must outlive this object; it keeps the
// descriptor, which is never shut down or closed here. The destructor sends the close frame
// ("1000") when none was sent yet, then leaves the closing of the connection to the transport's
// owner, whose close drains the client's answer.
//
// Threads: the connection's thread reads (and so sends the pongs and the answering close); write()
// and writeGathered() may be called from other threads at the same time: frames are written whole,
// one at a time, under the frame lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "net/Socket.h"
#include "net/WebSocketFrames.h"

class WebSocket : public Socket {
  public:
    // A frame the server sends holds at most this many bytes (browsers take more, peers may limit).
    static constexpr int kMaxSentFrame = 1 << 20;

    // early: bytes the client sent behind its handshake that the HTTP reader already took; they are
    // decoded before anything the transport delivers.
    WebSocket(Socket& transport, const char* early, int earlyCount);
    ~WebSocket() override;

    int write(const char* bytes, int count) override;
    long long writeGathered(const iovec* parts, int count) override;
    bool waitForInput(int milliseconds) override;
    void setDrainLimitMillis(int millis) override { transport.setDrainLimitMillis(millis); }

  private:
    class Input;
    friend class Input;

    // Sends a control frame unless a close went out already; a close marks that it did.
    void sendControl(websocket::Opcode opcode, const std::string& payload);
    // Under frameLock: the frame's head and payload parts in one gathered write.
    bool sendFrameLocked(websocket::Opcode opcode, const iovec* parts, int count, long long length);

    Socket& transport;
    std::mutex frameLock;
    bool closeSent = false;  // under frameLock
};

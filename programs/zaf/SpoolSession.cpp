/*
 * Gives one command a randomly named session on the server and takes it away again, at the latest
 * in the destructor. The name is fixed at construction, create() asks for the session, and
 * created_ then decides whether remove() sends anything. The connection is only borrowed and must
 * outlive the object, because the destructor may still talk through it.
 */
#include "SpoolSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "Connection.h"
#include "Display.h"
#include "Events.h"

namespace zaf {

namespace {

std::string randomName() {
    unsigned char bytes[4] = {0, 0, 0, 0};
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool got = fd >= 0 && read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    if (fd >= 0) close(fd);
    // A failed open and a short read both end up here, so the name never rests on the zeros the
    // array starts with.
    if (!got) {
        std::random_device device;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
    }
    char text[16];
    std::snprintf(text, sizeof text, "zaf-%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

}  // namespace

SpoolSession::SpoolSession(Connection& connection) : connection_(connection), name_(randomName()) {}

SpoolSession::~SpoolSession() {
    remove();
}

void SpoolSession::create() {
    Display& display = connection_.display();
    int protocol = connection_.protocol();
    // A server with all of its session places taken holds "newSession" until one is free: it sends
    // the rank at once and whenever it improves, and its writers' status lines every second.
    auto observe = [&display, protocol](const std::string& raw) {
        ServerLine line = parseLine(raw, protocol);
        if (line.kind == ServerLine::Kind::Code && line.code == 199) return false;
        Hint hint = line.kind == ServerLine::Kind::Hint ? parseHint(line.text) : Hint();
        if (line.kind == ServerLine::Kind::Hint && hint.type == Hint::Type::Rank) {
            int ahead = static_cast<int>(hint.number);
            std::string text = "waiting for a session place on the server: all are taken, " +
                               std::to_string(ahead) + (ahead == 1 ? " client" : " clients") +
                               " ahead (Ctrl-C gives up)";
            display.progress("session", text);
            display.event(
                Json().set("event", "wait").set("for", "session").set("ahead", ahead).set("text", text));
            return false;
        }
        return true;
    };
    connection_.waitingCommand("newSession", {name_}, observe);
    // Only a wait that was shown as progress has a line to finish; a place given at once prints
    // nothing.
    if (display.stage() == "session") display.finish("a session place on the server came free");
    // Set after the command has returned: if it throws, there is no session for remove() to take
    // away.
    created_ = true;
}

void SpoolSession::remove() {
    if (!created_) return;
    // Cleared before anything is sent, so the destructor does nothing after an explicit remove(),
    // even one that failed.
    created_ = false;
    if (!connection_.client().isOpen()) return;
    // The destructor runs this, and an exception leaving a destructor ends the program, so errors
    // become warnings.
    try {
        // The reply is not looked at; only a refused "removeSession" means that the session stays.
        connection_.tryCommand("closeSession");
        ZAFClient::Reply reply = connection_.tryCommand("removeSession", {name_});
        if (!reply.ok())
            connection_.display().warn("the server kept the session " + name_ + ": " + reply.text());
    } catch (const std::exception& e) {
        connection_.display().warn("could not remove the session " + name_ + " on the server: " + e.what());
    }
}

}  // namespace zaf

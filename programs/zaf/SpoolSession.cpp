/*
 * Picks a random name at construction, opens the session under it in create() and takes it down in
 * remove(), which the destructor also calls. The flag created_ is set only after the newSession
 * call has returned, so a create() that throws leaves nothing to remove.
 */
#include "SpoolSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "Connection.h"
#include "Display.h"

namespace zaf {

namespace {

std::string randomName() {
    unsigned char bytes[4] = {0, 0, 0, 0};
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // A short read counts as a failure, and then all four bytes are drawn anew.
    bool got = fd >= 0 && read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    if (fd >= 0) close(fd);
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
    connection_.command("newSession", {name_});
    created_ = true;
}

void SpoolSession::remove() {
    if (!created_) return;
    // Cleared before the server is asked, so the destructor does not try again after an explicit
    // remove(), even one that failed.
    created_ = false;
    if (!connection_.client().isOpen()) return;
    try {
        // This reply is ignored; only the removal's reply decides about the warning.
        connection_.tryCommand("closeSession");
        ZAFClient::Reply reply = connection_.tryCommand("removeSession", {name_});
        if (!reply.ok())
            connection_.display().warn("the server kept the session " + name_ + ": " + reply.text());
    } catch (const std::exception& e) {
        connection_.display().warn("could not remove the session " + name_ + " on the server: " + e.what());
    }
}

}  // namespace zaf

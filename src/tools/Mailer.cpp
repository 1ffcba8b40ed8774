/*
 * Hands a message to an external mail program run as a child process and reports by a bool whether
 * it exited with status 0. send checks the address, starts the child, feeds it the body, closes
 * its input, logs its output to the end and only then asks for the exit status.
 */
#include "tools/Mailer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/Exception.h"
#include "core/Log.h"
#include "core/SigpipeBlock.h"
#include "tools/Process.h"

namespace {

// Writes the body while taking whatever the program says meanwhile, so neither side waits for the other.
// False when the program stopped reading early.
bool feed(Process& mail, const char* body) {
    // A mail program that stops reading early must not end the daemon with SIGPIPE.
    SigpipeBlock quiet;
    size_t length = strlen(body), written = 0;
    while (written < length) {
        int n = mail.writeStdinNonBlocking(body + written, static_cast<int>(length - written));
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN means the pipe is full; another error, such as EPIPE, means nobody reads the
        // rest.
        if (n < 0 && errno != EAGAIN) return false;
        mail.waitForIO();
        char drained[512];
        // Without this a program blocked on a full output pipe would stop reading the body.
        while (mail.readStdoutNonBlocking(drained, sizeof drained) > 0) {
        }
    }
    return true;
}

}  // namespace

const char* Mailer::program() {
    const char* configured = getenv("ZAF_MAIL_PROGRAM");
    return configured != nullptr && *configured != '\0' ? configured : "/usr/bin/mail";
}

bool Mailer::isUsableAddress(const char* address) {
    if (address == nullptr || *address == '\0' || *address == '-') return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(address); *p != '\0'; ++p)
        if (*p <= ' ' || *p == 127) return false;
    return true;
}

bool Mailer::send(const char* address, const char* subject, const char* body) {
    if (!isUsableAddress(address)) {
        gLog.log(3, String::tmp + "Mailer: not an address: <" + address + ">");
        return false;
    }
    try {
        Process mail(program());
        mail.addArg("-s");
        // The "%s" keeps percent signs in the subject from being read as conversions.
        mail.addArg("%s", subject);
        mail.addArg("%s", address);
        mail.logArgs();
        mail.start(nullptr, false);
        bool fed = feed(mail, body);
        // End of input tells the program that the body is complete; otherwise it could wait for
        // more until readLine times out.
        mail.closeStdin();
        while (char* line = mail.readLine(kTimeoutSeconds)) gLog.log(5, String::tmp + "mail: " + line);
        int result = mail.getResult();
        if (!fed || result != 0) {
            gLog.log(3, String::tmp + "Mailer: " + program() + " failed with " + result);
            return false;
        }
        return true;
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(3, String::tmp + "Mailer: " + program() + ": " + e->message);
        return false;
    }
}

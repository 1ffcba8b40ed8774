#include "tools/RootGate.h"

#include <strings.h>

#include <cerrno>
#include <cstring>

#include "core/Exception.h"
#include "core/Log.h"
#include "tools/Process.h"

namespace {

constexpr const char* kPamFailure = "Could not authenticate with PAM";

bool fitsOneLine(const char* text) {
    size_t length = std::strlen(text);
    return length <= static_cast<size_t>(RootGate::kMaxLineLength) && !std::strpbrk(text, "\r\n");
}

// The two input lines; wiped whatever way the call ends.
struct Credentials {
    char text[2 * RootGate::kMaxLineLength + 3] = {};
    int length = 0;
    ~Credentials() { explicit_bzero(text, sizeof text); }
};

}  // namespace

void RootGate::authenticate(const char* gatePath, const char* name, const char* password) {
    // A line end inside either word would shift the lines the program reads.
    if (!fitsOneLine(name) || !fitsOneLine(password) || !*name) throw new Exception("%s", kPamFailure);
    Credentials input;
    input.length = std::snprintf(input.text, sizeof input.text, "%s\n%s\n", name, password);

    Process gate(gatePath);
    gate.addArg("-pam");
    gate.start(nullptr, false);
    // The lines are far below a pipe's capacity and the program reads them before it writes anything, so
    // this never waits; a program that is already gone leaves its failure to the result.
    int written = 0;
    while (written < input.length) {
        int n = gate.writeStdinNonBlocking(input.text + written, input.length - written);
        if (n < 0 && errno == EAGAIN) {
            gate.waitForIO();
            continue;
        }
        if (n <= 0) break;
        written += n;
    }
    gate.closeStdin();

    bool authenticated = false;
    try {
        while (char* line = gate.readLine(kLineTimeoutSeconds)) {
            gLog.log(3, line);
            if (std::strstr(line, "authenticated")) authenticated = true;
        }
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        gLog.log(3, String::tmp + "ZAZizedOrez -pam: " + e->message);
        gate.terminate();
        throw new Exception("%s", kPamFailure);
    }
    if (gate.getResult() != 0 || !authenticated) throw new Exception("%s", kPamFailure);
}

int RootGate::prepareDevice(const char* gatePath, const char* device, int uid) {
    Process gate(gatePath);
    gate.addArg("-prepareDevice");
    gate.addArg("dev=%s", device);
    gate.addArg("uid=%d", uid);
    return runToEnd(gate);
}

int RootGate::rescanScsi(const char* gatePath) {
    Process gate(gatePath);
    gate.addArg("-scsi");
    return runToEnd(gate);
}

int RootGate::runToEnd(Process& process) {
    process.setOutputLog(static_cast<const char*>(nullptr));
    process.logArgs();
    return process.run();
}

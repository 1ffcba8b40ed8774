// setScheduler PID RR PRIORITY
//
// The server starts mkisofs feeding cdrecord and wants it scheduled round-robin so the writer never
// starves; once the server has given up root it asks this program. Installed set-user-id root, it
// trusts nothing it is given: the one request it knows is "RR" with a priority of 1 to 97 (what the
// burn asks for; 98 and 99 stay above anything a caller can raise, for the kernel's own threads and
// the administrator), and the
// target must be a process of the caller's own real user that the caller itself started (its parent
// is our parent). Exit 0 when the policy was set, 1 when it could not be, 2 for a refused request.
#include <sched.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The server's image pipe asks for this priority (ImagePipe::kPriority); nothing it starts needs more.
constexpr long kMaxPriority = 97;

[[noreturn]] void refuse(const char* why) {
    std::fprintf(stderr, "setScheduler: %s\n", why);
    std::fprintf(stderr, "usage: setScheduler PID RR PRIORITY (1-%ld)\n", kMaxPriority);
    std::exit(2);
}

// A positive decimal number without sign, blanks or leading zeros, at most `limit`; -1 otherwise.
long parseNumber(const char* text, long limit) {
    if (!*text || *text == '0' || std::strlen(text) > 9) return -1;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
    }
    return value <= limit ? value : -1;
}

struct ProcessOwner {
    long parent = -1;
    long realUid = -1;
};

// Reads "PPid:" and the real id of "Uid:" from /proc/PID/status.
ProcessOwner readOwner(long pid) {
    ProcessOwner owner;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("PPid:", 0) == 0) owner.parent = std::strtol(line.c_str() + 5, nullptr, 10);
        if (line.rfind("Uid:", 0) == 0) owner.realUid = std::strtol(line.c_str() + 4, nullptr, 10);
    }
    return owner;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing of the caller's environment may steer a program that runs with root's rights.
    if (getauxval(AT_SECURE) != 0 || getuid() != geteuid()) {
        if (clearenv() != 0) return 2;
    }
    if (argc != 4) refuse("wrong number of arguments");
    long pid = parseNumber(argv[1], 999999999);
    if (pid <= 1) refuse("invalid process id");
    if (std::strcmp(argv[2], "RR") != 0) refuse("only the policy RR is offered");
    long priority = parseNumber(argv[3], kMaxPriority);
    if (priority < 1) refuse("invalid priority");

    // A descriptor of the process, taken before the checks, tells afterwards whether the checked
    // process is still the one behind the number.
    struct ProcessHandle {
        int fd;
        ~ProcessHandle() {
            if (fd >= 0) close(fd);
        }
    } handle{static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0))};
    if (handle.fd < 0) refuse("no such process");
    ProcessOwner owner = readOwner(pid);
    if (owner.parent != static_cast<long>(getppid()) || owner.realUid != static_cast<long>(getuid()))
        refuse("the process is not one the caller started");
    if (syscall(SYS_pidfd_send_signal, handle.fd, 0, nullptr, 0) != 0) refuse("no such process");

    sched_param parameter{};
    parameter.sched_priority = static_cast<int>(priority);
    if (sched_setscheduler(static_cast<pid_t>(pid), SCHED_RR, &parameter) != 0) {
        std::fprintf(stderr, "setScheduler: sched_setscheduler: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

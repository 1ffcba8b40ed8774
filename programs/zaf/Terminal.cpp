/*
 * Asks the terminal driver about a stream, and reads a password from /dev/tty, so redirected
 * standard input and output do not matter.
 */
#include "Terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Interrupt.h"

namespace zaf {

bool isTerminal(int fd) {
    return isatty(fd) == 1;
}

int terminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string readPassword(const std::string& prompt) {
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) throw std::runtime_error("no terminal to ask for the password on: set ZAF_PASSWORD");
    termios saved{};
    bool echoOff = tcgetattr(tty, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still shows the newline of Enter, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    (void)!write(tty, prompt.data(), prompt.size());
    std::string line;
    bool interrupted = false, failed = false;
    for (;;) {
        char c;
        ssize_t n = read(tty, &c, 1);
        // A signal can break off read() with EINTR; only a pending Ctrl-C ends the loop, and it
        // throws after echo is restored.
        if (n < 0 && errno == EINTR) {
            if (interruptPending()) {
                interrupted = true;
                break;
            }
            continue;
        }
        if (n <= 0) {
            // End of input after some characters returns them; Enter alone returns an empty
            // password without an error.
            failed = line.empty();
            break;
        }
        if (c == '\n') break;
        line += c;
    }
    if (echoOff) tcsetattr(tty, TCSAFLUSH, &saved);
    if (interrupted) (void)!write(tty, "\n", 1);
    close(tty);
    if (interrupted) throw Interrupted();
    if (failed) throw std::runtime_error("no password was typed");
    return line;
}

}  // namespace zaf

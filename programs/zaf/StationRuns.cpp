// zaf burn and zaf status over several servers (Stations.h).
//
// A shared burn runs one zaf per server rather than threads in this one: each child is an ordinary
// zaf burn (its own connection, session, upload, job and Ctrl-C handling, all as tested alone), and
// this process only starts them with an argument vector each and shows their lines.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "Display.h"
#include "Interrupt.h"
#include "Printable.h"
#include "Stations.h"
#include "Terminal.h"

extern char** environ;

namespace zaf {

namespace {

// Closes its descriptor at the end of its life. An object that holds one must not be copied, as
// both would close the same number; runSharedBurn therefore sizes its vector of Child once and
// only shrinks it.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// One child zaf and what it has said so far.
struct Child {
    std::string label;  // the server, "127.0.0.1:12411"
    pid_t pid = -1;
    Descriptor out, err;
    // What came after the last newline of each pipe, kept until the rest of that line arrives.
    std::string outPending, errPending;
    std::string line;  // its last line of progress
    int status = -1;
};

std::string selfProgram() {
    char path[4096];
    ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0) return "zaf";
    // readlink writes no terminating null, so the length it returned bounds the string.
    return std::string(path, static_cast<size_t>(size));
}

// The command line again with the server and the copies of one share: given last among the options,
// they win over the ones given (before a "--", after which every word is a path); --tls for a
// station spoken to with TLS that the command line did not ask it of.
std::vector<std::string> childArguments(const std::vector<std::string>& invocation, const std::string& server,
                                        int copies, bool addTls) {
    std::vector<std::string> args;
    // "burn docs -- -x" becomes "burn docs --server=... --copies=2 -- -x". Without a "--" find
    // returns the end, the new options go last and the final insert adds nothing.
    auto dashes = std::find(invocation.begin(), invocation.end(), "--");
    args.insert(args.end(), invocation.begin(), dashes);
    args.push_back("--server=" + server);
    args.push_back("--copies=" + std::to_string(copies));
    if (addTls) args.push_back("--tls");
    args.insert(args.end(), dashes, invocation.end());
    return args;
}

// Starts one child with its standard output and error on pipes whose read ends go into child. args
// must not hold the program's name, which is put in front here. Throws when a pipe or the process
// cannot be made.
void spawnChild(Child& child, const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment) {
    int out[2], err[2];
    // The copies made by dup2 lose the close-on-exec flag, so the child keeps just descriptors 1
    // and 2. Without the flag it would also inherit the original pipe ends and the read ends of
    // the children started before it.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    child.out.fd = out[0];
    // Closes this process's write end when the function returns. Were it left open, the read end
    // would never report its end and the loop in runSharedBurn would not finish.
    Descriptor outWrite{out[1]};
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    child.err.fd = err[0];
    Descriptor errWrite{err[1]};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With no terminal on their standard input, several children never compete for what the user
    // types.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // These pointers borrow from program, args and environment, which all outlive the posix_spawn
    // call.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int rc = posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + strerror(rc));
}

// The children's lines, one per server: redrawn in place on a terminal, else each line as it comes
// with its server in front.
class StationLines {
  public:
    StationLines(Display& display, std::vector<Child>& children) : display_(display), children_(children) {}
    ~StationLines() { draw(); }

    void outLine(Child& child, const std::string& line) {
        if (display_.json() && !line.empty() && line[0] == '{') {
            std::printf("{\"server\":%s,%s\n", jsonQuote(child.label).c_str(), line.c_str() + 1);
            std::fflush(stdout);
        } else if (!display_.json()) {
            std::printf("%s: %s\n", printable(child.label).c_str(), printable(line).c_str());
            std::fflush(stdout);
        }
    }

    void errLine(Child& child, std::string line) {
        // The child's own prefix goes, since the plain output below puts "zaf: " and the server in
        // front again.
        if (line.rfind("zaf: ", 0) == 0) line.erase(0, 5);
        if (display_.mode() == DisplayMode::Terminal) {
            // A blank line of a server's message would blank the server's line.
            if (line.empty()) return;
            child.line = line;
            draw();
            return;
        }
        child.line = line;
        std::fprintf(stderr, "zaf: %s: %s\n", printable(child.label).c_str(), printable(line).c_str());
        std::fflush(stderr);
    }

  private:
    void draw() {
        if (display_.mode() != DisplayMode::Terminal) return;
        size_t width = static_cast<size_t>(terminalColumns(2));
        // Every pass ends with one newline per child, so going up by that many rows returns to the
        // first server's line. The first pass has nothing to go back over.
        if (drawn_) std::fprintf(stderr, "\x1b[%zuA", children_.size());
        for (const Child& c : children_) {
            std::string text = c.label + "  " + printable(c.line);
            // A line that wrapped would take two rows and the move up would then fall short, so
            // the text is kept one column under the width.
            if (width > 1 && text.size() > width - 1) text = text.substr(0, width - 1);
            std::fprintf(stderr, "\r%s\x1b[K\n", text.c_str());
        }
        std::fflush(stderr);
        drawn_ = true;
    }

    Display& display_;
    std::vector<Child>& children_;
    bool drawn_ = false;
};

// Takes what the descriptor has; false at its end.
bool readLines(int fd, std::string& pending, const std::function<void(const std::string&)>& each) {
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    // Being interrupted or finding nothing yet is not the end; the caller keeps the descriptor and
    // polls again.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (got <= 0) {
        // A last line without a newline is still handed on when the pipe ends.
        if (!pending.empty()) each(pending);
        pending.clear();
        return false;
    }
    pending.append(buffer, static_cast<size_t>(got));
    // A read may stop anywhere in a line: "ab\ncd" hands on "ab" and keeps "cd" for the next call.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        // The "\r" of a "\r\n" ending goes first; otherwise the search below would find it and
        // hand on an empty line. After that "10%\r20%" gives "20%".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A terminal's live line is redrawn with "\r": its last state counts.
        size_t cr = line.rfind('\r');
        each(cr == std::string::npos ? line : line.substr(cr + 1));
    }
    return true;
}

}  // namespace

// Starts a child for each station with a share, shows their lines until all pipes have ended, then
// collects the exit statuses. shares runs parallel to stations and needs an entry for each of
// them.
int runSharedBurn(Context& context, const std::vector<Station>& stations, const std::vector<int>& shares) {
    Display& display = *context.display;
    std::vector<std::string> environment;
    // Both variables are dropped so that a child sees only what is set for it here, never two
    // entries of one name. The lengths 13 and 11 include the equals sign, so a longer name such as
    // ZAF_SERVERS is kept.
    for (char** e = environ; *e != nullptr; e++)
        if (std::strncmp(*e, "ZAF_PASSWORD=", 13) != 0 && std::strncmp(*e, "ZAF_SERVER=", 11) != 0)
            environment.push_back(*e);
    // The password asked for once here serves every server.
    if (!context.connection.password.empty())
        environment.push_back("ZAF_PASSWORD=" + context.connection.password);
    std::string program = selfProgram();
    // Sized for every station up front, so the elements and their descriptors do not move while
    // children are started.
    std::vector<Child> children(stations.size());
    size_t started = 0;
    for (size_t i = 0; i < stations.size(); i++) {
        if (shares[i] == 0) continue;
        // Children are packed without gaps: shares of 2, 0 and 1 use children 0 and 1 for stations
        // 0 and 2.
        Child& child = children[started];
        child.label = stations[i].address.text();
        display.say("zaf: " + std::to_string(shares[i]) + (shares[i] == 1 ? " copy" : " copies") + " on " +
                    child.label + (stations[i].name.empty() ? "" : " (" + stations[i].name + ")"));
        spawnChild(child, program,
                   childArguments(context.invocation, child.label, shares[i],
                                  stations[i].tls && !context.connection.tls),
                   environment);
        started++;
    }
    // An unused Child must not reach the waiting below: its pid is -1, which tells waitpid to take
    // any child.
    children.resize(started);
    {
        StationLines lines(display, children);
        // Two pipes per child; the loop is over when each has reported its end.
        size_t open = 2 * children.size();
        while (open > 0) {
            // Rebuilt every round so that closed pipes drop out. owners runs parallel to watched
            // and tells whose pipe an entry is, true standing for standard output.
            std::vector<pollfd> watched;
            std::vector<std::pair<Child*, bool>> owners;
            for (Child& c : children) {
                if (c.out.fd >= 0) {
                    watched.push_back({c.out.fd, POLLIN, 0});
                    owners.push_back({&c, true});
                }
                if (c.err.fd >= 0) {
                    watched.push_back({c.err.fd, POLLIN, 0});
                    owners.push_back({&c, false});
                }
            }
            // A Ctrl-C reaches the children too (one process group): each handles its own and ends,
            // which ends their pipes here.
            if (poll(watched.data(), watched.size(), 1000) < 0 && errno != EINTR) break;
            takeInterrupts();
            for (size_t w = 0; w < watched.size(); w++) {
                // Any event leads to a read, not just POLLIN: a pipe whose writer has gone may
                // report only POLLHUP, and it is the read that then finds the end.
                if (watched[w].revents == 0) continue;
                Child& c = *owners[w].first;
                bool out = owners[w].second;
                bool more = out ? readLines(c.out.fd, c.outPending,
                                            [&](const std::string& l) { lines.outLine(c, l); })
                                : readLines(c.err.fd, c.errPending,
                                            [&](const std::string& l) { lines.errLine(c, l); });
                if (!more) {
                    Descriptor& d = out ? c.out : c.err;
                    close(d.fd);
                    // Keeps the next round from watching the pipe and the destructor from closing
                    // the number a second time.
                    d.fd = -1;
                    open--;
                }
            }
        }
    }
    int worst = kExitOk;
    for (Child& c : children) {
        int status = 0;
        // A signal can cut the wait short, in which case it is simply repeated.
        while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal has no exit status of its own and counts as a failure.
        c.status = WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailure;
        // The first status other than success stays, except that a cancelled child overrides it:
        // 0, 1, 0 gives 1, and a cancellation anywhere in the list gives kExitCancelled.
        if (c.status == kExitCancelled || worst == kExitOk) worst = c.status;
    }
    return worst;
}

// Prints what is already known about the stations, as one JSON event for each or as a table with a
// column for each. It contacts no server itself.
int runStatusOfStations(Context& context, const std::vector<Station>& stations) {
    if (context.display->json()) {
        for (const Station& s : stations) {
            std::string writers = "[";
            // A size above 1 means that something follows the opening bracket, so a comma is due.
            for (const std::string& w : s.writerLines)
                writers += (writers.size() > 1 ? "," : "") + jsonQuote(w);
            context.display->event(Json()
                                       .set("event", "station")
                                       .set("server", s.address.text())
                                       .set("name", s.name)
                                       .set("reachable", s.reachable)
                                       .set("error", s.error)
                                       .set("product", s.product)
                                       .set("media", s.media)
                                       .set("writers", s.writers)
                                       .set("freeWriters", s.freeWriters)
                                       .set("jobs", s.jobs)
                                       .setRaw("writerStates", writers + "]"));
        }
        return kExitOk;
    }
    // One column per server, the rows their facts.
    size_t rows = 0;
    // The station with the most writers sets the number of writer rows.
    for (const Station& s : stations) rows = std::max(rows, s.writerLines.size());
    std::vector<std::string> labels = {"server", "product", "media", "writers", "jobs"};
    for (size_t w = 0; w < rows; w++) labels.push_back("writer " + std::to_string(w + 1));
    std::vector<std::vector<std::string>> columns;
    for (const Station& s : stations) {
        std::vector<std::string> column = {s.address.text() + (s.name.empty() ? "" : " (" + s.name + ")")};
        // An unreachable station whose product is known still gets its full column; the error
        // takes the place of the facts only when there are none.
        if (!s.reachable && s.product.empty()) {
            column.push_back("unreachable: " + s.error);
        } else {
            column.push_back(s.product);
            column.push_back(s.media);
            column.push_back(std::to_string(s.freeWriters) + " of " + std::to_string(s.writers) + " free");
            column.push_back(std::to_string(s.jobs) + " queued or under way");
            for (const std::string& w : s.writerLines) column.push_back(w);
        }
        // Escaped before the widths are measured, because an escape is longer than the byte it
        // replaces.
        for (std::string& cell : column) cell = printable(cell);
        // Fills short columns with empty cells, so that every row exists in every column. An
        // unreachable station has just two cells of its own.
        column.resize(labels.size());
        columns.push_back(column);
    }
    size_t labelWidth = 0;
    for (const std::string& l : labels) labelWidth = std::max(labelWidth, l.size());
    std::vector<size_t> widths;
    for (const auto& column : columns) {
        size_t width = 0;
        for (const std::string& cell : column) width = std::max(width, cell.size());
        widths.push_back(width);
    }
    // Cells are padded to their column's width, except in the last column. Blanks left at the end
    // by empty cells are trimmed before printing.
    for (size_t r = 0; r < labels.size(); r++) {
        std::string line = labels[r] + std::string(labelWidth - labels[r].size(), ' ');
        for (size_t c = 0; c < columns.size(); c++)
            line += "  " + columns[c][r] +
                    (c + 1 < columns.size() ? std::string(widths[c] - columns[c][r].size(), ' ') : "");
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
    // Stations that cannot be reached are part of the answer and do not change the exit status.
    return kExitOk;
}

}  // namespace zaf

/*
 * Starts Chromium as a child process and drives one page of it by JSON messages over two pipes.
 * The constructor opens the page and attaches to it; the session id it gets back goes with each
 * later page command. A command is written with a fresh id, then the answers are read until the
 * one with that id comes, so one command is under way at a time. Page loads are awaited by marking
 * the old document and polling until a complete one without the mark is there.
 */
#include "HeadlessChromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zaftest {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// How long one answer of the browser may take; page loads of the local server are far quicker.
constexpr int kAnswerSeconds = 60;

// Walks the directories between the colons and takes the first that holds an executable of that
// name. With "/usr/bin:/bin" from is 0, then 9, then 14, which is past the size of 13 and ends the
// loop. Empty entries are skipped.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= dirs.size()) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        std::string candidate = dirs.substr(from, to - from) + "/" + program;
        if (to > from && access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    throw std::runtime_error(program + " is not on PATH (scripts/install-deps.sh installs it)");
}

// Collects six bits a digit and gives out a byte as soon as eight are there. For "TQ==" T is 19
// and Q is 16: 19 * 64 + 16 = 1232 with count 12, and shifted right by 4 that is 77, "M". The four
// bits left over are dropped.
std::string decodeBase64(const std::string& text) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        size_t value = digits.find(c);
        if (value == std::string::npos) continue;  // padding and line breaks
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// A script error caused by the page going away under it, which a page load may do.
bool isContextLost(const std::runtime_error& e) {
    std::string text = e.what();
    return text.find("context") != std::string::npos ||
           text.find("Inspected target navigated") != std::string::npos;
}

}  // namespace

HeadlessChromium::HeadlessChromium(const std::vector<std::string>& arguments) {
    std::string program = onPath("chromium");
    char pattern[] = "/tmp/zafchromium-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    profile_ = pattern;

    std::vector<std::string> args = {program,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile_,
                                     "--remote-debugging-pipe"};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), arguments.begin(), arguments.end());
    args.push_back("about:blank");
    // The pointers lead into the strings of args, so args must not change from here to execv.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string logPath = profile_ + "/chromium.log";

    int commands[2], answers[2];
    // Close-on-exec keeps the parent's ends out of the browser. Otherwise it would hold a writing
    // end of its own command pipe and never see that pipe end.
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
        // The protocol's descriptors are 3 (commands in) and 4 (answers out); dup2 clears O_CLOEXEC.
        int in = fcntl(commands[0], F_DUPFD, 10);
        // Both ends are first copied to 10 or above, because the pipes may themselves have got 3
        // or 4. A direct dup2 to 3 could then close the end still needed for 4.
        int out = fcntl(answers[1], F_DUPFD, 10);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        dup2(in, 3);
        dup2(out, 4);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must give up the child's ends: while it held the writing end of the answers, a
    // browser that ended would never show as end of file.
    close(commands[0]);
    close(answers[1]);
    if (log >= 0) close(log);
    if (null >= 0) close(null);
    toBrowser_ = commands[1];
    fromBrowser_ = answers[0];
    if (pid_ < 0) throw std::runtime_error("fork failed");

    // These two go to the browser itself, without a session. Only after session_ is set can call()
    // reach the page.
    json target = send({{"method", "Target.createTarget"}, {"params", {{"url", "about:blank"}}}});
    json attached = send({{"method", "Target.attachToTarget"},
                          {"params", {{"targetId", target["targetId"]}, {"flatten", true}}}});
    session_ = attached["sessionId"];
    call("Page.enable");
    call("Runtime.enable");
    setWidth(width_);
}

// Asks the browser to close, then gives it ten seconds to end before it is killed. The profile is
// removed last, when the process that writes to it has been waited for.
HeadlessChromium::~HeadlessChromium() {
    if (pid_ > 0) {
        try {
            send({{"method", "Browser.close"}});
        } catch (const std::runtime_error&) {
            // It may have gone already; it is stopped below either way.
        }
        if (toBrowser_ >= 0) close(toBrowser_);
        auto deadline = Clock::now() + std::chrono::seconds(10);
        int status;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else if (toBrowser_ >= 0) {
        close(toBrowser_);
    }
    if (fromBrowser_ >= 0) close(fromBrowser_);
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
}

json HeadlessChromium::send(const json& message) {
    json full = message;
    int id = nextId_++;
    full["id"] = id;
    std::string text = full.dump();
    // A zero byte ends each message. It cannot occur inside one, since dump() escapes control
    // characters in strings.
    text.push_back('\0');
    // A pipe may take only part of a long message, so the rest is written in further rounds.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(toBrowser_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("chromium does not take commands any more");
        done += static_cast<size_t>(n);
    }
    json answer = readMessage(id);
    if (answer.contains("error"))
        throw std::runtime_error(std::string(message["method"]) + ": " + answer["error"].dump());
    return answer["result"];
}

// Splits the stream at zero bytes and drops each message without this id. What follows the last
// zero byte stays in pending_ and is completed by later reads, even those of a later command. The
// deadline is set once, so a steady flow of events does not extend it.
json HeadlessChromium::readMessage(int id) {
    auto deadline = Clock::now() + std::chrono::seconds(kAnswerSeconds);
    for (;;) {
        // Events come between the answers; only the answer to this command counts.
        for (size_t end; (end = pending_.find('\0')) != std::string::npos;) {
            json message = json::parse(pending_.substr(0, end));
            pending_.erase(0, end + 1);
            if (message.contains("id") && message["id"] == id) return message;
        }
        long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw std::runtime_error("chromium did not answer within the time-out");
        pollfd p{fromBrowser_, POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        // Nothing came in the time left; the next round finds the deadline passed and throws.
        if (rc <= 0) continue;
        char buffer[65536];
        ssize_t n = read(fromBrowser_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("chromium ended; its log: " + profile_ + "/chromium.log");
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

json HeadlessChromium::call(const std::string& method, const json& params) {
    return send({{"method", method}, {"params", params}, {"sessionId", session_}});
}

json HeadlessChromium::evaluate(const std::string& expression) {
    json result = call("Runtime.evaluate",
                       {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
    if (result.contains("exceptionDetails"))
        throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
    const json& value = result["result"];
    // A script that yields undefined has no value in its answer and gives a JSON null here.
    return value.contains("value") ? value["value"] : json();
}

// The mark zafLeaving lives in the old document's window. Without that test the old page, still
// complete, would pass for the new one before the navigation has begun.
void HeadlessChromium::waitForLoad() {
    auto deadline = Clock::now() + std::chrono::seconds(kAnswerSeconds);
    while (Clock::now() < deadline) {
        try {
            if (evaluate("window.zafLeaving === undefined && document.readyState === 'complete'") == true)
                return;
        } catch (const std::runtime_error& e) {
            // The script ran while one document gave way to the next; the next round asks the new
            // one.
            if (!isContextLost(e)) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the page did not load within the time-out");
}

void HeadlessChromium::addInitScript(const std::string& source) {
    call("Page.addScriptToEvaluateOnNewDocument", {{"source", source}});
}

void HeadlessChromium::open(const std::string& url) {
    // A url that differs from the current one only in its fragment keeps the document and the
    // mark, so the wait would end in the time-out.
    evaluate("window.zafLeaving = true");
    json result = call("Page.navigate", {{"url", url}});
    // A failed navigation, such as a refused connection, is no protocol error: it is reported
    // inside an ordinary result.
    if (result.contains("errorText")) throw std::runtime_error(url + ": " + std::string(result["errorText"]));
    waitForLoad();
}

// The expression must really lead to a new document. If the page stays, so does the mark, and
// waitForLoad() throws after kAnswerSeconds.
void HeadlessChromium::leaveBy(const std::string& expression) {
    evaluate("window.zafLeaving = true");
    try {
        evaluate(expression);
    } catch (const std::runtime_error& e) {
        // The page may go before the script's answer is out, which here means that it worked.
        if (!isContextLost(e)) throw;
    }
    waitForLoad();
}

void HeadlessChromium::setWidth(int width) {
    // Kept for screenshot(), whose clip has to be as wide as the page is laid out. Widths below
    // 600 are also shown as on a mobile device: 375 is, 1280 is not.
    width_ = width;
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", width < 600}});
}

void HeadlessChromium::screenshot(const std::string& path) {
    // The clip takes the height of the whole content, which may exceed the 900 pixels of the
    // viewport; hence captureBeyondViewport. With both scales at 1, a CSS pixel is one pixel of
    // the image.
    json metrics = call("Page.getLayoutMetrics");
    double height = metrics["cssContentSize"]["height"];
    json shot = call("Page.captureScreenshot",
                     {{"format", "png"},
                      {"captureBeyondViewport", true},
                      {"clip", {{"x", 0}, {"y", 0}, {"width", width_}, {"height", height}, {"scale", 1}}}});
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << decodeBase64(shot["data"]);
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace zaftest

/*
 * Runs a real Prometheus that scrapes one local port each second, and asks it for results over its
 * HTTP interface. The constructor writes the configuration and launches the program on a free
 * port, again on another one if that port was taken meanwhile. It returns only when the server
 * says it is ready, so queries may follow at once, though a first scrape may still be to come. Its
 * output goes to a log file whose text is added to the error messages.
 */
#include "PrometheusServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "DaemonSandbox.h"
#include "client/Client.h"

namespace zaftest {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kProgram = "/usr/bin/prometheus";
// Its start on a loaded two-core machine (the storage opened, the web listener up) takes seconds; a
// minute and more is no start at all.
constexpr auto kReadyTime = std::chrono::seconds(120);
// Between the choice of a free port and Prometheus listening on it another process may take it, so
// one try is not enough.
constexpr int kStartAttempts = 3;

// Everything but the unreserved characters becomes a percent sign and two hex digits: "up{}" turns
// into "up%7B%7D". The bytes are read as unsigned, because isalnum() is undefined for negative
// values.
std::string urlEncoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for the percent sign, two digits and the closing zero.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

// The status code and the body of one GET to Prometheus; 0 when it does not answer (not listening yet).
std::pair<int, std::string> get(int port, const std::string& uri) {
    std::string answer;
    try {
        ZAFClient client;
        client.setTimeout(30000);
        client.connectRaw("127.0.0.1", port);
        // Sent without closing the sending side: Go's server takes a half-closed connection for a
        // client gone and cancels the query.
        client.sendRaw("GET " + uri + " HTTP/1.0\r\n\r\n");
        answer = client.readAll();
    } catch (const std::runtime_error&) {
        return {0, ""};
    }
    // "HTTP/1.0 200 OK"
    if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0) return {0, ""};
    // The code stands at the positions 9 to 11, after "HTTP/1.0" and a blank. For 200 the value
    // goes 2, 20, 200.
    int code = 0;
    for (size_t i = 9; i < 12 && std::isdigit(static_cast<unsigned char>(answer[i])) != 0; ++i)
        code = code * 10 + (answer[i] - '0');
    size_t body = answer.find("\r\n\r\n");
    return {code, body == std::string::npos ? "" : answer.substr(body + 4)};
}

}  // namespace

PrometheusServer::PrometheusServer(int targetPort) {
    if (access(kProgram.c_str(), X_OK) != 0)
        throw std::runtime_error(kProgram + " is missing (scripts/install-deps.sh installs \"prometheus\")");
    // Prometheus refuses a scrape time-out longer than the interval, so with an interval of one
    // second both are set.
    writeFile(dir_ / "prometheus.yml",
              "global:\n"
              "  scrape_interval: 1s\n"
              "  scrape_timeout: 1s\n"
              "  evaluation_interval: 1s\n"
              "scrape_configs:\n"
              "  - job_name: zafserver\n"
              "    metrics_path: /metrics\n"
              "    static_configs:\n"
              "      - targets: ['127.0.0.1:" +
                  std::to_string(targetPort) + "']\n");
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt)
        if (launch()) return;
    throw std::runtime_error("prometheus found no free port:\n" + logText());
}

PrometheusServer::~PrometheusServer() {
    stop();
}

// Starts the program and polls it until it is ready, has ended or the time is up. Each call picks
// a new port, and port_ is then the one that the queries use.
bool PrometheusServer::launch() {
    port_ = freePort();
    std::vector<std::string> args = {kProgram, "--config.file=" + (dir_ / "prometheus.yml"),
                                     "--storage.tsdb.path=" + (dir_ / "data"),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port_)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string logPath = dir_ / "prometheus.log";
    const std::string& home = dir_.path();

    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || null < 0) {
        if (log >= 0) close(log);
        if (null >= 0) close(null);
        throw std::runtime_error("cannot open " + logPath);
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        // Runs in its own directory, so that files with relative names land there and not where
        // the tests were started.
        if (chdir(home.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(log);
    close(null);
    if (pid_ < 0) throw std::runtime_error("fork failed");

    auto deadline = Clock::now() + kReadyTime;
    while (Clock::now() < deadline) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process has been waited for and its number may be given to another one; stop()
            // must not signal it.
            pid_ = -1;
            if (logText().find("address already in use") != std::string::npos) return false;
            throw std::runtime_error("prometheus ended before it was ready:\n" + logText());
        }
        if (get(port_, "/-/ready").first == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The destructor does not run for an object whose constructor throws, so the process has to be
    // stopped here.
    stop();
    throw std::runtime_error("prometheus was not ready in time:\n" + logText());
}

// Asks with SIGTERM and kills after 20 seconds. As pid_ is reset at the end, a further call does
// nothing.
void PrometheusServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(20);
    int status;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid_ = -1;
}

nlohmann::json PrometheusServer::query(const std::string& expression) {
    auto [code, body] = get(port_, "/api/v1/query?query=" + urlEncoded(expression));
    // Parsed without exceptions: an empty or broken body gives a discarded value, and the check
    // below reports it with the code and the log.
    nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (code != 200 || answer.is_discarded() || answer.value("status", "") != "success")
        throw std::runtime_error("prometheus' query " + expression + " answered " + std::to_string(code) +
                                 ": " + body + "\n" + logText());
    return answer["data"]["result"];
}

// Gives a number only when exactly one series matches; none and several both give nothing. A
// scalar expression gives nothing either, as its result is the pair of time and value itself, of
// size 2.
std::optional<double> PrometheusServer::value(const std::string& expression) {
    nlohmann::json result = query(expression);
    if (result.size() != 1) return std::nullopt;
    // [ 1767145000.123, "42" ]: the time, then the value as text.
    return std::stod(result[0]["value"][1].get<std::string>());
}

// The answer's JSON as plain text, for messages; empty when the server does not answer, with no
// exception.
std::string PrometheusServer::targets() {
    return get(port_, "/api/v1/targets").second;
}

std::string PrometheusServer::logText() const {
    return readFile(dir_ / "prometheus.log");
}

}  // namespace zaftest

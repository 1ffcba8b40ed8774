// Debian's Chromium, headless, driven through its DevTools protocol, for tests that look at the
// server's pages as a browser shows them: scripts run, forms are sent, links and origins are a
// browser's own.
//
// The browser is found on PATH ("chromium") and started with a fresh profile directory and
// --remote-debugging-pipe: the protocol's JSON messages go over two pipes (the child's descriptors 3
// and 4), so no port is opened and nothing else can talk to it. It loads nothing on its own (no
// first-run pages, no updates, no sync, no QUIC), and runs without its sandbox only when the tests
// run as root, where Chromium refuses to start with it. One page is open; every call works on it.
//
// Failures throw std::runtime_error: no chromium on PATH, a browser that ends or does not answer
// within the time-out, a protocol error, a script that throws. The destructor closes the browser,
// waits for it and removes the profile directory.
//
// Threads: one thread at a time.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zaftest {

class HeadlessChromium {
  public:
    // arguments are added to the browser's command line (a certificate to trust, say).
    explicit HeadlessChromium(const std::vector<std::string>& arguments = {});
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Sends one protocol command to the page and returns its result; throws on an error answer.
    nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object());

    // The value of a script run in the page (promises are awaited); throws when the script does.
    nlohmann::json evaluate(const std::string& expression);

    // Runs source in every document opened from now on, before the page's own scripts.
    void addInitScript(const std::string& source);

    // Loads url and waits until the new document has loaded.
    void open(const std::string& url);
    // Runs a script that leaves the page (a form's submit, a click on a link) and waits until the
    // document that follows has loaded.
    void leaveBy(const std::string& expression);

    // The page's width in CSS pixels from now on (a phone's or a desktop's), height as it needs.
    void setWidth(int width);
    // A PNG of the whole page, written to path (parents are created).
    void screenshot(const std::string& path);

  private:
    nlohmann::json send(const nlohmann::json& message);
    nlohmann::json readMessage(int id);
    void waitForLoad();

    pid_t pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    std::string profile_;
    std::string session_;
    std::string pending_;
    int nextId_ = 1;
    int width_ = 1280;
};

}  // namespace zaftest

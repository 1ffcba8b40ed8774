// Markup planted in every source of page text that someone other than the page files controls: a
// client (user id, session and file names, volume id, project fields, the request line and Host), a
// drive (its inquiry words, and so the medium list next to them) and the configuration (the error
// text of a saved value). Each page that shows them is opened in Chromium with a marker function
// that any planted script would call; it must never run, and the planted text must be shown as text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "BurnSandbox.h"
#include "DaemonSandbox.h"
#include "EditorLogin.h"
#include "HeadlessChromium.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::has;
using zaftest::HeadlessChromium;

namespace {

// What the planted markup would call; it marks the document and tells the server.
constexpr const char* kMarker =
    "window.zafPwned = () => { document.documentElement.dataset.pwned = location.pathname;"
    " fetch('/script-ran'); };";
constexpr const char* kScript = "<script>zafPwned()</script>";
constexpr const char* kImage = "<img src=x onerror=zafPwned()>";

void copyPages(const zaftest::DaemonSandbox& sandbox) {
    std::filesystem::path share =
        std::filesystem::path(zaftest::fixture("")) / ".." / ".." / "share" / "http";
    std::filesystem::copy(
        share, sandbox.path("http"),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// Opens url and checks that no planted script ran and no planted element exists; returns the text.
std::string openSafely(HeadlessChromium& browser, const std::string& url) {
    browser.open(url);
    EXPECT_EQ(browser.evaluate("document.documentElement.dataset.pwned || ''"), "") << url;
    EXPECT_EQ(browser.evaluate("document.querySelectorAll('img[src=x]').length +"
                               " [...document.scripts].filter(s => s.text.includes('zafPwned')).length"),
              0)
        << url;
    return browser.evaluate("document.body.innerText").get<std::string>();
}

}  // namespace

TEST(BrowserHostileValues, MarkupFromClientsAndDrivesIsShownAsText) {
    zaftest::BurnSandbox sandbox;
    copyPages(sandbox);
    // A drive whose inquiry words are a script (the kit refuses ' and =, as a SCSI inquiry would
    // hardly hold them; a script needs neither).
    ASSERT_EQ(sandbox.kit({"remove", "sr2"}), 0);
    ASSERT_EQ(sandbox.kit({"create", "sr2", "--kind", "cd-writer", "--bus", "0,2,0", "--vendor", "<script>",
                           "--product", "zafPwned()", "--revision", "</script>"}),
              0);
    sandbox.addConfig("showUsers=on");
    sandbox.addConfig("askForProjectInfo=on");
    sandbox.start();
    std::string password = zaftest::readFile(sandbox.path("config/password"));

    ZAFClient client = sandbox.session(std::string("s") + kImage);
    ASSERT_TRUE(client.command("user", {kScript, kImage}).ok());
    ASSERT_TRUE(client.command("setVolumeID", {"<b>vol</b>"}).ok());
    ASSERT_TRUE(client.command("setProjectInfo", {kScript, kImage, "<i>label</i>", kScript}).ok());
    zaftest::BurnSandbox::upload(client, {{kImage, "data"}});
    ASSERT_EQ(client.command("burnSession").last(), "OK cdrecord success");

    // The request line and Host of an anonymous client, for the support page's log.
    ZAFClient raw;
    raw.connectRaw("127.0.0.1", sandbox.port());
    raw.sendRaw(std::string("GET /") + kImage + ".html HTTP/1.0\r\nHost: " + kScript + "\r\n\r\n");
    raw.shutdownWrite();
    raw.readAll();

    HeadlessChromium browser;
    browser.addInitScript(kMarker);
    std::string base = "http://127.0.0.1:" + std::to_string(sandbox.port());
    std::string status = openSafely(browser, base + "/status.html");
    EXPECT_TRUE(has(status, "<script> zafPwned() </script>")) << status;
    EXPECT_TRUE(has(status, kImage)) << status;
    EXPECT_TRUE(has(status, "<i>label</i>")) << status;
    zaftest::browserLogin(browser, base, password);
    std::string writers = openSafely(browser, base + "/config/writers.html");
    EXPECT_TRUE(has(writers, "<script> zafPwned() </script>")) << writers;
    openSafely(browser, base + "/config/support.html");
    browser.leaveBy("document.querySelector('form[method=post]:not(.logout)').requestSubmit()");
    EXPECT_EQ(browser.evaluate("document.documentElement.dataset.pwned || ''"), "");
    std::string log = browser.evaluate("document.querySelector('pre.log').textContent").get<std::string>();
    EXPECT_TRUE(has(log, kImage)) << log;
    for (const char* page : {"/index.html", "/about.html", "/config/", "/config.html"})
        openSafely(browser, base + page);
    EXPECT_EQ(sandbox.countInLog("/script-ran"), 0);
}

TEST(BrowserHostileValues, MarkupInAConfigurationErrorIsShownAsText) {
    zaftest::DaemonSandbox sandbox;
    copyPages(sandbox);
    std::string bad = sandbox.path("none/") + kScript;
    sandbox.addConfig("projectsDir=" + bad);
    sandbox.start();
    HeadlessChromium browser;
    browser.addInitScript(kMarker);
    std::string base = "http://127.0.0.1:" + std::to_string(sandbox.port());
    for (const char* page : {"/status.html", "/config/"}) {
        std::string text = openSafely(browser, base + page);
        EXPECT_TRUE(has(text, bad)) << page << ": " << text;
    }
    openSafely(browser, base + "/config/error/help.html");
    zaftest::browserLogin(browser, base, zaftest::readFile(sandbox.path("config/password")));
    openSafely(browser, base + "/config/directories.html");
    EXPECT_EQ(browser.evaluate("document.getElementById('projectsDir').value"), bad);
    EXPECT_EQ(sandbox.countInLog("/script-ran"), 0);
}

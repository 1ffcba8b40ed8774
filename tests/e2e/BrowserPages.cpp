// The shipped pages in a real browser (headless Chromium) against the daemon on the writer kit: the
// links resolve, the status page shows what the server is doing, the editor's login opens the
// configuration editor, which saves what a person sets with its controls, the password changes
// through its own form, the logged-in administrator cancels a queued job from the status page, and
// no script that a client slipped into a request or a cross-site form runs in the server's pages.
// Screenshots go to the build tree's screenshots/ for a person to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "EditorLogin.h"
#include "HeadlessChromium.h"
#include "TempDir.h"
#include "paths.h"

using nlohmann::json;
using zaftest::DaemonSandbox;
using zaftest::HeadlessChromium;

using zaftest::has;

namespace {

std::string talk(const DaemonSandbox& sandbox, const std::string& request) {
    ZAFClient client;
    client.connectRaw("127.0.0.1", sandbox.port());
    client.sendRaw(request);
    client.shutdownWrite();
    return client.readAll();
}

std::string screenshotPath(const std::string& name) {
    return zaftest::binary("../screenshots/" + name + ".png");
}

// The text a script gives in the browser's page.
std::string textOf(HeadlessChromium& browser, const std::string& expression) {
    return browser.evaluate(expression).get<std::string>();
}

// The elements of the open page that reach past either side of the viewport, as "tag.class" texts.
json overflowing(HeadlessChromium& browser) {
    return browser.evaluate(
        "[...document.querySelectorAll('body *')].filter(e => { const r = e.getBoundingClientRect();"
        "  return r.width > 0 && (r.left < -0.5 || r.right > document.documentElement.clientWidth + 0.5); })"
        ".map(e => e.tagName + '.' + e.className)");
}

// A JavaScript string literal of text.
std::string jsString(const std::string& text) {
    return json(text).dump();
}

class BrowserPages : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::path share =
            std::filesystem::path(zaftest::fixture("")) / ".." / ".." / "share" / "http";
        std::filesystem::copy(
            share, sandbox.path("http"),
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        sandbox.start();
        base = "http://127.0.0.1:" + std::to_string(sandbox.port());
        password = zaftest::readFile(sandbox.path("config/password"));
    }

    std::string text(const std::string& expression) {
        return browser.evaluate(expression).get<std::string>();
    }
    std::string config() const { return zaftest::readFile(sandbox.path("config/config")); }

    void logIn() { zaftest::browserLogin(browser, base, password); }
    // Sends the open editor page's form (the login stands for the password).
    void save() {
        browser.leaveBy("document.querySelector('form[method=post]:not(.logout)').requestSubmit()");
    }
    std::string note() {
        return text("(document.querySelector('fieldset font, .field font') || {}).textContent || ''");
    }

    DaemonSandbox sandbox;
    HeadlessChromium browser;
    std::string base;
    std::string password;
};

}  // namespace

TEST_F(BrowserPages, EveryLinkOfTheIndexAndTheEditorResolves) {
    logIn();
    for (const char* page : {"/index.html", "/config/", "/config/error/help.html"}) {
        browser.open(base + page);
        // The editor's pointer to its encrypted twin is the one https: link; the browser does not trust
        // the sandbox's certificate, so it is compared, not fetched (WebSocketTransport fetches it).
        json failures = browser.evaluate(
            "Promise.all([...document.links].map(a => a.href).filter(u => !u.startsWith('https:'))"
            ".concat([...document.querySelectorAll('link[href]')].map(l => l.href))"
            ".map(u => fetch(u).then(r => r.ok ? null : u + ' ' + r.status)))"
            ".then(all => all.filter(x => x))");
        EXPECT_EQ(failures, json::array()) << page;
        EXPECT_EQ(text("[...document.links].filter(a => a.protocol === 'https:')"
                       ".every(a => a.href === 'https://' + location.host + "
                       "location.pathname.replace(/\\/$/, '/index.html'))"
                       " ? 'same page' : "
                       "'elsewhere'"),
                  "same page")
            << page;
        EXPECT_FALSE(has(text("document.body.innerText"), "@")) << page;
    }
    browser.open(base + "/config/");
    EXPECT_EQ(browser.evaluate("document.querySelectorAll('ul.menu a').length"), 11);
    // The German tables reach every page part, the server's own included. Following the language
    // switch's links above chose a language; that choice is forgotten first.
    browser.call("Network.enable");
    browser.call("Network.clearBrowserCookies");
    browser.call("Network.setExtraHTTPHeaders", {{"headers", {{"Accept-Language", "de"}}}});
    browser.open(base + "/status.html");
    EXPECT_TRUE(has(text("document.body.innerText"), "Brenner")) << text("document.body.innerText");
    EXPECT_TRUE(has(text("document.body.innerText"), "frei"));
}

TEST_F(BrowserPages, StatusPageShowsAnOpenConnectionAtPhoneAndDesktopWidths) {
    ZAFClient protocol = sandbox.connect();
    for (int width : {1280, 375}) {
        browser.setWidth(width);
        browser.open(base + "/status.html");
        EXPECT_EQ(
            text("document.querySelector('table.connections tr:nth-child(2) td:nth-child(2)').textContent"),
            "1");
        EXPECT_EQ(browser.evaluate("document.querySelectorAll('table.writers tr').length"), 4);
        EXPECT_EQ(text("document.querySelector('table.writers tr:nth-child(2) td:nth-child(4)').textContent"),
                  "free");
        // At phone width each writer is a card, its values named beside them.
        EXPECT_EQ(text("getComputedStyle(document.querySelector('table.writers tr:nth-child(2)')).display"),
                  width < 600 ? "block" : "table-row");
        EXPECT_EQ(
            text("getComputedStyle(document.querySelector('table.writers tr:nth-child(2) td'), '::before')"
                 ".content"),
            width < 600 ? "\"No.\"" : "none");
        // Nothing is wider than the screen, nor scrolls inside a box of its own.
        EXPECT_LE(browser.evaluate("document.documentElement.scrollWidth").get<int>(), width);
        EXPECT_EQ(overflowing(browser), json::array()) << width;
        browser.screenshot(screenshotPath("status-" + std::to_string(width)));
    }
}

// A job that holds a writer: readImage reserves the CD writer and waits for a disc.
TEST(BrowserStatusPage, FollowsAWriterReservedForAJob) {
    DaemonSandbox sandbox;
    std::filesystem::path share =
        std::filesystem::path(zaftest::fixture("")) / ".." / ".." / "share" / "http";
    std::filesystem::copy(share, sandbox.path("http"), std::filesystem::copy_options::recursive);
    sandbox.addConfig("importImageSupport=on");
    std::string image = sandbox.path("disc.iso");
    std::filesystem::create_directories(sandbox.path("tree"));
    ASSERT_EQ(zaftest::runChild({"genisoimage", "-quiet", "-o", image, sandbox.path("tree")}).exitCode, 0);
    sandbox.start();
    ASSERT_EQ(sandbox.addAccount("alice").exitCode, 0);
    ZAFClient client = sandbox.connect();
    ASSERT_TRUE(client.setProtocol(4).ok());
    ASSERT_EQ(client.command("login", {"alice", "secret"}).last(), "OK LOGIN completed");
    // The holder is shown by the name the client reports, never by the account's password hash.
    ASSERT_TRUE(client.command("user", {"alice", "alice"}).ok());
    ASSERT_EQ(client.command("newSession", {"imported"}).last(), "OK ");

    // The page is opened while every writer is free, and never loaded again.
    HeadlessChromium browser;
    browser.open("http://127.0.0.1:" + std::to_string(sandbox.port()) + "/status.html");
    browser.evaluate("window.zafSamePage = true");
    auto cell = [&](int column) {
        return browser
            .evaluate("document.querySelector('table.writers tr:nth-child(2) td:nth-child(" +
                      std::to_string(column) + ")').textContent")
            .get<std::string>();
    };
    EXPECT_EQ(cell(4), "free");
    // The reply comes once the disc is in, after the browser's part however long that takes.
    client.setTimeout(300000);
    std::string failure;
    std::thread job([&] {
        try {
            client.command("readImage");
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    if (!sandbox.waitForLog("waiting for medium")) {
        sandbox.kit({"insert", "sr0", "CD-R", "--state", "closed", "--image", image});
        job.join();
        FAIL() << "readImage does not wait for a medium: " << failure << sandbox.logText();
    }
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until && cell(4) == "free";)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The wait in words, with the medium it waits for (none asked: a written disc to read), and the
    // holder in the job's cell.
    EXPECT_EQ(cell(4), "waiting for a written disc");
    EXPECT_TRUE(std::regex_match(cell(5), std::regex("\\d\\d:\\d\\d:\\d\\d"))) << cell(5);
    EXPECT_EQ(cell(7), "alice@127.0.0.1");
    EXPECT_EQ(browser.evaluate("window.zafSamePage === true"), true);
    json live = browser.evaluate("fetch('/status.json').then(r => r.json())");
    ASSERT_EQ(live["writers"].size(), 3u) << live.dump();
    EXPECT_EQ(live["writers"][0]["state"], "reserved") << live.dump();
    EXPECT_EQ(live["writers"][0]["user"], "alice@127.0.0.1") << live.dump();
    EXPECT_GT(live["writers"][0]["secondsLeft"].get<int>(), 0) << live.dump();
    EXPECT_EQ(live["writers"][0]["waiting"], "waiting for a written disc") << live.dump();
    EXPECT_EQ(live["writers"][1]["state"], "free") << live.dump();
    EXPECT_EQ(live["connections"]["open"], 1) << live.dump();

    EXPECT_EQ(sandbox.kit({"insert", "sr0", "CD-R", "--state", "closed", "--image", image}), 0);
    job.join();
    EXPECT_EQ(failure, "");
}

// A burn paced by the kit at the drive's own rate: the status page shows the CD writer's progress
// as a bar while cdrecord writes.
TEST(BrowserStatusPage, ShowsTheWritersPercentWhileAPacedBurnRuns) {
    zaftest::BurnSandbox sandbox;
    std::filesystem::path share =
        std::filesystem::path(zaftest::fixture("")) / ".." / ".." / "share" / "http";
    std::filesystem::copy(share, sandbox.path("http"), std::filesystem::copy_options::recursive);
    ASSERT_EQ(sandbox.kit({"set", "speed", "1"}), 0);
    sandbox.start();
    ZAFClient client = sandbox.session("paced");
    zaftest::BurnSandbox::upload(client, zaftest::sampleTree(1, 1500000));
    client.setTimeout(300000);
    std::string result;
    std::thread burn([&] {
        try {
            result = client.command("burnSession").last();
        } catch (const std::exception& e) {
            result = e.what();
        }
    });

    HeadlessChromium browser;
    std::string url = "http://127.0.0.1:" + std::to_string(sandbox.port()) + "/status.html";
    // The writer's row while cdrecord writes: its state and the width of its progress bar.
    json seen;
    // Opened once: the page follows the burn by itself.
    browser.open(url);
    browser.evaluate("window.zafSamePage = true");
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < until && result.empty();) {
        json row = browser.evaluate(
            "(() => { const cells = document.querySelectorAll('table.writers tr:nth-child(2) td');"
            "  const bar = cells[4]; return [cells[3].textContent, bar.className,"
            "  bar.style.getPropertyValue('--p'), cells[5].textContent, cells[5].className,"
            "  cells[5].style.getPropertyValue('--p'), cells[6].textContent, bar.textContent,"
            "  getComputedStyle(cells[3].querySelector('.icon'), '::before').color,"
            "  getComputedStyle(bar).backgroundImage, getComputedStyle(cells[5]).backgroundImage]; })()");
        if (row[0] == "writing (cdrecord)" && row[2] != "0%" && row[2] != "100%") {
            seen = row;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!seen.is_null()) {
        EXPECT_EQ(browser.evaluate("window.zafSamePage === true"), true);
        browser.screenshot(screenshotPath("status-burning-1280"));
        browser.setWidth(375);
        EXPECT_EQ(overflowing(browser), json::array());
        browser.screenshot(screenshotPath("status-burning-375"));
    }
    burn.join();
    ASSERT_FALSE(seen.is_null()) << "no progress seen; burn: " << result;
    EXPECT_EQ(seen[1], "bar");
    EXPECT_TRUE(std::regex_match(seen[2].get<std::string>(), std::regex("[1-9][0-9]?%"))) << seen.dump();
    EXPECT_TRUE(std::regex_match(seen[3].get<std::string>(), std::regex("[0-9]+%"))) << seen.dump();
    // The fifo is a gauge of its own, drawn unlike the bar; the state's icon has the busy colour.
    EXPECT_EQ(seen[4], "fifo") << seen.dump();
    EXPECT_EQ(seen[5], seen[3]) << seen.dump();
    EXPECT_NE(seen[9], seen[10]) << seen.dump();
    // In the colours whose contrast TheNamedColoursReachAContrastOfFourAndAHalf measures.
    EXPECT_TRUE(has(seen[9].get<std::string>(), "rgb(26, 95, 208)")) << seen.dump();
    EXPECT_TRUE(has(seen[10].get<std::string>(), "rgb(26, 127, 55)")) << seen.dump();
    EXPECT_EQ(seen[8], "rgb(26, 95, 208)") << seen.dump();
    // Whose burn, which volume, how far in megabytes and how long still.
    EXPECT_EQ(seen[6], "alice@127.0.0.1 paced") << seen.dump();
    EXPECT_TRUE(
        std::regex_search(seen[7].get<std::string>(), std::regex("^[0-9]+% [0-9]+ of [1-9][0-9]* MB")))
        << seen.dump();
    EXPECT_EQ(result, "OK cdrecord success");

    // The burn is among the recent jobs at once, its moment in the reader's own form, and the page
    // still fits a phone.
    json moment;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until && moment.is_null();) {
        json found = browser.evaluate(
            "(() => { const c = document.querySelector('table.history td[data-part=date]');"
            "  if (!c) return null; const when = new Date(c.dataset.epoch * 1000);"
            "  return [c.textContent, when.toLocaleDateString(),"
            "  c.nextElementSibling.textContent, when.toLocaleTimeString()]; })()");
        if (!found.is_null())
            moment = found;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(moment.is_null());
    EXPECT_EQ(moment[0], moment[1]) << moment.dump();
    EXPECT_EQ(moment[2], moment[3]) << moment.dump();
    EXPECT_FALSE(std::regex_match(moment[0].get<std::string>(), std::regex("[0-9]{8}"))) << moment.dump();
    EXPECT_EQ(browser.evaluate("window.zafSamePage === true"), true);
    EXPECT_EQ(overflowing(browser), json::array());
    browser.screenshot(screenshotPath("status-history-375"));
}

TEST_F(BrowserPages, TheEditorSavesEachKindOfControlAndTheServerReloads) {
    logIn();
    int reloads = sandbox.countInLog("Config::reload() started");
    // Check box and select box.
    browser.open(base + "/config/general.html");
    browser.screenshot(screenshotPath("editor-general-1280"));
    browser.evaluate(
        "document.querySelector('input[type=checkbox][name=copySupport]').click();"
        "document.querySelector('select[name=verify]').value = '1'");
    save();
    EXPECT_EQ(note(), "OK");
    // Text and number fields; the logo address is shown as stored, markers and all.
    browser.open(base + "/config/options.html");
    EXPECT_EQ(text("document.getElementById('logoURL').value"), "http://@SERVER@:@PORT@/penguin.png");
    browser.evaluate(
        "document.getElementById('mkisofsArgs').value = '-disable-deep-relocation -R';"
        "document.getElementById('historyLength').value = '7'");
    save();
    EXPECT_EQ(note(), "OK");
    // A select box of the writer table.
    browser.open(base + "/config/writers.html");
    std::string speed = text("document.querySelector('table.writers select[name$=\".CD-R\"]').name");
    // Each select is named by its writer and medium.
    EXPECT_TRUE(has(
        text("document.querySelector('table.writers select[name$=\".CD-R\"]').getAttribute('aria-label')"),
        "ZAFKIT CD-RW KIT-CDW52 1.00 CD-R"));
    browser.evaluate("document.querySelector('select[name=\"" + speed + "\"]').value = '4'");
    browser.setWidth(390);
    browser.screenshot(screenshotPath("editor-writers-390"));
    save();
    EXPECT_EQ(note(), "OK");
    // The burn stations' items, with their help.
    browser.setWidth(1280);
    browser.open(base + "/config/stations.html");
    EXPECT_TRUE(has(text("document.body.innerText"), "announceService announces it on the local network"));
    browser.screenshot(screenshotPath("editor-stations-1280"));
    browser.evaluate(
        "document.querySelector('input[type=checkbox][name=announceService]').click();"
        "document.getElementById('peerServers').value = 'http://station2:12411/Tessalide/'");
    save();
    EXPECT_EQ(note(), "OK");

    std::string saved = config();
    EXPECT_TRUE(has(saved, "\nannounceService=on\n")) << saved;
    EXPECT_TRUE(has(saved, "\npeerServers=http://station2:12411/Tessalide/\n")) << saved;
    EXPECT_TRUE(has(saved, "\ncopySupport=off\n")) << saved;
    EXPECT_TRUE(has(saved, "\nverify=1\n")) << saved;
    EXPECT_TRUE(has(saved, "\nmkisofsArgs=-disable-deep-relocation -R\n")) << saved;
    EXPECT_TRUE(has(saved, "\nhistoryLength=7\n")) << saved;
    EXPECT_TRUE(has(saved, "\n" + speed + "=4\n")) << saved;
    EXPECT_FALSE(has(saved, "logoURL")) << saved;
    // No protocol connection is open: each save is taken into use at once.
    EXPECT_GE(sandbox.countInLog("Config::reload() started"), reloads + 4);
    browser.open(base + "/config/options.html");
    EXPECT_EQ(text("document.getElementById('historyLength').value"), "7");
}

TEST_F(BrowserPages, PasswordChangesThroughItsOwnForm) {
    logIn();
    browser.open(base + "/config/password.html");
    browser.leaveBy("document.getElementById('password').value = " + jsString(password) +
                    "; document.getElementById('newPassword').value = 'Fresh!Pw9';"
                    "document.getElementById('newPassword2').value = 'Fresh!Pw9';"
                    "document.querySelector('form[method=post]:not(.logout)').requestSubmit()");
    EXPECT_EQ(note(), "OK");
    EXPECT_EQ(zaftest::readFile(sandbox.path("config/password")), "Fresh!Pw9");

    // The old password opens the editor no more, the new one does.
    browser.leaveBy("document.querySelector('form.logout button').click()");
    zaftest::browserLogin(browser, base, password);
    EXPECT_EQ(note(), "Invalid password");
    EXPECT_EQ(browser.evaluate("!!document.querySelector('form.login')"), true);
    zaftest::browserLogin(browser, base, "Fresh!Pw9");
    std::string before = config();
    browser.open(base + "/config/cache.html");
    browser.evaluate("document.getElementById('maxOpenSessions').value = '5'");
    save();
    EXPECT_EQ(note(), "OK");
    EXPECT_TRUE(has(config(), "\nmaxOpenSessions=5\n")) << config();
}

TEST_F(BrowserPages, NoScriptFromARequestOrAnotherSiteRunsInTheServersPages) {
    logIn();
    // An anonymous client plants markup in the access log, which the support page shows.
    std::string planted = "/<svg/onload=document.title=1>.html";
    EXPECT_TRUE(has(talk(sandbox, "GET " + planted + " HTTP/1.0\r\n\r\n"), "404"));
    browser.open(base + "/config/support.html");
    std::string title = text("document.title");
    save();
    EXPECT_EQ(text("document.title"), title);
    EXPECT_EQ(browser.evaluate("document.querySelectorAll('svg').length"), 0);
    EXPECT_TRUE(has(text("document.querySelector('pre.log').textContent"), "GET " + planted))
        << text("document.querySelector('pre.log').textContent");

    // A refused post shows the values it set: as text, never as markup.
    std::string payload = "\"><script>document.title='pwned'</script><img src=x onerror=document.title=2>";
    browser.open(base + "/config/options.html");
    title = text("document.title");
    browser.evaluate("document.getElementById('logoURL').value = " + jsString(payload) +
                     "; document.getElementById('historyLength').type = 'text';"
                     "document.getElementById('historyLength').value = 'abc'");
    save();
    EXPECT_EQ(note(), "Not a whole number");
    EXPECT_EQ(text("document.title"), title);
    EXPECT_EQ(text("document.getElementById('logoURL').value"), payload);
    EXPECT_EQ(browser.evaluate("document.querySelectorAll('main script, main img').length"), 0);

    // A page of another site (localhost is another origin than 127.0.0.1) sends the same form.
    std::string before = config();
    sandbox.writeFile("http/elsewhere.html", "<html><body><form method=post action=\"" + base +
                                                 "/config/options.html\"><input name=logoURL value=\"" +
                                                 "&lt;script&gt;document.title='pwned'&lt;/script&gt;\">"
                                                 "<input name=password value=x></form></body></html>");
    browser.open("http://localhost:" + std::to_string(sandbox.port()) + "/elsewhere.html");
    browser.leaveBy("document.forms[0].submit()");
    EXPECT_EQ(text("document.title"), "Forbidden");
    EXPECT_FALSE(has(text("document.documentElement.outerHTML"), "pwned"));
    EXPECT_EQ(config(), before);
}

TEST_F(BrowserPages, NoSiteCanFrameTheServersPages) {
    // A page of the same server whose own policy is set aside frames the editor and the status page:
    // the framed pages refuse it themselves (X-Frame-Options and frame-ancestors).
    browser.call("Page.setBypassCSP", {{"enabled", true}});
    browser.open(base + "/index.html");
    int requests = sandbox.countInLog("\"GET /config/ HTTP/1.1\"");
    browser.evaluate(
        "Promise.all(['/config/', '/status.html'].map(path => new Promise(done => {"
        "  const frame = document.createElement('iframe'); frame.onload = done; frame.src = path;"
        "  document.body.appendChild(frame); })))");
    json tree = browser.call("Page.getFrameTree");
    ASSERT_EQ(tree["frameTree"]["childFrames"].size(), 2u) << tree.dump();
    for (const json& child : tree["frameTree"]["childFrames"]) {
        // The browser fetched the page and showed its own error in its place.
        EXPECT_TRUE(child["frame"].contains("unreachableUrl")) << child.dump();
        EXPECT_EQ(child["frame"]["url"], "chrome-error://chromewebdata/") << child.dump();
    }
    EXPECT_EQ(
        browser.evaluate("[...document.querySelectorAll('iframe')].filter(f => f.contentDocument).length"),
        0);
    EXPECT_GT(sandbox.countInLog("\"GET /config/ HTTP/1.1\""), requests);
}

// Values out of bounds: the message beside each field, the typed text kept, the file on disk unchanged;
// a save within bounds changes the line of the changed item only.
TEST_F(BrowserPages, ValuesOutOfBoundsAreRefusedBesideTheirFields) {
    logIn();
    auto noteOf = [&](const std::string& id) {
        return text("(document.getElementById('" + id +
                    "').closest('.field').querySelector('font') || {})"
                    ".textContent || ''");
    };
    std::string before = config();
    browser.open(base + "/config/server.html");
    browser.evaluate(
        "document.getElementById('portNo').value = '99999';"
        "document.getElementById('maxOpenConnections').value = '-5'");
    save();
    EXPECT_EQ(noteOf("portNo"), "A port from 1 to 65535");
    EXPECT_EQ(noteOf("maxOpenConnections"), "At least 1");
    EXPECT_EQ(text("document.getElementById('portNo').value"), "99999");
    EXPECT_EQ(text("document.getElementById('maxOpenConnections').value"), "-5");
    browser.screenshot(screenshotPath("editor-refused-1280"));
    // The red of the note against the page reaches 4.5:1; a click on a check box's name toggles it.
    double contrast =
        browser
            .evaluate(
                "(() => { const lum = c => { const [r, g, b] = c.match(/\\d+/g).slice(0, 3).map(v => {"
                "  v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });"
                "  return 0.2126 * r + 0.7152 * g + 0.0722 * b; };"
                "  const note = document.getElementById('portNo').closest('.field').querySelector('font');"
                "  const a = lum(getComputedStyle(note).color), b = lum('rgb(255, 255, 255)');"
                "  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05); })()")
            .get<double>();
    EXPECT_GE(contrast, 4.5);
    EXPECT_EQ(browser.evaluate(
                  "(() => { const box = document.querySelector('input[type=checkbox][name=SSL]');"
                  " const was = box.checked; box.closest('label').click(); return box.checked !== was; })()"),
              true);
    EXPECT_EQ(config(), before);

    browser.open(base + "/config/options.html");
    browser.evaluate(
        "document.getElementById('historyLength').type = 'text';"
        "document.getElementById('historyLength').value = 'abc'");
    save();
    EXPECT_EQ(noteOf("historyLength"), "Not a whole number");
    // A number field shows no text that is no number; the page gives back what was typed all the same.
    EXPECT_EQ(text("document.getElementById('historyLength').getAttribute('value')"), "abc");
    EXPECT_EQ(config(), before);

    browser.open(base + "/config/tools.html");
    browser.evaluate("document.getElementById('cdrecordPath').value = '/no/such/cdrecord'");
    save();
    EXPECT_EQ(noteOf("cdrecordPath"), "No program there: an absolute path of an executable file");
    EXPECT_EQ(config(), before);

    // Saving the writers page untouched changes nothing; a new port is saved on its own line and
    // said to take effect at the next start.
    browser.open(base + "/config/writers.html");
    save();
    EXPECT_EQ(note(), "OK");
    EXPECT_EQ(config(), before);
    browser.open(base + "/config/server.html");
    browser.evaluate("document.getElementById('portNo').value = '12499'");
    save();
    EXPECT_EQ(noteOf("portNo"), "Saved: takes effect when the server starts again");
    std::string after = config();
    EXPECT_TRUE(has(after, "portNo=12499\n")) << after;
    std::string without = after;
    without.erase(without.find("portNo=12499\n"), 13);
    std::string beforeWithout = before;
    size_t old = beforeWithout.find("portNo=");
    if (old != std::string::npos) beforeWithout.erase(old, beforeWithout.find('\n', old) + 1 - old);
    EXPECT_EQ(without, beforeWithout);
}

namespace {

// key = value lines of a message table.
std::map<std::string, std::string> messageTable(const std::string& path) {
    std::map<std::string, std::string> table;
    std::istringstream lines(zaftest::readFile(path));
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find(" = ");
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        table[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return table;
}

}  // namespace

// German for every German range (its primary tag matches), the switch on every page overriding the
// header, and no English text of the tables left on the German pages.
TEST_F(BrowserPages, GermanPagesForGermanRangesAndTheSwitchOverridesThem) {
    std::map<std::string, std::string> english = messageTable(sandbox.path("http/messages"));
    std::map<std::string, std::string> german = messageTable(sandbox.path("http/messages_de"));
    logIn();
    browser.call("Network.enable");
    for (const char* range : {"de-DE", "de-AT", "de-CH", "de-DE,en;q=0.5"}) {
        browser.call("Network.setExtraHTTPHeaders", {{"headers", {{"Accept-Language", range}}}});
        browser.open(base + "/status.html");
        EXPECT_EQ(text("document.documentElement.lang"), "de") << range;
        EXPECT_TRUE(has(text("document.body.innerText"), "Brenner")) << range;
    }
    for (const char* page :
         {"/status.html", "/about.html", "/config.html", "/index.html", "/config/", "/config/login.html"}) {
        browser.open(base + page);
        EXPECT_EQ(text("document.documentElement.lang"), "de") << page;
        std::string shown = text("document.body.innerText");
        for (const auto& [key, value] : english) {
            auto other = german.find(key);
            // One word in small letters is also a part of paths and item names ("projectsDir").
            bool lowerWord = value.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
            if (other == german.end() || other->second == value || value.size() < 4 || lowerWord ||
                key.rfind("color", 0) == 0)
                continue;
            std::regex word("(^|[^A-Za-z])" +
                            std::regex_replace(value, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                            "($|[^A-Za-z])");
            EXPECT_FALSE(std::regex_search(shown, word)) << page << " shows English \"" << value << "\"";
        }
    }
    browser.setWidth(390);
    browser.open(base + "/status.html");
    browser.screenshot(screenshotPath("status-de-390"));
    browser.setWidth(1280);
    // The switch: English despite the header, on the page it was clicked on, and back to German.
    browser.open(base + "/config/");
    browser.leaveBy("document.querySelector('a[hreflang=en]').click()");
    EXPECT_EQ(text("location.pathname"), "/config/");
    EXPECT_EQ(text("document.documentElement.lang"), "en");
    EXPECT_TRUE(has(text("document.body.innerText"), "Configuration")) << text("document.body.innerText");
    browser.open(base + "/status.html");
    EXPECT_TRUE(has(text("document.body.innerText"), "Writers"));
    browser.leaveBy("document.querySelector('a[hreflang=de]').click()");
    EXPECT_EQ(text("document.documentElement.lang"), "de");
    EXPECT_TRUE(has(text("document.body.innerText"), "Brenner"));
}

// The login as a person meets it, at a desktop's and a phone's width: an editor page shows the login
// form in its place (no path, no account), a wrong password the form again with its note, the right
// one the page it was asked for; the cookie is out of the page's scripts' reach; "Log out" ends it.
TEST_F(BrowserPages, TheLoginOpensTheEditorAndLogOutEndsIt) {
    browser.call("Network.enable");
    for (int width : {1280, 390}) {
        std::string suffix = "-" + std::to_string(width);
        browser.setWidth(width);
        browser.open(base + "/config/directories.html");
        EXPECT_EQ(browser.evaluate("!!document.querySelector('form.login')"), true) << width;
        EXPECT_FALSE(has(text("document.documentElement.outerHTML"), sandbox.path("spool"))) << width;
        EXPECT_LE(browser.evaluate("document.documentElement.scrollWidth").get<int>(), width);
        browser.screenshot(screenshotPath("login" + suffix));
        browser.leaveBy(
            "document.getElementById('password').value = 'WRONGPW1';"
            "document.querySelector('form.login').requestSubmit()");
        EXPECT_EQ(note(), "Invalid password");
        browser.screenshot(screenshotPath("login-refused" + suffix));
        browser.leaveBy("document.getElementById('password').value = " + jsString(password) +
                        "; document.querySelector('form.login').requestSubmit()");
        EXPECT_EQ(text("location.pathname"), "/config/directories.html");
        EXPECT_EQ(text("document.getElementById('spoolDir').value"), sandbox.path("spool"));
        EXPECT_FALSE(has(text("document.cookie"), "zafsession")) << "the login's cookie is HttpOnly";
        json cookies = browser.call("Network.getCookies")["cookies"];
        json login;
        for (const json& cookie : cookies)
            if (cookie["name"] == "zafsession") login = cookie;
        ASSERT_FALSE(login.is_null()) << cookies.dump();
        EXPECT_EQ(login["httpOnly"], true);
        EXPECT_EQ(login["sameSite"], "Strict");
        EXPECT_EQ(login["secure"], false) << "plain HTTP";
        EXPECT_EQ(login["session"], true);
        EXPECT_EQ(login["path"], "/");
        EXPECT_EQ(login["value"].get<std::string>().size(), 64u);
        browser.screenshot(screenshotPath("editor-logged-in" + suffix));

        browser.leaveBy("document.querySelector('form.logout button').click()");
        EXPECT_EQ(text("location.pathname"), "/config/");
        EXPECT_EQ(browser.evaluate("!!document.querySelector('form.login')"), true);
        json after = browser.call("Network.getCookies")["cookies"];
        for (const json& cookie : after) EXPECT_NE(cookie["name"], "zafsession") << after.dump();
        browser.open(base + "/config/directories.html");
        EXPECT_EQ(browser.evaluate("!!document.getElementById('spoolDir')"), false);
    }
}

// The logged-in administrator cancels a zaf burn that waits behind a job holding the only writer,
// with the button of its row on the status page, at a desktop's and a phone's width.
TEST(BrowserStatusPage, TheAdministratorCancelsAQueuedJob) {
    zaftest::BurnSandbox sandbox;
    std::filesystem::path share =
        std::filesystem::path(zaftest::fixture("")) / ".." / ".." / "share" / "http";
    std::filesystem::copy(share, sandbox.path("http"), std::filesystem::copy_options::recursive);
    sandbox.addConfig("devices=(" + sandbox.device("sr0") + " " + sandbox.device("sr0") + ")");
    sandbox.start();
    int port = sandbox.port();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);
    ZAFClient holder = sandbox.session("first");
    zaftest::BurnSandbox::upload(holder, zaftest::sampleTree(1, 100));
    holder.sendLine("burnSession");
    ASSERT_TRUE(sandbox.waitForLog("writer reserved - waiting for")) << sandbox.logText();

    HeadlessChromium browser;
    zaftest::browserLogin(browser, base, zaftest::readFile(sandbox.path("config/password")));
    for (int width : {1280, 390}) {
        std::string suffix = "-" + std::to_string(width);
        std::filesystem::create_directories(sandbox.path("zafs"));
        zaftest::writeFile(sandbox.path("zafs/a.txt"), "queued at " + suffix + "\n");
        zaftest::ChildResult zaf;
        std::thread burn([&] {
            zaf = zaftest::runChild({zaftest::binary("zaf"), "--server", "127.0.0.1:" + std::to_string(port),
                                     "--user", "alice", "burn", sandbox.path("zafs")},
                                    {.environment = {"ZAF_PASSWORD=secret"}});
        });
        browser.setWidth(width);
        browser.open(base + "/status.html");
        // Two rows with buttons: the job holding the writer and zaf's, once zaf's is queued.
        std::string queued = "document.querySelectorAll('table.jobs form.cancel').length === 2";
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until && !browser.evaluate(queued).get<bool>();)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        bool listed = browser.evaluate(queued).get<bool>();
        if (listed) {
            EXPECT_TRUE(
                has(textOf(browser, "document.querySelector('table.jobs').innerText"), "queued, 1 ahead"));
            EXPECT_LE(browser.evaluate("document.documentElement.scrollWidth").get<int>(), width);
            browser.screenshot(screenshotPath("status-cancel" + suffix));
            browser.leaveBy("document.querySelectorAll('table.jobs form.cancel button')[1].click()");
        }
        burn.join();
        ASSERT_TRUE(listed) << "zaf's job never listed: " << zaf.out << zaf.err;
        EXPECT_EQ(textOf(browser, "location.pathname"), "/status.html");
        // The job ends a moment after its cancel was taken; the page follows by itself.
        std::string one = "document.querySelectorAll('table.jobs form.cancel').length === 1";
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until && !browser.evaluate(one).get<bool>();)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(browser.evaluate(one), true);
        EXPECT_NE(zaf.exitCode, 0);
        EXPECT_TRUE(has(zaf.out + zaf.err, "cancelled")) << zaf.out << zaf.err;
        browser.screenshot(screenshotPath("status-cancelled" + suffix));
    }
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
    holder.setTimeout(120000);
    EXPECT_EQ(holder.readReply().last(), "OK cdrecord success");
}

// Every control of every editor page has an accessible name in the browser's accessibility tree: the
// item's human label with its name (check boxes, fields, select boxes) or the writer and medium (the
// writers' speed selects); the line of help describes it. German pages carry the German labels.
TEST_F(BrowserPages, EveryEditorControlHasAnAccessibleNameAndGermanLabels) {
    logIn();
    browser.call("Accessibility.enable");
    const char* pages[] = {"general", "server", "options",  "cache",   "directories",
                           "writers", "tools",  "stations", "password"};
    for (const char* page : pages) {
        browser.open(base + "/config/" + page + ".html");
        json nodes = browser.call("Accessibility.getFullAXTree")["nodes"];
        int controls = 0;
        for (const json& node : nodes) {
            std::string role = node.value("role", json::object()).value("value", "");
            if (node.value("ignored", false) ||
                (role != "textbox" && role != "spinbutton" && role != "checkbox" && role != "combobox" &&
                 role != "ComboBox" && role != "MenuListPopup" && role != "button"))
                continue;
            if (role == "MenuListPopup") continue;
            ++controls;
            std::string name = node.value("name", json::object()).value("value", "");
            EXPECT_FALSE(name.empty()) << page << ": a " << role << " without a name: " << node.dump();
        }
        // The tree holds every control the page shows.
        EXPECT_EQ(controls, browser
                                .evaluate("document.querySelectorAll('input:not([type=hidden]), select, "
                                          "button, textarea').length")
                                .get<int>())
            << page;
    }
    browser.open(base + "/config/options.html");
    EXPECT_EQ(text("document.getElementById('historyLength').labels[0].textContent"),
              "Recent jobs shown historyLength");
    EXPECT_EQ(
        text("document.querySelector('input[type=checkbox][name=showUsers]').closest('label').textContent"),
        " Show users showUsers");
    EXPECT_EQ(text("document.getElementById(document.getElementById('historyLength')"
                   ".getAttribute('aria-describedby')).textContent"),
              "How many finished jobs the status page lists.");
    browser.screenshot(screenshotPath("editor-options-1280"));

    browser.call("Network.enable");
    browser.call("Network.setExtraHTTPHeaders", {{"headers", {{"Accept-Language", "de-DE"}}}});
    browser.open(base + "/config/options.html");
    EXPECT_EQ(text("document.getElementById('historyLength').labels[0].textContent"),
              "Angezeigte letzte Aufträge historyLength");
    EXPECT_TRUE(
        has(text("document.body.innerText"), "So viele beendete Aufträge listet die Statusseite auf."));
    EXPECT_FALSE(has(text("document.body.innerText"), "Recent jobs shown"));
    browser.open(base + "/config/general.html");
    EXPECT_EQ(text("document.querySelector('select[name=verify]').labels[0].textContent"), "Prüfung verify");
    browser.setWidth(375);
    EXPECT_EQ(overflowing(browser), json::array());
    browser.screenshot(screenshotPath("editor-general-de-375"));
}

// The stylesheet's colours of text, icons and bars against the paper of the cards and the shade of
// the page, by the contrast ratio of WCAG 2 (relative luminance of the sRGB channels).
TEST_F(BrowserPages, TheNamedColoursReachAContrastOfFourAndAHalf) {
    browser.open(base + "/status.html");
    json ratios = browser.evaluate(
        "(() => { const style = getComputedStyle(document.documentElement);"
        "  const lum = name => { const hex = style.getPropertyValue(name).trim().slice(1);"
        "    const [r, g, b] = [0, 2, 4].map(i => { const v = parseInt(hex.slice(i, i + 2), 16) / 255;"
        "      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });"
        "    return 0.2126 * r + 0.7152 * g + 0.0722 * b; };"
        "  const ratio = (a, b) => { const x = lum(a), y = lum(b);"
        "    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };"
        "  const out = {};"
        "  for (const ink of ['--ink', '--muted', '--accent', '--good', '--bad', '--wait'])"
        "    for (const ground of ['--paper', '--shade']) out[ink + ' on ' + ground] = ratio(ink, ground);"
        "  out['--accent-ink on --accent'] = ratio('--accent-ink', '--accent');"
        "  return out; })()");
    ASSERT_EQ(ratios.size(), 13u) << ratios.dump();
    for (const auto& [pair, ratio] : ratios.items()) EXPECT_GE(ratio.get<double>(), 4.5) << pair;
}

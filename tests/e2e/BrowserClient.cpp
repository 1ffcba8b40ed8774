// The browser client (/Tessalide/) in headless Chromium against the daemon on the writer kit: a folder
// given to the page's folder picker (and dropped onto its drop zone) is burnt, and the kit's medium
// read back by bsdtar holds it byte for byte, with its names and times. Screenshots of each stage at
// a desktop's and a phone's width go to the build tree's screenshots/ for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BurnSandbox.h"
#include "HeadlessChromium.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "paths.h"

using nlohmann::json;
using zaftest::BurnSandbox;
using zaftest::FileTree;
using zaftest::HeadlessChromium;
using zaftest::randomBytes;

namespace fs = std::filesystem;

namespace {

// A folder with blanks and UTF-8 in its names (ASCII only with ascii), subfolders, and one file large
// enough to go up in 4 MiB pieces; its files relative to the folder's parent, as the disc holds them.
FileTree makeFolder(const std::string& parent, bool ascii = false) {
    FileTree tree = {
        {"My Photos/a b c.txt", "three words\n"},
        {ascii ? "My Photos/Ferien 2026/Strand cafe.txt" : "My Photos/Ferien 2026/Strand café.txt",
         "Sand und Meer\n"},
        {ascii ? "My Photos/groesse AOU.bin" : "My Photos/größe ÄÖÜ.bin", randomBytes(70000, 1)},
        {ascii ? "My Photos/sub dir/deep/nihongo.txt" : "My Photos/sub dir/deep/日本語.txt", "こんにちは\n"},
        {"My Photos/big file.bin", randomBytes(9 * 1024 * 1024 + 123, 2)},
    };
    for (const auto& [name, content] : tree) {
        fs::create_directories(fs::path(parent) / fs::path(name).parent_path());
        zaftest::writeFile(parent + "/" + name, content);
    }
    return tree;
}

// Each file's size and a digest of its bytes, so that a difference shows without the bytes themselves.
std::map<std::string, std::string> digests(const FileTree& tree) {
    std::map<std::string, std::string> out;
    for (const auto& [name, content] : tree)
        out[name] = std::to_string(content.size()) + " bytes, hash " +
                    std::to_string(std::hash<std::string>{}(content));
    return out;
}

std::string shot(const std::string& name) {
    return zaftest::binary("../screenshots/tessalide-" + name + ".png");
}

class BrowserClient : public testing::Test {
  protected:
    void SetUp() override {
        fs::path share = fs::path(zaftest::fixture("")) / ".." / ".." / "share" / "http";
        fs::copy(share, sandbox.path("http"),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        for (const char* item : {"audioCDSupport=on", "MP3decoding=on", "oggDecoding=on",
                                 "peerServers=http://127.0.0.2:12411/Tessalide/ javascript:alert(1)"})
            sandbox.addConfig(item);
        sandbox.start();
        base = "http://127.0.0.1:" + std::to_string(sandbox.port());
    }

    std::string text(const std::string& expression) {
        json value = browser.evaluate(expression);
        return value.is_string() ? value.get<std::string>() : value.dump();
    }

    // Waits (polling, up to the deadline) until the expression is true in the page.
    bool waitFor(const std::string& expression, int seconds = 60) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
             std::chrono::steady_clock::now() < until;) {
            if (browser.evaluate("!!(" + expression + ")") == true) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void click(const std::string& id) { browser.evaluate("document.getElementById('" + id + "').click()"); }

    int nodeOf(const std::string& selector) {
        json root = browser.call("DOM.getDocument");
        return browser.call("DOM.querySelector",
                            {{"nodeId", root["root"]["nodeId"]}, {"selector", selector}})["nodeId"];
    }

    // Opens the page and logs in as alice, or goes on anonymously.
    void enter(bool anonymous, const std::string& name, const std::string& lang = "en") {
        browser.open(base + "/Tessalide/");
        ASSERT_TRUE(
            waitFor("document.getElementById('login-state').textContent && "
                    "!document.getElementById('anonymous').hidden"))
            << text("document.body.innerText");
        EXPECT_EQ(text("document.documentElement.lang"), lang);
        // The login travels readable over plain HTTP: the page points to its encrypted twin.
        EXPECT_EQ(text("(document.querySelector('#encrypted a') || {}).href"),
                  "https://127.0.0.1:" + std::to_string(sandbox.port()) + "/Tessalide/index.html");
        browser.screenshot(shot(name + "-login"));
        if (anonymous) {
            EXPECT_EQ(text("document.getElementById('anonymous').textContent"),
                      lang == "de" ? "Ohne Anmeldung weiter" : "Continue anonymously");
            click("anonymous");
        } else {
            browser.evaluate(
                "document.getElementById('user').value = 'alice';"
                "document.getElementById('password').value = 'secret'");
            click("login-button");
        }
        ASSERT_TRUE(waitFor("!document.getElementById('work').hidden")) << text("document.body.innerText");
    }

    // Presses Burn and takes a screenshot of each stage the page shows until its final message.
    std::string burn(const std::string& name, const std::string& button = "burn") {
        EXPECT_EQ(text("document.getElementById('" + button + "').textContent"), "Burn");
        click(button);
        std::string last;
        int stages = 0;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
             std::chrono::steady_clock::now() < until;) {
            std::string final = text("document.getElementById('final').textContent");
            std::string stage = text("document.getElementById('stage').textContent");
            if (stage != last && !stage.empty()) {
                last = stage;
                browser.screenshot(shot(name + "-stage" + std::to_string(++stages)));
            }
            if (!final.empty()) {
                browser.screenshot(shot(name + "-final"));
                return final;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return "no final message; the page shows: " + text("document.body.innerText");
    }

    BurnSandbox sandbox;
    HeadlessChromium browser;
    std::string base;
};

}  // namespace

TEST_F(BrowserClient, AFolderFromThePickerIsBurntByteForByte) {
    std::string parent = sandbox.path("local");
    FileTree tree = makeFolder(parent);
    fs::last_write_time(parent + "/My Photos/a b c.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    auto stamp = fs::last_write_time(parent + "/My Photos/a b c.txt");
    for (int width : {1280, 390}) {
        SCOPED_TRACE(width);
        std::string name = width > 600 ? "desktop" : "phone";
        if (width < 600) ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
        browser.setWidth(width);
        enter(false, name);
        browser.call("DOM.setFileInputFiles",
                     {{"nodeId", nodeOf("#folder")}, {"files", {parent + "/My Photos"}}});
        ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 5"))
            << text("document.getElementById('tree').innerText");
        EXPECT_TRUE(text("document.getElementById('fit-text').textContent").find("CD-R") !=
                    std::string::npos);
        browser.screenshot(shot(name + "-tree"));
        std::string final = burn(name);
        EXPECT_EQ(final.substr(0, 4), "done") << final << sandbox.logText();
        ASSERT_EQ(digests(sandbox.discFiles("sr0")), digests(tree));
        auto burnt = fs::last_write_time(sandbox.path("read-sr0/My Photos/a b c.txt"));
        EXPECT_LT(std::chrono::abs(burnt - stamp), std::chrono::seconds(2));
    }
}

// The stations of peerServers are links of the page (a web address only).
TEST_F(BrowserClient, ThePageLinksThePeerStations) {
    browser.open(base + "/Tessalide/");
    ASSERT_TRUE(waitFor("document.getElementById('peers')")) << text("document.body.innerHTML");
    EXPECT_EQ(text("document.querySelectorAll('#peers a').length"), "1");
    EXPECT_EQ(text("document.querySelector('#peers a').href"), "http://127.0.0.2:12411/Tessalide/");
    EXPECT_EQ(text("document.getElementById('peers').textContent"),
              "Other burn stations: http://127.0.0.2:12411/Tessalide/");
    browser.screenshot(shot("peers"));
}

TEST_F(BrowserClient, AFolderDroppedAnonymouslyIsBurntByteForByte) {
    std::string parent = sandbox.path("local");
    FileTree tree = makeFolder(parent);
    enter(true, "drop");
    json box = browser.evaluate(
        "(() => { const r = document.getElementById('drop').getBoundingClientRect();"
        " return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()");
    json data = {{"items", json::array()}, {"files", {parent + "/My Photos"}}, {"dragOperationsMask", 1}};
    for (const char* type : {"dragEnter", "dragOver", "drop"})
        browser.call("Input.dispatchDragEvent",
                     {{"type", type}, {"x", box["x"]}, {"y", box["y"]}, {"data", data}});
    ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 5"))
        << text("document.getElementById('tree').innerText")
        << text("document.getElementById('pick-state').textContent");
    browser.screenshot(shot("drop-tree"));
    std::string final = burn("drop");
    EXPECT_EQ(final.substr(0, 4), "done") << final << sandbox.logText();
    ASSERT_EQ(digests(sandbox.discFiles("sr0")), digests(tree));
}

// Three audio files, put in order on the page by its buttons, give three audio tracks of their lengths.
TEST_F(BrowserClient, ThreeAudioFilesGiveThreeTracksOfTheirLengths) {
    std::string wav = sandbox.path("tone.wav");
    ASSERT_EQ(zaftest::runChild(
                  {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "4.5", "sine", "440"})
                  .exitCode,
              0);
    std::string mp3 = zaftest::fixture("audio/stereo44-4s5-id3.mp3");
    std::string ogg = zaftest::fixture("audio/stereo44-4s5.ogg");
    std::string decoded = sandbox.path("mp3.wav");
    ASSERT_EQ(zaftest::runChild({"mpg123", "-q", "-w", decoded, mp3}).exitCode, 0);
    auto samples = [](const std::string& file) {
        return std::atol(zaftest::runChild({"soxi", "-s", file}).out.c_str());
    };
    auto padded = [](long frames) { return (frames + 587) / 588 * 588; };
    long expected[] = {padded(samples(decoded)), padded(samples(ogg)), padded(samples(wav))};

    for (int width : {1280, 390}) {
        SCOPED_TRACE(width);
        std::string name = width > 600 ? "audio-desktop" : "audio-phone";
        if (width < 600) ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
        browser.setWidth(width);
        enter(false, name);
        click("tab-audio");
        browser.call("DOM.setFileInputFiles",
                     {{"nodeId", nodeOf("#tracks-input")}, {"files", {wav, mp3, ogg}}});
        ASSERT_TRUE(waitFor("document.querySelectorAll('#track-list li').length === 3"));
        // The WAV file goes to the end.
        for (int i = 0; i < 2; i++)
            browser.evaluate(
                "[...document.querySelectorAll('#track-list button')]"
                ".find(b => b.getAttribute('aria-label') === 'Move down: tone.wav').click()");
        EXPECT_EQ(
            text("[...document.querySelectorAll('#track-list .name')].map(n => n.textContent).join(',')"),
            "stereo44-4s5-id3.mp3,stereo44-4s5.ogg,tone.wav");
        EXPECT_EQ(text("document.querySelector('#track-list li:last-child .size').textContent"), "4.5 s");
        EXPECT_EQ(text("document.getElementById('track-list').innerText").find("unknown"), std::string::npos);
        browser.screenshot(shot(name + "-tracks"));
        EXPECT_EQ(text("document.getElementById('audio-burn').textContent"), "Burn");
        ASSERT_EQ(text("tessalide.state.connection.has('mp3') && tessalide.state.connection.has('ogg')"),
                  "true");
        std::string final = burn(name, "audio-burn");
        EXPECT_EQ(final.substr(0, 4), "done") << final << sandbox.logText();
        EXPECT_EQ(sandbox.kitStatus("sr0", "tracks").find(":data:"), std::string::npos);
        for (int track = 1; track <= 3; track++)
            EXPECT_EQ(sandbox.trackSamples("sr0", track), expected[track - 1]) << "track " << track;
    }
}

// The only writer, held by zaf's job (alice's, the server's job 1) that waits for a medium.
class BrowserClientHeld : public BrowserClient {
  protected:
    void SetUp() override {
        sandbox.addConfig("devices=(" + sandbox.device("sr0") + " " + sandbox.device("sr0") + ")");
        BrowserClient::SetUp();
        ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);
        fs::create_directories(sandbox.path("zafs"));
        zaftest::writeFile(sandbox.path("zafs/first.txt"), "zaf's own disc\n");
        holder = std::thread([this] {
            held = zaftest::runChild(
                {zaftest::binary("zaf"), "--server", "127.0.0.1:" + std::to_string(sandbox.port()), "--user",
                 "alice", "burn", sandbox.path("zafs")},
                {.environment = {"ZAF_PASSWORD=secret"}});
        });
        ASSERT_TRUE(sandbox.waitForLog("writer reserved - waiting for")) << sandbox.logText();
    }
    void TearDown() override {
        if (holder.joinable()) {
            sandbox.kit({"insert", "sr0", "CD-R"});
            holder.join();
        }
    }
    // Gives zaf its medium: zaf's disc is written and the writer passes on.
    void releaseWriter() {
        ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
        holder.join();
        EXPECT_EQ(held.exitCode, 0) << held.out << held.err;
    }
    // The queue view opened, with the rows it shows.
    std::string jobsView() {
        browser.evaluate("document.getElementById('jobs-view').open = true");
        return text("document.getElementById('jobs-body').innerText");
    }

    std::thread holder;
    zaftest::ChildResult held;
};

// The page's job queues behind zaf's.
class BrowserClientQueue : public BrowserClientHeld {
  protected:
    void SetUp() override {
        BrowserClientHeld::SetUp();
        if (HasFatalFailure()) return;
        parent = sandbox.path("local");
        tree = makeFolder(parent);
        enter(false, "queue");
        browser.call("DOM.setFileInputFiles",
                     {{"nodeId", nodeOf("#folder")}, {"files", {parent + "/My Photos"}}});
        ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 5"));
        click("burn");
        ASSERT_TRUE(waitFor("document.getElementById('detail').textContent === '1 job before yours'", 120))
            << text("document.getElementById('progress').innerText");
        EXPECT_EQ(text("document.getElementById('stage').textContent"), "Waiting for a writer");
    }

    std::string parent;
    FileTree tree;
};

TEST_F(BrowserClientQueue, ThePageShowsItsRankThenGetsTheWriter) {
    // The page's job is the server's second; beside its rank it shows the writer's queue.
    EXPECT_EQ(text("document.getElementById('job-id').textContent"), "Job 2 on the server");
    ASSERT_TRUE(waitFor("document.getElementById('job-queue').textContent.includes('job 2 (yours')"))
        << text("document.getElementById('progress').innerText");
    EXPECT_EQ(
        text("document.getElementById('job-queue').textContent"),
        "Writer 1: job 1 (alice, waiting for the medium), job 2 (yours, waiting for a writer, 1 ahead)");
    EXPECT_NE(text("document.getElementById('job-note').textContent").find("finishes a disc being written"),
              std::string::npos);
    // The queue view lists both jobs; while the page runs its own it offers to follow none.
    jobsView();
    ASSERT_TRUE(waitFor("document.querySelectorAll('#jobs-body tr').length === 2"));
    EXPECT_EQ(text("[...document.querySelectorAll('#jobs-body tr')].map(r => [...r.cells].slice(0, 5)"
                   ".map(c => c.textContent).join('|')).join('\\n')"),
              "1|1|alice|waiting for the medium|CD-R\n1|2|alice|waiting for a writer, 1 ahead|CD-R");
    EXPECT_EQ(browser.evaluate("document.querySelectorAll('#jobs-body button').length"), 0);
    browser.screenshot(shot("queue-rank"));
    browser.setWidth(390);
    browser.screenshot(shot("queue-rank-phone"));
    browser.setWidth(1280);
    releaseWriter();
    // zaf's disc is in the writer now, written: the page asks for a blank one.
    ASSERT_TRUE(waitFor(
        "document.getElementById('stage').textContent.startsWith('Insert a blank CD-R into writer 1')", 120))
        << text("document.getElementById('progress').innerText");
    // The writer's queue, read again as the job got the writer, shows it holding the writer.
    ASSERT_TRUE(
        waitFor("document.getElementById('job-queue').textContent === 'Writer 1: job 2 (yours, waiting for "
                "the medium)'"))
        << text("document.getElementById('job-queue').textContent");
    browser.screenshot(shot("queue-insert"));
    sandbox.kit({"take", "sr0"});
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 120));
    browser.screenshot(shot("queue-final"));
    EXPECT_EQ(text("document.getElementById('final').textContent").substr(0, 4), "done")
        << text("document.getElementById('progress').innerText") << sandbox.logText();
    ASSERT_EQ(digests(sandbox.discFiles("sr0")), digests(tree));
    // The page saw its job end: a reload offers nothing to follow.
    EXPECT_EQ(browser.evaluate("localStorage.getItem('tessalide.job')"), nullptr);
}

// A reload while the job waits: the server drops the job of a page that has gone, and the page, loaded
// again, shows that job and how it ended; the writer stays zaf's.
TEST_F(BrowserClientQueue, AReloadWhileQueuedShowsTheJobAndItsEnd) {
    browser.open(base + "/Tessalide/");
    ASSERT_TRUE(waitFor("!document.getElementById('resume').hidden")) << text("document.body.innerText");
    EXPECT_EQ(text("document.getElementById('resume-text').textContent")
                  .rfind("A job started from this page: job 2, ", 0),
              0u)
        << text("document.getElementById('resume-text').textContent");
    browser.screenshot(shot("reload-queued-offer"));
    click("resume-follow");
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 60));
    browser.screenshot(shot("reload-queued-final"));
    EXPECT_EQ(text("document.getElementById('final').textContent"),
              "Job 2 was cancelled: waiting for writer cancelled");
    EXPECT_EQ(browser.evaluate("localStorage.getItem('tessalide.job')"), nullptr);
    EXPECT_EQ(sandbox.countInLog("writer reserved - waiting for"), 1);
    releaseWriter();
    EXPECT_EQ(sandbox.countInLog("writer reserved - waiting for"), 1);
}

// A connection lost while the job waits: the page says that the server drops the job, and following
// it again by its id shows how it ended.
TEST_F(BrowserClientQueue, ALostConnectionWhileQueuedFollowsTheJobToItsEnd) {
    browser.evaluate("tessalide.state.connection.ws.close()");
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 60));
    std::string final = text("document.getElementById('final').textContent");
    EXPECT_EQ(final.rfind("The connection to the server was lost", 0), 0u) << final;
    EXPECT_NE(final.find("Job 2 on the server: The server drops a job whose page has gone while it waits"),
              std::string::npos)
        << final;
    click("follow-again");
    ASSERT_TRUE(waitFor("document.getElementById('job-id').textContent === 'Following job 2 on the server'"));
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent.startsWith('Job 2 ')", 60))
        << text("document.getElementById('progress').innerText");
    browser.screenshot(shot("lost-queued-final"));
    EXPECT_EQ(text("document.getElementById('final').textContent"),
              "Job 2 was cancelled: waiting for writer cancelled");
    EXPECT_EQ(text("document.getElementById('who').textContent"), "Logged in as alice.");
    EXPECT_EQ(sandbox.countInLog("writer reserved - waiting for"), 1);
    releaseWriter();
}

// An anonymous page follows another anonymous client's queued job from the queue view (the same
// owner: anonymous at the same address) and cancels it by its id; zaf's job and the writer stay as
// they were, and alice's job is not the page's to cancel.
TEST_F(BrowserClientHeld, ACancelByIdOfAFollowedQueuedJobLeavesTheWriterUntouched) {
    fs::create_directories(sandbox.path("second"));
    zaftest::writeFile(sandbox.path("second/second.txt"), "the second disc\n");
    zaftest::ChildResult second;
    std::thread queued([&] {
        second = zaftest::runChild({zaftest::binary("zaf"), "--server",
                                    "127.0.0.1:" + std::to_string(sandbox.port()), "burn",
                                    sandbox.path("second")});
    });
    enter(true, "follow");
    jobsView();
    ASSERT_TRUE(waitFor("document.querySelector('#jobs-body button[aria-label=\"Follow job 2\"]')", 60))
        << text("document.getElementById('jobs').innerText");
    EXPECT_EQ(browser.evaluate("!!document.querySelector('#jobs-body button[aria-label=\"Follow job 1\"]')"),
              false);
    browser.screenshot(shot("jobs-desktop"));
    browser.setWidth(390);
    browser.screenshot(shot("jobs-phone"));
    browser.setWidth(1280);
    browser.evaluate("document.querySelector('#jobs-body button[aria-label=\"Follow job 2\"]').click()");
    ASSERT_TRUE(waitFor("document.getElementById('detail').textContent === '1 job before yours'"))
        << text("document.getElementById('progress').innerText");
    EXPECT_EQ(text("document.getElementById('job-id').textContent"), "Following job 2 on the server");
    EXPECT_EQ(text("document.getElementById('stage').textContent"), "Waiting for a writer");
    EXPECT_EQ(text("tessalide.desk.cancel(1).then((r) => r.text)"), "job 1 is not yours");
    browser.screenshot(shot("follow-queued"));
    click("cancel");
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 60));
    browser.screenshot(shot("follow-cancelled"));
    EXPECT_EQ(text("document.getElementById('messages').textContent"),
              "Job 2 cancelled; the server ends its wait.");
    EXPECT_EQ(text("document.getElementById('final').textContent"),
              "Job 2 was cancelled: waiting for writer cancelled");
    queued.join();
    EXPECT_NE(second.exitCode, 0);
    EXPECT_NE((second.out + second.err).find("waiting for writer cancelled"), std::string::npos)
        << second.out << second.err;
    EXPECT_EQ(sandbox.countInLog("writer reserved - waiting for"), 1);
    EXPECT_EQ(sandbox.kitStatus("sr0", "medium"), "none");
    releaseWriter();
}

TEST_F(BrowserClientQueue, CancelWhileQueuedLeavesTheWriterUntouched) {
    click("cancel");
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 60));
    browser.screenshot(shot("queue-cancelled"));
    EXPECT_EQ(text("document.getElementById('final').textContent"), "Cancelled; the writer was not touched.");
    EXPECT_TRUE(sandbox.waitForLog("waiting for writer cancelled"));
    // Only zaf's job ever held the writer, and it still does.
    EXPECT_EQ(sandbox.countInLog("writer reserved - waiting for"), 1);
    EXPECT_EQ(sandbox.kitStatus("sr0", "medium"), "none");
    releaseWriter();
    EXPECT_EQ(sandbox.countInLog("writer reserved - waiting for"), 1);
}

// The image the page writes itself (sectors at their places, the large file filled into its
// placeholder from the local copy) holds what zaf image makes of the same folder: the same files
// and the same size; only the times of making differ. (ASCII names: zaf sends names beyond ASCII
// in a form that a server whose mkisofs takes no UTF-8 names stores as Latin-1 or "_".)
TEST_F(BrowserClient, TheDownloadedImageHoldsWhatZafImageMakes) {
    std::string parent = sandbox.path("local");
    FileTree tree = makeFolder(parent, true);
    enter(true, "image");
    // A browser without the File System Access API is told so and pointed to the burn.
    browser.evaluate("window.showSaveFilePicker = undefined");
    click("image");
    EXPECT_NE(text("document.getElementById('image-state').textContent").find("File System Access API"),
              std::string::npos);
    EXPECT_EQ(text("document.activeElement.id"), "burn");
    // The browser's save dialog stands for itself in a test: the file goes to the page's origin
    // private file system, read back below.
    browser.evaluate(
        "window.showSaveFilePicker = async (o) => (await navigator.storage.getDirectory())"
        ".getFileHandle(o.suggestedName, {create: true})");
    browser.call("DOM.setFileInputFiles",
                 {{"nodeId", nodeOf("#folder")}, {"files", {parent + "/My Photos"}}});
    ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 5"));
    browser.evaluate("document.getElementById('volume').value = 'PHOTOS'");
    click("image");
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 120));
    browser.screenshot(shot("image-final"));
    std::string final = text("document.getElementById('final').textContent");
    ASSERT_EQ(final.substr(0, 4), "done") << final << sandbox.logText();
    EXPECT_EQ(sandbox.countInLog("command: <putDummy"), 1);
    std::string encoded = text(
        "(async () => { const f = await (await (await navigator.storage.getDirectory())"
        ".getFileHandle('PHOTOS.iso')).getFile();"
        " const b = new Uint8Array(await f.arrayBuffer()); let s = '';"
        " for (let i = 0; i < b.length; i += 65536) s += String.fromCharCode(...b.subarray(i, i + 65536));"
        " return btoa(s); })()");
    std::string page = sandbox.path("page.iso");
    zaftest::writeFile(page + ".b64", encoded);
    ASSERT_EQ(zaftest::runChild({"sh", "-c", "base64 -d < \"$0.b64\" > \"$0\"", page}).exitCode, 0);

    std::string zafImage = sandbox.path("zaf.iso");
    zaftest::ChildResult made =
        zaftest::runChild({zaftest::binary("zaf"), "--server", "127.0.0.1:" + std::to_string(sandbox.port()),
                           "image", "--volume-id", "PHOTOS", parent, "-o", zafImage});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    EXPECT_EQ(fs::file_size(page), fs::file_size(zafImage));
    auto files = [&](const std::string& image, const std::string& into) {
        fs::create_directories(into);
        zaftest::ChildResult r = zaftest::runChild({"bsdtar", "-x", "-f", image, "-C", into});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        FileTree out;
        for (const auto& e : fs::recursive_directory_iterator(into))
            if (e.is_regular_file()) out[fs::relative(e.path(), into).string()] = zaftest::readFile(e.path());
        return digests(out);
    };
    EXPECT_EQ(files(page, sandbox.path("from-page")), digests(tree));
    EXPECT_EQ(files(zafImage, sandbox.path("from-zaf")), digests(tree));
}

// A disc copied and a rewritable one blanked through the page, with the same progress view; the blank in
// German, as a browser that asks for German gets the page.
TEST_F(BrowserClient, ADiscIsCopiedAndARewritableOneBlankedInGerman) {
    FileTree master = {{"master/one.txt", "the master's file\n"}, {"two.bin", randomBytes(30000, 3)}};
    for (const auto& [name, bytes] : master) sandbox.writeFile("master-tree/" + name, bytes);
    std::string image = sandbox.path("master.iso");
    ASSERT_EQ(
        zaftest::runChild({"genisoimage", "-quiet", "-R", "-o", image, sandbox.path("master-tree")}).exitCode,
        0);
    ASSERT_EQ(sandbox.kit({"insert", "sr2", "CD-R", "--state", "closed", "--image", image}), 0);
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
    enter(true, "copy");
    click("tab-copy");
    EXPECT_EQ(text("document.getElementById('copy-start').textContent"), "Copy");
    click("copy-start");
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 120));
    browser.screenshot(shot("copy-final"));
    EXPECT_EQ(text("document.getElementById('final').textContent").substr(0, 4), "done")
        << text("document.getElementById('progress').innerText") << sandbox.logText();
    EXPECT_EQ(digests(sandbox.discFiles("sr0")), digests(master));

    ASSERT_EQ(sandbox.kit({"take", "sr0"}), 0);
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-RW", "--state", "appendable"}), 0);
    browser.setWidth(390);
    browser.call("Network.enable");
    browser.call("Network.setExtraHTTPHeaders", {{"headers", {{"Accept-Language", "de"}}}});
    enter(true, "blank", "de");
    EXPECT_EQ(text("document.getElementById('burn').textContent"), "Brennen");
    click("tab-blank");
    EXPECT_EQ(text("document.getElementById('blank-start').textContent"), "Löschen");
    click("blank-start");
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 120));
    browser.screenshot(shot("blank-final"));
    EXPECT_EQ(text("document.getElementById('final').textContent").substr(0, 6), "fertig")
        << text("document.getElementById('progress').innerText") << sandbox.logText();
    EXPECT_EQ(text("document.getElementById('job-id').textContent"), "Auftrag 2 auf dem Server");
    EXPECT_EQ(sandbox.kitStatus("sr0", "state"), "blank");
}

// Once writing has begun, Cancel says that the disc will be finished and asks again; leaving the page
// is asked about as long as the burn runs.
TEST_F(BrowserClient, CancelDuringWritingWarnsAndTheDiscIsFinished) {
    ASSERT_EQ(sandbox.kit({"set", "speed", "8"}), 0);  // paced: writing and fixating take a few seconds
    std::string parent = sandbox.path("local");
    FileTree tree;
    for (int i = 0; i < 3; i++)
        tree["slow/part " + std::to_string(i) + ".bin"] = randomBytes(1500000, 10 + i);
    for (const auto& [name, bytes] : tree) sandbox.writeFile("local/" + name, bytes);
    enter(true, "writing");
    browser.call("DOM.setFileInputFiles", {{"nodeId", nodeOf("#folder")}, {"files", {parent + "/slow"}}});
    ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 3"));
    const std::string leaving =
        "(() => { const e = new Event('beforeunload', {cancelable: true}); window.dispatchEvent(e);"
        " return e.defaultPrevented; })()";
    EXPECT_EQ(browser.evaluate(leaving), false);
    click("burn");
    ASSERT_TRUE(
        waitFor("document.getElementById('stage').textContent.startsWith('Writing on writer 1')", 120))
        << text("document.getElementById('progress').innerText");
    EXPECT_EQ(browser.evaluate(leaving), true);
    click("cancel");
    ASSERT_TRUE(waitFor("document.getElementById('ask').open"));
    EXPECT_NE(text("document.getElementById('ask-text').textContent").find("it finishes the disc"),
              std::string::npos);
    browser.screenshot(shot("writing-ask"));
    click("ask-no");
    EXPECT_EQ(browser.evaluate("document.getElementById('ask').open"), false);
    click("cancel");
    ASSERT_TRUE(waitFor("document.getElementById('ask').open"));
    click("ask-yes");
    ASSERT_TRUE(
        waitFor("document.getElementById('messages').textContent.includes('the server finishes the disc')"));
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 120));
    browser.screenshot(shot("writing-final"));
    EXPECT_EQ(text("document.getElementById('final').textContent").substr(0, 4), "done")
        << text("document.getElementById('progress').innerText");
    EXPECT_EQ(browser.evaluate(leaving), false);
    EXPECT_EQ(digests(sandbox.discFiles("sr0")), digests(tree));
}

// A reload while the disc is written: the page said before it went that the server finishes the disc,
// and loaded again it follows the job by its id to its end and the verify verdict. Cancel of the
// followed job asks again and shows why the server cannot stop it. (The kit's writer hangs half-way
// through the track for a while, so the job is still writing after the reload.)
TEST_F(BrowserClient, AReloadDuringWritingFollowsTheJobToItsEnd) {
    ASSERT_EQ(sandbox.kit({"fault", "sr0", "hang", "1", "15", "--at", "write"}), 0);
    std::string parent = sandbox.path("local");
    FileTree tree = {{"written/one.bin", randomBytes(600000, 21)}, {"written/two.txt", "the second file\n"}};
    for (const auto& [name, bytes] : tree) sandbox.writeFile("local/" + name, bytes);
    enter(true, "reload");
    browser.call("DOM.setFileInputFiles", {{"nodeId", nodeOf("#folder")}, {"files", {parent + "/written"}}});
    ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 2"));
    browser.evaluate("document.getElementById('verify').checked = true");
    click("burn");
    ASSERT_TRUE(
        waitFor("document.getElementById('stage').textContent.startsWith('Writing on writer 1')", 120))
        << text("document.getElementById('progress').innerText");
    EXPECT_EQ(text("document.getElementById('job-id').textContent"), "Job 1 on the server");
    const std::string leaving =
        "(() => { const e = new Event('beforeunload', {cancelable: true}); window.dispatchEvent(e);"
        " return e.defaultPrevented; })()";
    EXPECT_EQ(browser.evaluate(leaving), true);
    EXPECT_NE(text("document.getElementById('job-note').textContent").find("finishes a disc being written"),
              std::string::npos);
    browser.screenshot(shot("reload-writing"));

    browser.open(base + "/Tessalide/");
    ASSERT_TRUE(waitFor("!document.getElementById('resume').hidden")) << text("document.body.innerText");
    EXPECT_EQ(text("document.getElementById('resume-text').textContent"),
              "A job started from this page: job 1, Writing on writer 1.");
    browser.screenshot(shot("reload-offer-desktop"));
    browser.setWidth(390);
    browser.screenshot(shot("reload-offer-phone"));
    browser.setWidth(1280);
    click("resume-follow");
    ASSERT_TRUE(waitFor("document.getElementById('stage').textContent.startsWith('Writing on writer 1')"))
        << text("document.getElementById('progress').innerText");
    EXPECT_EQ(text("document.getElementById('job-id').textContent"), "Following job 1 on the server");
    // A followed job goes on whatever the page does: leaving asks nothing.
    EXPECT_EQ(browser.evaluate(leaving), false);
    click("cancel");
    ASSERT_TRUE(waitFor("document.getElementById('ask').open"));
    EXPECT_NE(text("document.getElementById('ask-text').textContent").find("it finishes the disc"),
              std::string::npos);
    click("ask-yes");
    ASSERT_TRUE(waitFor("document.getElementById('messages').textContent"));
    EXPECT_EQ(text("document.getElementById('messages').textContent"),
              "The server cannot stop job 1: it is being written, and the server finishes the disc.");
    browser.screenshot(shot("reload-follow"));
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 120));
    browser.screenshot(shot("reload-final"));
    EXPECT_EQ(text("document.getElementById('final').textContent"),
              "done (cdrecord success); verified: the disc holds what was uploaded")
        << sandbox.logText();
    EXPECT_EQ(browser.evaluate("localStorage.getItem('tessalide.job')"), nullptr);
    EXPECT_EQ(digests(sandbox.discFiles("sr0")), digests(tree));
}

// The server's own limits hold for the page as for any client: a refused upload names its file.
class BrowserClientLimited : public BrowserClient {
  protected:
    void SetUp() override {
        sandbox.addConfig("maxMBytesPerSession=5");
        BrowserClient::SetUp();
    }
};

TEST_F(BrowserClientLimited, ARefusedUploadNamesItsFile) {
    std::string parent = sandbox.path("local");
    makeFolder(parent);
    enter(true, "refused");
    browser.call("DOM.setFileInputFiles",
                 {{"nodeId", nodeOf("#folder")}, {"files", {parent + "/My Photos"}}});
    ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 5"));
    click("burn");
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 120));
    browser.screenshot(shot("refused-final"));
    std::string final = text("document.getElementById('final').textContent");
    EXPECT_EQ(final.rfind("The upload stopped at My Photos/big file.bin: ", 0), 0u) << final;
}

// A lost connection says what happened and what is left of the job: one that waited is gone with it.
TEST_F(BrowserClient, ALostConnectionSaysWhatRemains) {
    for (const char* drive : {"sr0", "sr1", "sr2"}) ASSERT_EQ(sandbox.kit({"take", drive}), 0);
    std::string parent = sandbox.path("local");
    makeFolder(parent, true);
    enter(true, "lost");
    browser.call("DOM.setFileInputFiles",
                 {{"nodeId", nodeOf("#folder")}, {"files", {parent + "/My Photos"}}});
    ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 5"));
    click("burn");
    ASSERT_TRUE(waitFor("document.getElementById('stage').textContent.startsWith('Insert a blank')", 120))
        << text("document.getElementById('progress').innerText");
    sandbox.crash();
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 60));
    browser.screenshot(shot("lost-final"));
    std::string final = text("document.getElementById('final').textContent");
    EXPECT_EQ(final.rfind("The connection to the server was lost", 0), 0u) << final;
    EXPECT_NE(final.find("Job 1 on the server: "), std::string::npos) << final;
    EXPECT_NE(final.find("nothing was written"), std::string::npos) << final;
    // The job's end stays readable by its id, once the server is back.
    EXPECT_EQ(text("document.getElementById('follow-again').textContent"), "Follow job 1 again");
}

// Before anything is uploaded the page shows each name as Rock Ridge and Joliet will hold it: names
// Joliet changes, shows twice or holds in another letter case are asked about, while two names its
// cut makes one and a file larger than the image tool takes refuse the burn, naming them. The Joliet
// names the page showed are those isoinfo reads off the disc.
TEST_F(BrowserClient, JolietNamesAreShownAndACollisionRefusesBeforeUpload) {
    std::string parent = sandbox.path("local");
    const std::string longName(70, 'x');
    FileTree tree = {
        {"Names/what? a:b.txt", "question\n"},
        {"Names/a*.txt", "star\n"},
        {"Names/a;.txt", "semicolon\n"},
        {"Names/Readme.txt", "mixed case\n"},
        {"Names/README.txt", "upper case\n"},
        {"Names/" + longName + " one.txt", "one\n"},
        {"Names/" + longName + " two.txt", "two\n"},
        {"Names/plain.txt", "plain\n"},
        {"Names/smile 😀.txt", "emoji\n"},
    };
    for (const auto& [name, content] : tree) sandbox.writeFile("local/" + name, content);
    // Sparse: one byte more than genisoimage takes, and no disk.
    sandbox.writeFile("local/Names/huge.bin", "");
    fs::resize_file(parent + "/Names/huge.bin", 4294967295);
    const std::string cut = "Joliet cannot hold both Names/" + longName + " one.txt and Names/" + longName +
                            " two.txt: both are cut to \"" + std::string(64, 'x') + "\"";
    const std::string huge =
        "Names/huge.bin holds 4294967295 bytes (4.00 GiB): the server's image tool "
        "genisoimage takes files of at most 4294967294 bytes";
    for (int width : {1280, 390}) {
        SCOPED_TRACE(width);
        std::string name = width > 600 ? "names-desktop" : "names-phone";
        browser.setWidth(width);
        enter(true, name);
        browser.call("DOM.setFileInputFiles",
                     {{"nodeId", nodeOf("#folder")}, {"files", {parent + "/Names"}}});
        ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 10"));
        EXPECT_EQ(text("document.getElementById('check').textContent"), "Check names");
        click("check");
        ASSERT_EQ(browser.evaluate("document.getElementById('check-view').hidden"), false);
        browser.evaluate("document.getElementById('check-all').open = true");
        browser.screenshot(shot(name + "-check"));
        std::string notes = text("document.getElementById('check-notes').innerText");
        // A pair is named in the tree's order, either way round.
        auto pair = [&](const std::string& before, const std::string& a, const std::string& b,
                        const std::string& after) {
            return notes.find(before + a + " and " + b + after) != std::string::npos ||
                   notes.find(before + b + " and " + a + after) != std::string::npos;
        };
        // genisoimage's Joliet ends a name at a character beyond U+FFFF.
        EXPECT_NE(notes.find("Joliet (Windows) shows Names/smile 😀.txt as \"smile \""), std::string::npos)
            << notes;
        EXPECT_NE(notes.find("Joliet (Windows) shows Names/what? a:b.txt as \"what_ a_b.txt\""),
                  std::string::npos)
            << notes;
        EXPECT_TRUE(pair("Joliet (Windows) shows ", "Names/a*.txt", "Names/a;.txt", " both as \"a_.txt\""))
            << notes;
        EXPECT_TRUE(pair("", "Names/README.txt", "Names/Readme.txt",
                         " differ only in letter case: Windows shows one of them"))
            << notes;
        EXPECT_EQ(notes.find("plain.txt"), std::string::npos) << notes;
        std::string problems = text("document.getElementById('check-problems').innerText");
        EXPECT_NE(problems.find(cut), std::string::npos) << problems;
        EXPECT_NE(problems.find(huge), std::string::npos) << problems;

        click("burn");
        ASSERT_TRUE(waitFor("document.getElementById('check-refusal').textContent"));
        browser.screenshot(shot(name + "-refused"));
        std::string refusal = text("document.getElementById('check-refusal').textContent");
        EXPECT_EQ(refusal.rfind("Nothing was sent: " + cut, 0), 0u) << refusal;
        EXPECT_NE(refusal.find(huge), std::string::npos) << refusal;
        EXPECT_EQ(browser.evaluate("document.getElementById('progress').hidden"), true);
        EXPECT_EQ(sandbox.countInLog("command: <newSession"), 0);
        EXPECT_EQ(sandbox.countInLog("command: <putFile"), 0);
    }

    // The way out: one name shortened, the huge file removed. What remains is asked about; "Stop"
    // sends nothing.
    browser.evaluate(
        "(() => { const t = tessalide.state.tree, d = t.root.children.get('Names');"
        " t.rename(d.children.get('" +
        longName +
        " two.txt'), 'two.txt'); t.remove(d.children.get('huge.bin'));"
        " document.getElementById('check').click(); })()");
    EXPECT_EQ(text("document.getElementById('check-problems').innerText"), "");
    click("burn");
    ASSERT_TRUE(waitFor("document.getElementById('ask').open"));
    EXPECT_EQ(text("document.getElementById('ask-text').textContent")
                  .rfind("Windows will not show 7 of these names", 0),
              0u)
        << text("document.getElementById('ask-text').textContent");
    EXPECT_EQ(text("document.getElementById('ask-yes').textContent"), "Go on");
    click("ask-no");
    EXPECT_EQ(browser.evaluate("document.getElementById('progress').hidden"), true);
    EXPECT_EQ(sandbox.countInLog("command: <putFile"), 0);
    // The Joliet column, as the page shows it.
    std::string shown = text(
        "[...document.querySelectorAll('#check-names tbody tr')].map(r => '/' + r.cells[1].textContent)"
        ".filter(p => !p.endsWith('/')).sort().join('\\n')");
    EXPECT_NE(shown.find("/Names/what_ a_b.txt"), std::string::npos) << shown;

    click("burn");
    ASSERT_TRUE(waitFor("document.getElementById('ask').open"));
    click("ask-yes");
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 120));
    browser.screenshot(shot("names-final"));
    std::string final = text("document.getElementById('final').textContent");
    ASSERT_EQ(final.substr(0, 4), "done") << final << sandbox.logText();
    tree["Names/two.txt"] = tree["Names/" + longName + " two.txt"];
    tree.erase("Names/" + longName + " two.txt");
    // Rock Ridge holds every name exactly.
    EXPECT_EQ(digests(sandbox.discFiles("sr0")), digests(tree));
    zaftest::ChildResult joliet = zaftest::runChild({"isoinfo", "-i", sandbox.device("sr0"), "-J", "-f"});
    ASSERT_EQ(joliet.exitCode, 0) << joliet.err;
    std::vector<std::string> files;
    std::istringstream lines(joliet.out);
    for (std::string line; std::getline(lines, line);)
        if (line != "/Names") files.push_back(line);
    std::sort(files.begin(), files.end());
    std::string read;
    for (const std::string& f : files) read += (read.empty() ? "" : "\n") + f;
    EXPECT_EQ(read, shown);
}

// The disc's options: a manifest of every file's SHA-256 at the disc's root in sha256sum's
// format, the modes as uploaded, an isolinux tree left as it is (the page names it); with verify, the
// server's verdict against the page's digests as the final message.
TEST_F(BrowserClient, AManifestModesAndBootOptionsReachTheDiscAndTheVerdictIsShown) {
    std::string parent = sandbox.path("local");
    FileTree tree = makeFolder(parent);
    tree["isolinux/isolinux.cfg"] = "default linux\n";
    sandbox.writeFile("local/isolinux/isolinux.cfg", tree["isolinux/isolinux.cfg"]);
    enter(true, "manifest");
    EXPECT_EQ(browser.evaluate("document.getElementById('no-auto-boot-box').hidden"), true);
    EXPECT_EQ(browser.evaluate("document.getElementById('manifest').checked"), false);
    for (const char* folder : {"/My Photos", "/isolinux"})
        browser.call("DOM.setFileInputFiles", {{"nodeId", nodeOf("#folder")}, {"files", {parent + folder}}});
    ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 6"));
    ASSERT_EQ(browser.evaluate("document.getElementById('no-auto-boot-box').hidden"), false);
    EXPECT_EQ(text("document.getElementById('boot-note').textContent"),
              "This tree holds isolinux/isolinux.cfg: the server makes the disc bootable from it and patches "
              "its isolinux.bin.");
    for (const char* box : {"manifest", "keep-modes", "no-auto-boot", "verify"}) click(box);
    EXPECT_EQ(
        text("document.getElementById('boot-note').textContent"),
        "This tree holds isolinux/isolinux.cfg: the disc keeps it as it is and does not start from it.");
    browser.screenshot(shot("manifest-options"));
    std::string final = burn("manifest");
    EXPECT_EQ(final, "done: verified, all 7 files on the disc are equal to yours.") << sandbox.logText();
    EXPECT_NE(text("document.getElementById('messages').textContent")
                  .find("The disc was read back: all 7 files are equal to yours."),
              std::string::npos);
    EXPECT_GE(sandbox.countInLog("command: <setKeepModes"), 1);
    EXPECT_GE(sandbox.countInLog("command: <setNoAutoBoot"), 1);

    FileTree disc = sandbox.discFiles("sr0");
    ASSERT_TRUE(disc.contains("SHA256SUMS"));
    std::string manifest = disc["SHA256SUMS"];
    disc.erase("SHA256SUMS");
    EXPECT_EQ(digests(disc), digests(tree));
    // The manifest is sha256sum's own, in the order of the paths' bytes.
    std::string expected;
    for (const auto& [name, content] : tree) expected += zaftest::sha256sum(content) + "  " + name + "\n";
    EXPECT_EQ(manifest, expected);
    zaftest::ChildResult check = zaftest::runChild(
        {"sh", "-c", "cd \"$0\" && sha256sum --strict -c SHA256SUMS", sandbox.path("read-sr0")});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    // The modes as uploaded (not made 0444), and no boot record: the isolinux tree is as it was.
    zaftest::ChildResult listing = zaftest::runChild({"bsdtar", "-tvf", sandbox.device("sr0")});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    std::istringstream lines(listing.out);
    int kept = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find("a b c.txt") != std::string::npos || line.find("isolinux.cfg") != std::string::npos) {
            EXPECT_EQ(line.rfind("-rw-r--r--", 0), 0u) << line;
            kept++;
        }
    EXPECT_EQ(kept, 2) << listing.out;
    zaftest::ChildResult volume = zaftest::runChild({"isoinfo", "-d", "-i", sandbox.device("sr0")});
    EXPECT_EQ(volume.out.find("El Torito"), std::string::npos) << volume.out;
}

// A spool copy changed after its upload: the verification against the page's digests fails, and the
// final message says so in plain words, naming the file.
TEST_F(BrowserClient, AFailedVerificationIsShownInPlainWords) {
    for (const char* drive : {"sr0", "sr1"}) ASSERT_EQ(sandbox.kit({"take", drive}), 0);
    std::string parent = sandbox.path("local");
    makeFolder(parent, true);
    enter(true, "verify");
    browser.call("DOM.setFileInputFiles",
                 {{"nodeId", nodeOf("#folder")}, {"files", {parent + "/My Photos"}}});
    ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 5"));
    click("verify");
    click("burn");
    ASSERT_TRUE(waitFor("document.getElementById('stage').textContent.startsWith('Insert a blank')", 120))
        << text("document.getElementById('progress').innerText");
    std::string copy;
    for (const auto& session : fs::directory_iterator(sandbox.path("spool")))
        if (fs::exists(session.path() / "track001/My Photos/a b c.txt"))
            copy = session.path() / "track001/My Photos/a b c.txt";
    ASSERT_FALSE(copy.empty());
    zaftest::writeFile(copy, "three wordz\n");
    for (const char* drive : {"sr0", "sr1"}) ASSERT_EQ(sandbox.kit({"insert", drive, "CD-R"}), 0);
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 120));
    browser.screenshot(shot("verify-final"));
    EXPECT_EQ(
        text("document.getElementById('final').textContent"),
        "The verification failed, the disc is not what you sent: My Photos/a b c.txt differs from your file")
        << text("document.getElementById('progress').innerText") << sandbox.logText();
}

// Without the option the server makes an isolinux tree bootable, and the page says so in its words.
TEST_F(BrowserClient, AnIsolinuxTreeIsMadeBootableAndThePageSaysSo) {
    sandbox.writeFile("local/isolinux/isolinux.cfg", "default linux\n");
    sandbox.writeFile("local/isolinux/isolinux.bin", randomBytes(4096, 7));
    enter(true, "boot");
    browser.call("DOM.setFileInputFiles",
                 {{"nodeId", nodeOf("#folder")}, {"files", {sandbox.path("local/isolinux")}}});
    ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 2"));
    std::string final = burn("boot");
    EXPECT_EQ(final.substr(0, 4), "done") << final << sandbox.logText();
    // Told once, though the server says it for each run of the image tool.
    EXPECT_EQ(
        text("[...document.querySelectorAll('#messages li')].filter(li => li.textContent === 'The server "
             "makes the disc bootable from the isolinux tree and patches its isolinux.bin.').length"),
        "1")
        << text("document.getElementById('messages').textContent");
    zaftest::ChildResult volume = zaftest::runChild({"isoinfo", "-d", "-i", sandbox.device("sr0")});
    EXPECT_NE(volume.out.find("El Torito VD version 1 found"), std::string::npos) << volume.out;
}

// genisoimage's own verdicts on names, in the page: "a😀" and "ab" (sorting them reaches the emoji)
// refuse the burn before the upload, naming both; "a😀" and "a", which it lists twice, are asked about
// and burnt: isoinfo reads "a" twice off the disc's Joliet tree, and Rock Ridge keeps both names.
TEST_F(BrowserClient, APairGenisoimageRefusesStopsTheUploadAndOneListedTwiceIsBurnt) {
    FileTree tree = {{"Pairs/a😀", "emoji\n"}, {"Pairs/a", "plain\n"}, {"Pairs/ab", "two\n"}};
    for (const auto& [name, content] : tree) sandbox.writeFile("local/" + name, content);
    enter(true, "pairs");
    browser.call("DOM.setFileInputFiles",
                 {{"nodeId", nodeOf("#folder")}, {"files", {sandbox.path("local/Pairs")}}});
    ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 3"));
    click("burn");
    ASSERT_TRUE(waitFor("document.getElementById('check-refusal').textContent"));
    std::string refusal = text("document.getElementById('check-refusal').textContent");
    const std::string reason =
        ": genisoimage ends a Joliet name at its first character beyond U+FFFF and cannot "
        "sort the two. Rename one, or turn Joliet names off.";
    EXPECT_TRUE(refusal == "Nothing was sent: Joliet cannot hold both Pairs/a😀 and Pairs/ab" + reason ||
                refusal == "Nothing was sent: Joliet cannot hold both Pairs/ab and Pairs/a😀" + reason)
        << refusal;
    EXPECT_EQ(sandbox.countInLog("command: <newSession"), 0);

    browser.evaluate(
        "(() => { const t = tessalide.state.tree;"
        " t.remove(t.root.children.get('Pairs').children.get('ab')); })()");
    tree.erase("Pairs/ab");
    click("burn");
    ASSERT_TRUE(waitFor("document.getElementById('ask').open"));
    std::string notes = text("document.getElementById('check-notes').innerText");
    EXPECT_TRUE(notes.find("Joliet (Windows) shows Pairs/a😀 and Pairs/a both as \"a\"") !=
                    std::string::npos ||
                notes.find("Joliet (Windows) shows Pairs/a and Pairs/a😀 both as \"a\"") != std::string::npos)
        << notes;
    EXPECT_EQ(text("document.getElementById('check-problems').innerText"), "");
    click("ask-yes");
    ASSERT_TRUE(waitFor("document.getElementById('final').textContent", 120));
    std::string final = text("document.getElementById('final').textContent");
    ASSERT_EQ(final.substr(0, 4), "done") << final << sandbox.logText();
    EXPECT_EQ(digests(sandbox.discFiles("sr0")), digests(tree));
    zaftest::ChildResult joliet = zaftest::runChild({"isoinfo", "-i", sandbox.device("sr0"), "-J", "-f"});
    ASSERT_EQ(joliet.exitCode, 0) << joliet.err;
    std::vector<std::string> files;
    std::istringstream lines(joliet.out);
    for (std::string line; std::getline(lines, line);) files.push_back(line);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"/Pairs", "/Pairs/a", "/Pairs/a"})) << joliet.out;
}

namespace {

// The pairs of names genisoimage 1.1.11 was run on, each with the kinds of the notes it calls for
// ("same", "fails", ...; none where the tool writes both), the table zaf's own test reads.
std::vector<std::vector<std::string>> genisoimagePairs() {
    std::ifstream in(zaftest::fixture("names/genisoimage-pairs.txt"));
    std::vector<std::vector<std::string>> pairs;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields(1);
        for (char c : line)
            if (c == '\t')
                fields.emplace_back();
            else
                fields.back() += c;
        EXPECT_EQ(fields.size(), 3u) << line;
        fields.resize(3);
        pairs.push_back(fields);
    }
    return pairs;
}

}  // namespace

// The page's Joliet names by the rules zaf's own follow: six characters mapped, at most 64 UTF-16
// units; genisoimage ends a name at a character beyond U+FFFF, refuses the pairs it refused when run on
// them and lists the others twice; xorrisofs keeps such a character (as two units) and refuses none.
TEST_F(BrowserClient, ThePagesJolietNamesFollowTheImageTool) {
    browser.open(base + "/Tessalide/");
    const std::string a70(70, 'a'), a64(64, 'a'), e63(63, 'e');
    struct Case {
        std::string name, genisoimage, xorrisofs;
    } cases[] = {
        {"plain.txt", "plain.txt", "plain.txt"},
        {"x*y:z?w\\v;u.txt", "x_y_z_w_v_u.txt", "x_y_z_w_v_u.txt"},
        {a70 + ".txt", a64, a64},
        {"café 日本", "café 日本", "café 日本"},
        {"a😀b.txt", "a", "a😀b.txt"},
        {e63 + "😀", e63, e63},
        {"tab\there", "tab_here", "tab_here"},
    };
    for (const Case& c : cases)
        for (const char* tool : {"genisoimage", "xorrisofs"}) {
            std::string joliet = text("import('/Tessalide/names.js').then(m => m.jolietName(" +
                                      json(c.name).dump() + ", '" + tool + "'))");
            EXPECT_EQ(joliet, tool[0] == 'x' ? c.xorrisofs : c.genisoimage) << c.name << " " << tool;
        }
    const std::string c64(64, 'c');
    std::string paths = "['a:b', 'a?b', 'd/" + c64 + "1', 'd/" + c64 + "2', 'Abc', 'abc', 'e/a:b', 'ok.txt']";
    auto kinds = [&](const std::string& how) {
        return text("import('/Tessalide/names.js').then(m => m.nameNotes(" + paths + ", " + how +
                    ").map(n => n.kind + ' ' + n.path).join(', '))");
    };
    EXPECT_EQ(kinds("true"), "changed a:b, changed a?b, same a?b, changed d/" + c64 + "1, changed d/" + c64 +
                                 "2, fails d/" + c64 + "2, case abc, changed e/a:b");
    EXPECT_EQ(kinds("true, 'xorrisofs'"), "changed a:b, changed a?b, same a?b, changed d/" + c64 +
                                              "1, changed d/" + c64 + "2, same d/" + c64 +
                                              "2, case abc, changed e/a:b");
    EXPECT_EQ(kinds("false"), "case abc");

    // Each pair in a folder, and its second name once more in another: the kinds of the notes but a
    // changed name's, as zaf gives them.
    std::vector<std::vector<std::string>> pairs = genisoimagePairs();
    ASSERT_GE(pairs.size(), 10u);
    json table = json::array();
    for (const auto& pair : pairs) table.push_back({"d/" + pair[0], "d/" + pair[1], "other/" + pair[1]});
    auto pairKinds = [&](const std::string& tool, const std::string& which) {
        return browser.evaluate("import('/Tessalide/names.js').then(m => " + table.dump() +
                                ".map(paths => m.nameNotes(paths, true, '" + tool + "').filter(n => " +
                                which + ").map(n => n.kind).join(',')))");
    };
    json genisoimage = pairKinds("genisoimage", "n.kind !== 'changed'");
    json xorrisofs = pairKinds("xorrisofs", "m.refuses(n)");
    ASSERT_EQ(genisoimage.size(), pairs.size()) << genisoimage.dump();
    ASSERT_EQ(xorrisofs.size(), pairs.size()) << xorrisofs.dump();
    for (size_t i = 0; i < pairs.size(); i++) {
        EXPECT_EQ(genisoimage[i], pairs[i][2]) << pairs[i][0] << " " << pairs[i][1];
        EXPECT_EQ(xorrisofs[i], "") << pairs[i][0] << " " << pairs[i][1];
    }
}

// The browser client's uploads carry each file's SHA-256 as zaf's do, and a burn with verify proves the
// disc against them: the page's own SHA-256 (sha256.js, for browsers without crypto.subtle) agrees
// with sha256sum, a burn says in the page's words that all N files are equal to the user's, and a
// spool copy changed between the upload and the burn fails it naming the file. The page also works
// over https:// and wss:// with the server's certificate, trusted by its key's hash, as a browser
// that was told of it would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BurnSandbox.h"
#include "ChildRun.h"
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

std::string certificate() {
    return zaftest::fixture("protocol/loopback-ssl.pem");
}

// The base64 SHA-256 of the certificate's public key (its SPKI), as Chromium's
// --ignore-certificate-errors-spki-list takes it: openssl's steps, one after the other.
std::string spkiHash(const std::string& pem) {
    zaftest::ChildResult key = zaftest::runChild({"openssl", "x509", "-in", pem, "-pubkey", "-noout"});
    zaftest::ChildResult der =
        zaftest::runChild({"openssl", "pkey", "-pubin", "-outform", "der"}, {.input = key.out});
    zaftest::ChildResult sum =
        zaftest::runChild({"openssl", "dgst", "-sha256", "-binary"}, {.input = der.out});
    zaftest::ChildResult text = zaftest::runChild({"openssl", "enc", "-base64", "-A"}, {.input = sum.out});
    EXPECT_EQ(text.exitCode, 0) << key.err << der.err << sum.err << text.err;
    return text.out;
}

class BrowserDigests : public testing::Test {
  protected:
    explicit BrowserDigests(const std::vector<std::string>& arguments = {}) : browser(arguments) {}

    void SetUp() override {
        fs::path share = fs::path(zaftest::fixture("")) / ".." / ".." / "share" / "http";
        fs::copy(share, sandbox.path("http"),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        sandbox.writeFile("config/ssl.pem", zaftest::readFile(certificate()));
        sandbox.start();
    }

    std::string text(const std::string& expression) {
        json value = browser.evaluate(expression);
        return value.is_string() ? value.get<std::string>() : value.dump();
    }

    bool waitFor(const std::string& expression, int seconds = 60) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
             std::chrono::steady_clock::now() < until;) {
            if (browser.evaluate("!!(" + expression + ")") == true) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void click(const std::string& id) { browser.evaluate("document.getElementById('" + id + "').click()"); }

    // Opens the page at base, goes on anonymously and picks the folder (of files files).
    void pick(const std::string& base, const std::string& folder, size_t files) {
        browser.open(base + "/Tessalide/");
        ASSERT_TRUE(waitFor("!document.getElementById('anonymous').hidden"))
            << text("document.body.innerText");
        click("anonymous");
        ASSERT_TRUE(waitFor("!document.getElementById('work').hidden")) << text("document.body.innerText");
        json root = browser.call("DOM.getDocument");
        int node = browser.call("DOM.querySelector",
                                {{"nodeId", root["root"]["nodeId"]}, {"selector", "#folder"}})["nodeId"];
        browser.call("DOM.setFileInputFiles", {{"nodeId", node}, {"files", {folder}}});
        ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === " + std::to_string(files)))
            << text("document.getElementById('tree').innerText");
    }

    std::string finalMessage() {
        if (!waitFor("document.getElementById('final').textContent", 240))
            return "no final message; the page shows: " + text("document.body.innerText");
        return text("document.getElementById('final').textContent");
    }

    // A folder "Data" of small files, one sent whole of 4 MiB and one sent in pieces.
    FileTree makeFolder() {
        FileTree tree = {
            {"Data/a.txt", "alpha\n"},
            {"Data/empty", ""},
            {"Data/sub/four.bin", randomBytes(4 << 20, 3)},
            {"Data/sub/pieces.bin", randomBytes(9 * 1024 * 1024 + 77, 4)},
        };
        for (const auto& [name, content] : tree) sandbox.writeFile("local/" + name, content);
        return tree;
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(sandbox.port()); }

    BurnSandbox sandbox;
    HeadlessChromium browser;
};

}  // namespace

// Known answers (FIPS 180-4's examples, a million "a") and bytes of every length around the block's
// 64 and the padding's 56, fed in uneven pieces, against sha256sum; crypto.subtle's path agrees.
TEST_F(BrowserDigests, ThePagesSha256AgreesWithSha256sum) {
    browser.open(base() + "/Tessalide/");
    const std::string script = R"((async () => {
        const { Sha256, sha256Hex } = await import('/Tessalide/sha256.js');
        const enc = new TextEncoder();
        const out = {};
        for (const s of ['', 'abc', 'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq'])
          out[s] = new Sha256().update(enc.encode(s)).hex();
        const million = new Sha256();
        for (let i = 0; i < 1000; i++) million.update(enc.encode('a'.repeat(1000)));
        out.million = million.hex();
        out.lengths = [];
        for (const n of [1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 100003]) {
          const bytes = new Uint8Array(n);
          for (let i = 0; i < n; i++) bytes[i] = (i * 31 + 7) & 255;
          const d = new Sha256();
          for (let at = 0, step = 1; at < n; at += step, step = step * 3 % 97 + 1)
            d.update(bytes.subarray(at, Math.min(n, at + step)));
          out.lengths.push([n, d.hex(), await sha256Hex(bytes)]);
        }
        return out;
    })())";
    json out = browser.evaluate(script);
    EXPECT_EQ(out[""], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(out["abc"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(out["abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"],
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(out["million"], "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    ASSERT_EQ(out["lengths"].size(), 12u);
    for (const json& row : out["lengths"]) {
        size_t n = row[0].get<size_t>();
        std::string bytes(n, '\0');
        for (size_t i = 0; i < n; i++) bytes[i] = static_cast<char>((i * 31 + 7) & 255);
        std::string expected = zaftest::sha256sum(bytes);
        EXPECT_EQ(row[1], expected) << n << " bytes";
        EXPECT_EQ(row[2], expected) << n << " bytes, crypto.subtle";
    }
}

TEST_F(BrowserDigests, ABurnWithVerifySaysTheDiscHoldsTheUsersFiles) {
    FileTree tree = makeFolder();
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
    pick(base(), sandbox.path("local/Data"), 4);
    browser.evaluate("document.getElementById('verify').checked = true");
    click("burn");
    std::string final = finalMessage();
    EXPECT_EQ(final.substr(0, 4), "done") << final << sandbox.logText();
    // Every file went with its digest, the empty one and the one in pieces too.
    EXPECT_TRUE(
        waitFor("document.getElementById('messages').textContent.includes("
                "'all 4 files are equal to yours')"))
        << text("document.getElementById('messages').innerText");
    EXPECT_EQ(sandbox.discFiles("sr0"), tree);
}

// The page's job waits for a medium while the spool copy of a file is changed: the disc then holds
// the changed copy, equal to the spool, and the verification against the page's digests names it.
TEST_F(BrowserDigests, ASpoolCopyChangedBeforeTheBurnIsCaught) {
    makeFolder();
    for (const char* drive : {"sr0", "sr1", "sr2"}) ASSERT_EQ(sandbox.kit({"take", drive}), 0);
    pick(base(), sandbox.path("local/Data"), 4);
    browser.evaluate("document.getElementById('verify').checked = true");
    click("burn");
    ASSERT_TRUE(waitFor("document.getElementById('stage').textContent.startsWith('Insert a blank')", 120))
        << text("document.getElementById('progress').innerText");
    for (const std::string name : {"Data/sub/four.bin", "Data/sub/pieces.bin"}) {
        std::string copy;
        for (const auto& session : fs::directory_iterator(sandbox.path("spool")))
            if (fs::exists(session.path() / "track001" / name)) copy = session.path() / "track001" / name;
        ASSERT_FALSE(copy.empty()) << name << " is not in the spool";
        std::string bytes = zaftest::readFile(copy);
        bytes[4321] = static_cast<char>(bytes[4321] ^ 1);
        zaftest::writeFile(copy, bytes);
    }
    for (const char* drive : {"sr0", "sr1", "sr2"}) ASSERT_EQ(sandbox.kit({"insert", drive, "CD-R"}), 0);
    std::string final = finalMessage();
    EXPECT_TRUE(zaftest::has(final, "The verification failed")) << final << sandbox.logText();
    // The file sent whole and the one sent in pieces, each checked against the page's digest.
    EXPECT_TRUE(zaftest::has(final, "Data/sub/four.bin")) << final;
    EXPECT_TRUE(zaftest::has(final, "Data/sub/pieces.bin")) << final;
    EXPECT_FALSE(zaftest::has(text("document.getElementById('messages').textContent"), "equal to yours"));
}

// Chromium trusts the server's certificate by its key's hash, nothing else: the page comes over
// https:// from the server's port, logs in over wss:// and burns.
class BrowserOverTLS : public BrowserDigests {
  protected:
    BrowserOverTLS() : BrowserDigests({"--ignore-certificate-errors-spki-list=" + spkiHash(certificate())}) {}
};

TEST_F(BrowserOverTLS, ThePageBurnsOverHttpsAndWss) {
    FileTree tree = {{"Secure/n o t e s.txt", "over TLS\n"}, {"Secure/d/x.bin", randomBytes(70000, 9)}};
    for (const auto& [name, content] : tree) sandbox.writeFile("local/" + name, content);
    ASSERT_EQ(sandbox.kit({"insert", "sr0", "CD-R"}), 0);
    std::string secure = "https://127.0.0.1:" + std::to_string(sandbox.port());
    browser.open(secure + "/Tessalide/");
    ASSERT_TRUE(waitFor("!document.getElementById('anonymous').hidden")) << text("document.body.innerText");
    EXPECT_EQ(text("location.protocol"), "https:");
    // No pointer to an encrypted twin: this is it.
    EXPECT_EQ(text("String(document.querySelector('#encrypted a'))"), "null");
    browser.evaluate(
        "document.getElementById('user').value = 'alice';"
        "document.getElementById('password').value = 'secret'");
    click("login-button");
    ASSERT_TRUE(waitFor("!document.getElementById('work').hidden")) << text("document.body.innerText");
    EXPECT_EQ(text("tessalide.state.connection.ws.url"),
              "wss://127.0.0.1:" + std::to_string(sandbox.port()) + "/ZAFP");
    json root = browser.call("DOM.getDocument");
    int node = browser.call("DOM.querySelector",
                            {{"nodeId", root["root"]["nodeId"]}, {"selector", "#folder"}})["nodeId"];
    browser.call("DOM.setFileInputFiles", {{"nodeId", node}, {"files", {sandbox.path("local/Secure")}}});
    ASSERT_TRUE(waitFor("document.querySelectorAll('#tree li.file').length === 2"));
    click("burn");
    std::string final = finalMessage();
    EXPECT_EQ(final.substr(0, 4), "done") << final << sandbox.logText();
    EXPECT_EQ(sandbox.discFiles("sr0"), tree);
    // isoinfo, a second reader, finds the Rock Ridge name with its blanks.
    zaftest::ChildResult listing = zaftest::runChild({"isoinfo", "-R", "-l", "-i", sandbox.device("sr0")});
    EXPECT_TRUE(zaftest::has(listing.out, "n o t e s.txt")) << listing.out;
}

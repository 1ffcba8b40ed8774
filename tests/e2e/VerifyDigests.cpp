// The verification of a burn against the client's own files: uploads carry their SHA-256 ("putFile",
// "putFileEnd"), a mismatch is refused on arrival, and a spool copy changed after its upload fails the
// verification naming the file. The digests are made by sha256sum, the disc read back by bsdtar.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BurnSandbox.h"
#include "ChildRun.h"
#include "TempDir.h"
#include "TestBytes.h"

using zaftest::BurnSandbox;
using zaftest::FileTree;

namespace {

namespace fs = std::filesystem;

void uploadWithDigests(ZAFClient& client, const FileTree& tree) {
    for (const auto& [name, content] : tree) {
        std::string line = "putFile " + ZAFClient::encodeArgument(name, client.protocol()) + " " +
                           std::to_string(content.size()) + " 644 1700000000 " + zaftest::sha256sum(content);
        EXPECT_EQ(client.commandWithData(line, content.data(), content.size()).last(), "OK file stored")
            << name;
    }
}

// The stored copy of the uploaded file name in the sandbox's spool.
std::string spoolCopy(const BurnSandbox& sandbox, const std::string& name) {
    for (const auto& session : fs::directory_iterator(sandbox.path("spool"))) {
        fs::path copy = session.path() / "track001" / name;
        if (fs::exists(copy)) return copy;
    }
    ADD_FAILURE() << name << " is not in the spool";
    return "";
}

TEST(VerifyDigests, ABurnIsVerifiedAgainstTheClientsFilesAndSaysSo) {
    BurnSandbox sandbox;
    sandbox.start();
    ZAFClient client = sandbox.session("digests");
    EXPECT_TRUE(client.greeting().contains("HINT sha256"));
    FileTree tree = zaftest::sampleTree(3, 70000);
    uploadWithDigests(client, tree);
    // The account's session keeps its digests when it is closed and opened again.
    ASSERT_TRUE(client.command("closeSession").ok());
    ASSERT_TRUE(client.command("openSession", {"digests"}).ok());
    ASSERT_TRUE(client.command("setRockRidge").ok());
    ASSERT_TRUE(client.command("setVerify").ok());
    ZAFClient::Reply burnt = client.command("burnSession");
    ASSERT_EQ(burnt.last(), "OK cdrecord success") << sandbox.logText();
    EXPECT_TRUE(burnt.contains("HINT verified: 3 files equal to yours"));
    EXPECT_EQ(sandbox.discFiles("sr0"), tree);
}

TEST(VerifyDigests, ASpoolCopyChangedAfterItsUploadFailsTheVerificationNamingTheFile) {
    BurnSandbox sandbox;
    sandbox.start();
    ZAFClient client = sandbox.session("changed");
    FileTree tree = zaftest::sampleTree(4, 70000);
    uploadWithDigests(client, tree);
    // A file sent in pieces gets its digest with "putFileEnd".
    std::string big(300000, 'b');
    ASSERT_EQ(client.command("putFileStart", {"big.bin"}).last(), "OK file created");
    for (size_t at = 0; at < big.size(); at += 100000)
        ASSERT_TRUE(client.commandWithData("putFileContinue 100000", big.data() + at, 100000).ok());
    ASSERT_EQ(client.command("putFileEnd", {"644", "1700000000", zaftest::sha256sum(big)}).last(),
              "OK file closed");

    std::string copy = spoolCopy(sandbox, "4-docs/notes.txt");
    std::string bytes = zaftest::readFile(copy);
    bytes[1234] = static_cast<char>(bytes[1234] ^ 1);
    zaftest::writeFile(copy, bytes);

    ASSERT_TRUE(client.command("setVerify").ok());
    ZAFClient::Reply burnt = client.command("burnSession");
    // The disc holds the spool's copy, which the comparison with the spool finds equal.
    EXPECT_EQ(burnt.last(), "ERR verify failed: 4-docs/notes.txt differs from your file")
        << sandbox.logText();
    EXPECT_FALSE(burnt.contains("verified:"));
    EXPECT_EQ(sandbox.discFiles("sr0").at("4-docs/notes.txt"), bytes);
}

TEST(VerifyDigests, AnUploadThatIsNotTheClientsFileIsRefusedAndDeleted) {
    BurnSandbox sandbox;
    sandbox.start();
    ZAFClient client = sandbox.session("refused");
    const std::string refusal = "ERR the file arrived with another SHA-256 than the client's: not stored";
    std::string wrong = zaftest::sha256sum("something else");
    EXPECT_EQ(client.commandWithData("putFile a.txt 5 644 0 " + wrong, "hello", 5).last(), refusal);
    ASSERT_EQ(client.command("putFileStart", {"b.txt"}).last(), "OK file created");
    ASSERT_TRUE(client.commandWithData("putFileContinue 5", "hello", 5).ok());
    EXPECT_EQ(client.command("putFileEnd", {"644", "0", wrong}).last(), refusal);
    // Not a digest: refused before the bytes, which are skipped.
    EXPECT_EQ(client.commandWithData("putFile c.txt 5 644 0 xyz", "hello", 5).last(), "ERR error in command");
    // An old client sends none.
    EXPECT_EQ(client.commandWithData("putFile d.txt 5 644 0", "hello", 5).last(), "OK file stored");
    ASSERT_TRUE(client.command("noop").ok());
    fs::path entry = fs::path(spoolCopy(sandbox, "d.txt")).parent_path();
    std::vector<std::string> stored;
    for (const auto& file : fs::directory_iterator(entry)) stored.push_back(file.path().filename());
    EXPECT_EQ(stored, std::vector<std::string>{"d.txt"});
    EXPECT_FALSE(fs::exists(entry.parent_path() / "ZAFserver.upload"));
}

}  // namespace

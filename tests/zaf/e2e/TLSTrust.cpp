// zaf over TLS: trust on first use records the certificate, accepts it again, and refuses a replaced
// one naming both fingerprints and the line to remove; --insecure and --ca.
#include <gtest/gtest.h>

#include <string>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::runZaf;
using zaftest::TempDir;

using zaftest::has;

namespace {

// "SHA256:..." of a PEM certificate, as the manual page says to compute it.
std::string fingerprintOf(const std::string& pem) {
    // Hashes the DER form, not the PEM text. The 32 bytes of SHA-256 become 44 base64 characters,
    // and dropping the one "=" of padding leaves 43. The "sh" after the script is $0, which makes
    // the path $1.
    ChildResult r = zaftest::runChild(
        {"sh", "-c",
         "openssl x509 -in \"$1\" -outform der | openssl dgst -sha256 -binary | base64 | tr -d '='", "sh",
         pem});
    std::string text = r.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return "SHA256:" + text;
}

// Makes a self-signed certificate and returns it with its key as one PEM text, which the tests
// store as the daemon's config/ssl.pem. The .crt file stays in dir, where fingerprintOf and --ca
// read it.
std::string makeCertificate(const TempDir& dir, const std::string& name, const std::string& subject) {
    std::string key = dir / (name + ".key"), cert = dir / (name + ".crt");
    // -nodes leaves the key unencrypted, so that it loads without a passphrase. The alternative
    // names cover both ways the tests reach the daemon, by loopback address and as localhost.
    ChildResult r = zaftest::runChild(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + subject,
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert});
    if (r.exitCode != 0) throw std::runtime_error(r.err);
    return zaftest::readFile(cert) + zaftest::readFile(key);
}

TEST(ZafTLS, TrustOnFirstUseRecordsAcceptsAndRefusesAReplacedCertificate) {
    TempDir home, certs;
    // Both certificates carry the same subject, so they can be told apart by their fingerprint but
    // not by the name.
    std::string first = makeCertificate(certs, "a", "ZAFserver");
    std::string second = makeCertificate(certs, "b", "ZAFserver");
    DaemonSandbox a, b;
    a.writeFile("config/ssl.pem", first);
    b.writeFile("config/ssl.pem", second);
    a.start();
    b.start();
    std::string fingerprintA = fingerprintOf(certs / "a.crt");
    std::string fingerprintB = fingerprintOf(certs / "b.crt");
    std::string known = home / "known_servers";
    // Entries are keyed by address and port, which keeps two daemons on the same host apart.
    std::string keyA = "127.0.0.1:" + std::to_string(a.port()),
                keyB = "127.0.0.1:" + std::to_string(b.port());

    ChildResult recorded = runZaf(a, home.path(), {"--tls", "ls"});
    EXPECT_EQ(recorded.exitCode, 0) << recorded.err;
    EXPECT_EQ(recorded.err, "zaf: first connection to " + keyA + ": trusting its certificate " +
                                fingerprintA + " from now on (recorded in " + known + ")\n");
    EXPECT_TRUE(has(zaftest::readFile(known), keyA + " " + fingerprintA + "\n")) << zaftest::readFile(known);

    // The same server with the recorded certificate: the empty stderr shows that the notice
    // belongs to the first connection.
    ChildResult again = runZaf(a, home.path(), {"--tls", "ls"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err, "");

    // Server b had certificate a before (the line as an earlier first use wrote it): it was replaced.
    zaftest::writeFile(known, zaftest::readFile(known) + keyB + " " + fingerprintA + "\n");
    // The line added above is the file's third, which is the number the message must name. The
    // user and password are given so that a login could take place if zaf went on after the
    // mismatch.
    ChildResult refused = runZaf(b, home.path(), {"--tls", "--user", "alice", "ls"}, {"ZAF_PASSWORD=secret"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "zaf: the certificate of " + keyB + " has changed: recorded " + fingerprintA +
                               ", presented " + fingerprintB +
                               "; if the server really has a new certificate, remove line 3 of " + known +
                               " and connect again\n");
    // Nothing was sent after the handshake: no login with the password.
    EXPECT_EQ(b.countInLog("login alice"), 0);

    // The wrong entry for b is still in the file, yet the command succeeds: --insecure skips the
    // comparison and says so on stderr.
    ChildResult insecure = runZaf(b, home.path(), {"--insecure", "ls"});
    EXPECT_EQ(insecure.exitCode, 0) << insecure.err;
    EXPECT_EQ(insecure.err, "zaf: warning: --insecure: the certificate of " + keyB + " is not checked\n");
}

TEST(ZafTLS, ACertificateAuthorityAndTheHostName) {
    TempDir home, certs;
    std::string pair = makeCertificate(certs, "a", "localhost");
    DaemonSandbox sandbox;
    sandbox.writeFile("config/ssl.pem", pair);
    sandbox.start();
    std::string port = std::to_string(sandbox.port());
    // Calls runChild directly because runZaf puts in the loopback address, and here the host name
    // is to be checked. The self-signed a.crt serves as its own authority.
    ChildResult ok = zaftest::runChild(
        {zaftest::binary("zaf"), "--server", "localhost:" + port, "--ca", certs / "a.crt", "ls"},
        {.environment = zaftest::zafEnvironment(home.path())});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(zaftest::readFile(home / "known_servers"), "");  // no trust on first use with a CA

    // Just the file other.crt is needed, so the returned text is dropped. Its subject is the same
    // as that of the server's certificate, which shows that a matching name does not make up for a
    // different key.
    makeCertificate(certs, "other", "localhost");
    ChildResult untrusted = zaftest::runChild(
        {zaftest::binary("zaf"), "--server", "localhost:" + port, "--ca", certs / "other.crt", "ls"},
        {.environment = zaftest::zafEnvironment(home.path())});
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_TRUE(has(untrusted.err, "the server certificate is not trusted")) << untrusted.err;
    // One line means that the failure is reported once, without further messages around it.
    EXPECT_EQ(zaftest::lines(untrusted.err).size(), 1u) << untrusted.err;
}

}  // namespace

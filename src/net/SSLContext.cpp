/*
 * Builds one TLS server context on demand and hands the same pointer to later callers. obtain
 * settles the path, loads chain and key into a fresh context, and publishes it only when
 * everything matched. Two locks are involved: obtain holds the object's own while it briefly takes
 * the one guarding the default path, so code under the latter must not call obtain.
 */
#include "net/SSLContext.h"

#include <openssl/err.h>

#include "core/Exception.h"
#include "core/Log.h"

namespace {

std::mutex defaultFileLock;
std::string defaultFile;

}  // namespace

std::string sslErrorText() {
    std::string text;
    char line[256];
    // ERR_get_error removes the oldest entry each time, so the texts come out in the order the
    // errors occurred.
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

SSLContext::SSLContext() : context(nullptr) {}

SSLContext::~SSLContext() {
    if (context) SSL_CTX_free(context);
}

SSLContext& SSLContext::process() {
    // Never destroyed: connection threads may still use the context while the process exits.
    static SSLContext* shared = new SSLContext();
    return *shared;
}

void SSLContext::setDefaultCertificateFile(const char* path) {
    std::lock_guard<std::mutex> guard(defaultFileLock);
    defaultFile = path ? path : "";
}

std::string SSLContext::defaultCertificateFile() {
    std::lock_guard<std::mutex> guard(defaultFileLock);
    return defaultFile;
}

SSL_CTX* SSLContext::obtain(const char* certificatePath) {
    std::lock_guard<std::mutex> guard(lock);
    if (context) return context;

    std::string path = certificatePath ? certificatePath : "";
    if (path.empty()) path = defaultCertificateFile();
    if (path.empty()) throw new Exception("SSL: no default certificate file is set");

    OPENSSL_init_ssl(0, nullptr);
    // Drops errors left on this thread's queue by earlier work, which would otherwise appear in
    // the failure reason below.
    ERR_clear_error();
    SSL_CTX* made = SSL_CTX_new(TLS_server_method());
    if (!made) throw new Exception("SSL_CTX_new failed");
    SSL_CTX_set_mode(made, SSL_MODE_AUTO_RETRY);
    if (SSL_CTX_use_certificate_chain_file(made, path.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(made, path.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(made) != 1) {
        std::string reason = sslErrorText();
        SSL_CTX_free(made);
        Exception* failure =
            new Exception("SSL: cannot load certificate and key from %s: %s", path.c_str(), reason.c_str());
        gLog.log(1, failure->message);
        throw failure;
    }
    // Stored last, so a failed load leaves the pointer null and the next call starts afresh.
    context = made;
    return context;
}

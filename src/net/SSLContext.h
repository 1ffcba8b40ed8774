// The TLS server context that every encrypted command connection shares.
//
// One context serves the process (SSLContext::process()); the first encrypted connection
// creates it under a lock, so two first connections at the same moment end up with one
// context. It uses OpenSSL's version-flexible server method with the library's default
// protocol versions and ciphers, retries reads and writes automatically, and holds the
// certificate chain and private key read at creation from one PEM file: the ssl.pem of the
// configuration directory, or, when the caller has none (an empty path), the installation's
// default pair file set with setDefaultCertificateFile (scripts/make-cert.sh makes such files).
// A changed file is therefore used only after a restart.
//
// A file that cannot be loaded, or whose key does not match its certificate, leaves no context
// behind: obtain() throws "SSL: cannot load certificate and key from <path>: <reason>" and the
// next connection tries again.
//
// Threads: any thread may call every operation; creation is serialised by the context lock.
// The context lives until the process ends (or the SSLContext object, for tests' own ones).
#pragma once

#include <openssl/ssl.h>

#include <mutex>
#include <string>

class SSLContext {
  public:
    SSLContext();
    ~SSLContext();
    SSLContext(const SSLContext&) = delete;
    SSLContext& operator=(const SSLContext&) = delete;

    // The process-wide context holder.
    static SSLContext& process();

    // The file read for an empty certificate path: the installation's default certificate and
    // key (one PEM certificate followed by its PEM private key). Empty by default.
    static void setDefaultCertificateFile(const char* path);
    static std::string defaultCertificateFile();

    // The context, created on the first call from certificatePath (or the default file when it
    // is empty); later calls return it whatever path they give. Throws "SSL_CTX_new failed",
    // "SSL: no default certificate file is set" or the load failure above.
    SSL_CTX* obtain(const char* certificatePath);

  private:
    std::mutex lock;
    SSL_CTX* context;
};

// The library's queued error texts, "; "-separated (empty when none), and clears the queue.
std::string sslErrorText();

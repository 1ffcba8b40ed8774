// Where the daemon finds the certificate pair for "ZAFPS" connections when the configuration
// directory has no ssl.pem of its own.
//
// In this order: the file the environment variable ZAF_DEFAULT_CERT names; the installation's
// file (the build setting ZAF_DEFAULT_CERT_FILE) when it exists; the pair the build makes in its
// own tree when the program runs from that tree (<tree>/bin/ZAFserver, <tree>/share/default-ssl.pem)
// and the pair exists there. Without any of these it is the installation's file, so that the
// failed handshake names the place where the pair belongs.
//
// Pure apart from looking at the file system; any thread may call it.
#pragma once

#include <string>

// fromEnvironment is the value of ZAF_DEFAULT_CERT (NULL or empty when unset), installed the build
// setting, programFile the running program's own path (empty when unknown).
std::string defaultCertificateFile(const char* fromEnvironment, const char* installed,
                                   const std::string& programFile);

// The running program's own path (/proc/self/exe), empty when the system does not tell.
std::string runningProgramFile();

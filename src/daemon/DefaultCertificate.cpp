/*
 * Chooses a certificate path by testing candidates with stat, and finds the running program's own
 * path through procfs so that a build tree can be recognised.
 */
#include "daemon/DefaultCertificate.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Applied twice, "/t/bin/ZAFserver" becomes "/t/bin" and then "/t"; a name without a slash gives
// ".".
std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string defaultCertificateFile(const char* fromEnvironment, const char* installed,
                                   const std::string& programFile) {
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    if (exists(installed) || programFile.empty()) return installed;
    // A server started straight from its build tree, before or without an installation.
    std::string tree = directoryOf(directoryOf(programFile));
    std::string built = tree + "/share/default-ssl.pem";
    return exists(built) ? built : installed;
}

std::string runningProgramFile() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminating NUL, so the returned count sets the string's length.
    if (n <= 0) return std::string();
    return std::string(path, static_cast<size_t>(n));
}

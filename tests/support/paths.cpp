/*
 * Joins a name onto a directory given by a macro, without checking that the resulting path exists.
 */
#include "paths.h"

namespace zaftest {

std::string fixture(const std::string& name) {
    return std::string(ZAF_TEST_FIXTURES) + "/" + name;
}

std::string binary(const std::string& name) {
    return std::string(ZAF_TEST_BINDIR) + "/" + name;
}

std::string defaultCertificate() {
    return std::string(ZAF_TEST_BINDIR) + "/../share/default-ssl.pem";
}

}  // namespace zaftest

// Where the tests find their fixtures and the built programs.
#pragma once

#include <string>

namespace zaftest {

// Path of a file under tests/fixtures.
std::string fixture(const std::string& name);

// Path of a built program (the daemon, the kit, the auxiliary programs) in the build tree's bin/.
std::string binary(const std::string& name);

// The build tree's self-signed default certificate pair (the installation's default in production).
std::string defaultCertificate();

}  // namespace zaftest

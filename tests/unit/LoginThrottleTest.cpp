// The networks the login pause counts beside each address.
#include <gtest/gtest.h>

#include <string>

#include "protocol/LoginThrottle.h"

namespace {

TEST(LoginThrottle, NetworksOfPeerAddresses) {
    struct Case {
        const char* peer;
        const char* network;
    };
    const Case cases[] = {
        {"127.0.0.2", "127.0.0.0/24"},
        {"192.0.2.255", "192.0.2.0/24"},
        {"10.1.2.3", "10.1.2.0/24"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
        {"fe80::1", "fe80::/64"},
        {"unknown", "unknown"},
        {"", ""},
        {"300.1.2.3", "300.1.2.3"},
    };
    for (const Case& c : cases) EXPECT_EQ(LoginThrottle::networkOf(c.peer), c.network) << c.peer;
}

}  // namespace

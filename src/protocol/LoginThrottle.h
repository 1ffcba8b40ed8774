// The pause before a failed login is answered: it doubles with every failure of the connection, of
// its peer address and of the peer's network (its /24 for IPv4, /64 for IPv6: one host with many
// addresses is one guesser), from 100 ms up to 10 s, so guessing passwords costs the guesser time
// while a client that mistypes once hardly notices. The reply texts stay as they are.
//
// A count is forgotten after kForgetSeconds without a failure. Any connection thread may call; the
// table of addresses and networks has a lock of its own and a bounded size.
#pragma once

#include <string>

class String;

namespace LoginThrottle {

constexpr int kFirstDelayMillis = 100;
constexpr int kMaxDelayMillis = 10000;
constexpr int kForgetSeconds = 900;

// Counts a failed login of peer, whose connection has had connectionFailures failures before this
// one, and returns the pause in milliseconds.
int failed(const String& peer, int connectionFailures);

// The network a peer address belongs to for the count: "192.0.2.0/24", "2001:db8:1:2::/64"; the
// text itself when it is no address.
std::string networkOf(const char* peer);

}  // namespace LoginThrottle

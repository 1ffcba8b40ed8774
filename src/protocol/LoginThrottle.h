// The pause before a failed login is answered: it doubles with every failure of the connection and
// of its peer address (from 100 ms up to 10 s), so guessing passwords costs the guesser time while
// a client that mistypes once hardly notices. The reply texts stay as they are.
//
// A peer's count is forgotten after kForgetSeconds without a failure. Any connection thread may
// call; the peer table has a lock of its own and a bounded size.
#pragma once

class String;

namespace LoginThrottle {

constexpr int kFirstDelayMillis = 100;
constexpr int kMaxDelayMillis = 10000;
constexpr int kForgetSeconds = 900;

// Counts a failed login of peer, whose connection has had connectionFailures failures before this
// one, and returns the pause in milliseconds.
int failed(const String& peer, int connectionFailures);

}  // namespace LoginThrottle

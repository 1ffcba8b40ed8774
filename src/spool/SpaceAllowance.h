// How many bytes spool writes may still take before the file system's free space is looked at again.
//
// A look (statfs) per spool write cost more than many of the writes themselves. After a look that
// found `spare` bytes free beyond what has to stay free, writes may take up to min(spare, kStep)
// bytes before the next look. So the writes between two looks never take more than the last look
// found spare, and space that others take meanwhile is noticed at least every kStep bytes.
//
// Pure bookkeeping, no I/O; the store uses it under its lock.
#pragma once

class SpaceAllowance {
  public:
    static constexpr long long kStep = 16LL * 1024 * 1024;

    // True when length bytes fit in what is left; they are then taken from it.
    bool take(long long length);
    // After a look that found spare bytes free beyond the reserve.
    void grant(long long spare);
    // The next write looks again (the file system said it is full).
    void revoke() { left = 0; }

  private:
    long long left = 0;
};

/*
 * Keeps a byte budget that writes draw down between free space checks.
 */
#include "spool/SpaceAllowance.h"

bool SpaceAllowance::take(long long length) {
    if (length > left) return false;
    left -= length;
    return true;
}

void SpaceAllowance::grant(long long spare) {
    left = spare < kStep ? spare : kStep;
    if (left < 0) left = 0;
}

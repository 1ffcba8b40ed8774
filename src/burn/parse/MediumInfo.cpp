/*
 * Resets by assigning a fresh object, so the member initialisers are the one place for the
 * defaults.
 */
#include "burn/parse/MediumInfo.h"

void MediumInfo::reset() {
    *this = MediumInfo();
}

/*
 * Holds the single hook table; every pointer starts out null.
 */
#include "web/PageHooks.h"

PageHooks gPageHooks;

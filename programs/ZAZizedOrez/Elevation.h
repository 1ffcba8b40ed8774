// Set-user-id hygiene shared by the two auxiliary programs.
//
// Both programs may be installed set-user-id root. Everything here is called from main() before any other
// work, by the single thread the programs have.
#pragma once

namespace zafaux {

// True when the program runs with rights its caller does not have (set-user-id or set-group-id, or the
// kernel marked the start as secure).
bool isElevated();

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when the caller closed them), so that a file the
// program opens later can never become its standard output by accident. Exits with status 2 when that fails.
void keepStandardDescriptorsOpen();

// Replaces the environment by a minimal one (a fixed PATH), so that nothing the caller set reaches the
// libraries, PAM modules or the kernel interfaces used with elevated rights.
void clearEnvironment();

// Gives up the elevated rights for good: effective and saved ids become the caller's real ids. Exits with
// status 2 when the kernel refuses, since going on with rights the caller does not own would be unsafe.
void dropPrivileges();

}  // namespace zafaux

// Random texts for generated passwords, drawn from the kernel's random source.
//
// Any thread may call; nothing is shared. A failure leaves the output undefined but terminated.
#pragma once

// count capital letters A-Z, each equally likely, then a NUL (out holds count + 1 bytes).
// False, with errno set, when the random source fails; the caller reports that its own way.
bool randomCapitalLetters(char* out, int count);

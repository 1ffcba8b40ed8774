// Text to value conversions for configuration items and protocol arguments.
//
// Both throw a heap Exception* on text they do not accept; they never change their input.
// Any thread may call them.
#pragma once

// Leading blanks, an optional "-", decimal digits. "on" and "off" after the digits (or
// alone) read as 1 and 0. Anything else, trailing blanks included, and values outside the int
// range throw "invalid integer <text>". NULL throws too.
int parseInt(const char* text);

// After trimming spaces and tabs: "1", "on", "true" are true; "0", "off", "false" false,
// letter case ignored. Anything else (and NULL) throws "invalid boolean".
bool parseBoolean(const char* text);

// Outside text made safe to put into a page: as element content or as a double-quoted attribute
// value, it reads as the same characters and can start no markup.
//
// Threads: any; no state. Each function returns a new heap String the caller owns.
#pragma once

class String;

// text with &, <, > and " replaced by their HTML entities; NULL counts as empty.
String* htmlEscape(const char* text);

// As htmlEscape, and "@" written as "&#64;" as well: the page engine fills "@KEY@" markers after the
// configuration editor has put its values in, and a value must reach the browser (and come back in
// the form) as it is stored, never with the engine's own values filled into it.
String* htmlEscapeTemplateValue(const char* text);

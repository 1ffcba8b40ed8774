// The configuration editor's side of the web pages: decoding a form post and filling the editor
// markers of a page below "/config/" from the configuration items' editor values and notes.
//
// Threads: the connection's thread, while it holds the web server's form lock (the editor values
// are shared). Failures: fillEditorMarkers passes on readPage's "Cannot open " + path.
#pragma once

#include "core/String.h"
#include "core/StringBuffer.h"

class HTTPRequest;
class SocketReader;

namespace EditorPage {

// Reads exactly contentLength bytes (fewer at end of input) and decodes them into one name=value
// pair per line: CR LF and a lone CR give "\n", "&" gives "\n", "+" a blank, "%" with two
// hexadecimal digits their byte ("_" for bytes from 128 on and for digits that are not hexadecimal);
// a "%" with fewer than two bytes left stays.
String decodeForm(SocketReader& reader, int contentLength);

// The editor markers of a configuration page, in their fixed order: the error help, the include
// files "config/menu" and "config/writeBox", the support log (only when accepted), the writer rows,
// "@GROUP@", "@USER@", "@item@" keys and "<!-- item -->" markers (select boxes, check boxes and the
// "...Error" notes).
void fillEditorMarkers(StringBuffer& text, HTTPRequest& request, const char* documentRoot, bool accepted);

}  // namespace EditorPage

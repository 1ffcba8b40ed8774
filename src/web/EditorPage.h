// The configuration editor's side of the web pages: decoding a form post and filling the editor
// markers of a page below "/config/" from the configuration items' editor values and notes.
//
// Everything put into a page that did not come from the page files is escaped (HTMLEscape.h): the
// editor values (a refused post shows the values it set, which may come from anyone), the settings
// group and user, and the support log, which holds request lines of anonymous clients.
//
// Threads: the connection's thread, while it holds the web server's form lock (the editor values
// are shared) and, inside it, a settings Use (a reload rewrites the editor values; HTTPServer.h has
// the lock order). Failures: fillEditorMarkers passes on readPage's "Cannot open " + path.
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
// the form token for peer ("<!-- formToken -->", FormToken.h), "@GROUP@", "@USER@", "@item@" keys
// and "<!-- item -->" markers (select boxes, check boxes and the "...Error" notes). "<!-- LABELitem -->"
// is the label of the field whose id is the item's name: the item's human label and its name, then
// its line of help (id item + "-help"), both from the message tables' "label.item" and "help.item";
// check boxes and select boxes carry the same label and help.
void fillEditorMarkers(StringBuffer& text, HTTPRequest& request, const char* documentRoot, bool accepted,
                       const char* peer);

// The value of the field name in a decoded form (the last one when it occurs more than once; empty
// when the form has none), taken out of the form: its lines are removed.
String takeFormField(String& form, const char* name);

}  // namespace EditorPage

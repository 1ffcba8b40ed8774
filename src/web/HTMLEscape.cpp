/*
 * Copies text character by character and writes those with a meaning in markup as entities; the
 * two public functions differ only in whether "@" is among them.
 */
#include "web/HTMLEscape.h"

#include "core/String.h"

namespace {

String* escape(const char* text, bool markers) {
    String* out = new String();
    // Each input character is handled once, so the "&" of an entity just written is not escaped
    // again: "<" gives "&lt;".
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
            case '&':
                out->append("&amp;");
                break;
            case '<':
                out->append("&lt;");
                break;
            case '>':
                out->append("&gt;");
                break;
            case '"':
                out->append("&quot;");
                break;
            case '@':
                if (markers)
                    out->append("&#64;");
                else
                    out->append('@');
                break;
            default:
                out->append(*p);
        }
    }
    return out;
}

}  // namespace

String* htmlEscape(const char* text) {
    return escape(text, false);
}

String* htmlEscapeTemplateValue(const char* text) {
    return escape(text, true);
}

/*
 * Turns a posted form body into lines of name=value text and fills the editor's pages from the
 * configuration. decodeForm produces the lines that takeFormField can then pick single fields out
 * of. For a page, fillEditorMarkers puts in the included pages and the fixed markers first, then
 * the "@name@" keys, and last the comment markers that markerText has an answer for. The items,
 * their notes and their typed texts are read from gConfig, so a refused form shows again what was
 * entered.
 */
#include "web/EditorPage.h"

#include <cstring>
#include <memory>

#include "config/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Object.h"
#include "net/SocketReader.h"
#include "web/FormToken.h"
#include "web/HTMLEscape.h"
#include "web/PageHooks.h"
#include "web/Template.h"

namespace {

// The -1 also covers a negative c, so the end of the stream counts as a bad digit in decodeForm.
int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

String textOf(const Object* value) {
    std::unique_ptr<String> text(ConfigItem::valueText(value));
    return *text;
}

String escaped(const char* text) {
    std::unique_ptr<String> shown(htmlEscapeTemplateValue(text));
    return *shown;
}

// The support log as page text: every line of it escaped; the "<br>" the log writes for a line
// break inside a message stays one.
String logText(const String* log) {
    // Escaping comes first and only the exact break is turned back: "a<b<br>c" ends as
    // "a&lt;b<br>c". The other order would escape the breaks as well.
    StringBuffer shown(escaped(log != nullptr ? log->cStr() : ""));
    Template::replaceAll(shown, "&lt;br&gt;", "<br>");
    return String(shown);
}

String cells(const StringBuffer& text, int begin, int end) {
    std::unique_ptr<StringBuffer> part(text.substring(begin, end));
    return String(*part);
}

void replaceWithPage(StringBuffer& text, const char* marker, HTTPRequest& request, const char* root,
                     const char* name) {
    // Without the marker the included page is not read at all.
    if (text.indexOf(marker) < 0) return;
    String path(String::tmp + root + "/" + "config" + "/" + name);
    std::unique_ptr<StringBuffer> page(Template::readPage(request, root, path.cStr()));
    Template::fill(text, marker, Template::Markup(String(*page)));
}

// "@name@" keys of at most 22 characters become the item's editor value.
void replaceItemKeys(StringBuffer& text) {
    for (int at = text.indexOf("@"); at >= 0;) {
        int close = text.indexOf("@", at + 1);
        if (close < 0) return;
        // The distance counts the opening "@", so 23 stands for a name of 22 characters;
        // "@portNo@" gives 7.
        if (close - at > 23) {
            at = text.indexOf("@", close + 1);
            continue;
        }
        String name(cells(text, at + 1, close));
        try {
            // The lookup throws for an unknown name before the text is touched, so such a key
            // stays on the page as it was and the search goes on behind it.
            ConfigItem& item = gConfig.getItem(name.cStr());
            String value(escaped(item.typedKept ? item.typed.cStr() : textOf(item.editorValue).cStr()));
            text.remove(at, close + 1);
            text.insert(at, value.cStr());
            // The search resumes behind the inserted value, so an "@" inside a value is not taken
            // for the start of another key.
            at = text.indexOf("@", at + value.length());
        } catch (Exception* raw) {
            ExceptionGuard e(raw);
            gLog.logTopic("HTTPServer::serve", String::tmp + "replace error: " + e->message);
            at = text.indexOf("@", close + 1);
        }
    }
}

// An item's human label, with its name beside it for those who know the configuration file, and its
// one line of help: both are the message tables' ("label." and "help." + the name), so each
// language has them in one list.
String humanLabel(const char* item) {
    return String(String::tmp + "<span class=\"label\"><i18n>label." + item + "</i18n></span> <code>" + item +
                  "</code>");
}
// The id, such as "verify-help", is what the aria-describedby of the select box and the check box
// points to; change them together.
String helpLine(const char* item) {
    return String(String::tmp + "<span class=\"hint help\" id=\"" + item + "-help\"><i18n>help." + item +
                  "</i18n></span>");
}

String* selectBox(const char* item) {
    static const char* const labels[] = {"<i18n>Never</i18n>", "<i18n>Option</i18n> (<i18n>off</i18n>)",
                                         "<i18n>Option</i18n> (<i18n>on</i18n>)", "<i18n>Always</i18n>"};
    String value(textOf(gConfig.getItem(item).editorValue));
    String* box = new String(String::tmp + "<select name=\"" + item + "\" id=\"" + item +
                             "\" aria-describedby=\"" + item + "-help\" size=\"1\">\n");
    // The value is compared as text with "0" to "3", which also index the labels. Another value
    // marks no option as selected.
    for (int i = 0; i < 4; ++i) {
        String number(String::tmp + i);
        box->append(String::tmp + "\t<option " + (value.equals(number) ? "selected " : "") + "value=\"" + i +
                    "\">" + labels[i] + "</option>\n");
    }
    box->append("</select>");
    return box;
}

// The text for "<!-- name -->", or NULL when the marker stays.
String* markerText(const String& name) {
    // The prefixes are tried before the plain item names, and the "Error" ending last.
    // "LABELportNo" asks for the label of portNo; an unknown item gives NULL and leaves the marker
    // in the page.
    if (name.startsWith("LABEL")) {
        std::unique_ptr<String> item(name.substring(5));
        int index = gConfig.findItem(item->cStr());
        if (index < 0) return nullptr;
        const char* itemName = gConfig.item(index)->name.cStr();
        return new String(String::tmp + "<label for=\"" + itemName + "\">" + humanLabel(itemName) +
                          "</label>" + helpLine(itemName));
    }
    if (name.startsWith("SELECT")) {
        std::unique_ptr<String> item(name.substring(6));
        if (gConfig.findItem(item->cStr()) < 0) return nullptr;
        return selectBox(item->cStr());
    }
    int index = gConfig.findItem(name.cStr());
    // A browser sends nothing for an unchecked box, so a hidden "off" field goes before it. A
    // checked box sends "off" and then "on", and applyEditorPost takes the pairs in order, so the
    // later one stands.
    if (index >= 0 && gConfig.item(index)->isBoolean()) {
        bool set;
        // This box shows the setting in gConfig.mkisofsWithUTF8, not the item's editor value as
        // the other boxes do.
        if (name.equalsIgnoreCase("useUTF8")) {
            set = gConfig.mkisofsWithUTF8;
            gLog.log(5, String::tmp + "mkisofsWithUTF8=" + (set ? 1 : 0));
        } else {
            set = static_cast<const Boolean*>(gConfig.item(index)->editorValue)->booleanValue();
        }
        // The label holds the box: a click on the item's label or name toggles it.
        return new String(String::tmp + "<input type=\"hidden\"" + " name=\"" + name + "\"" +
                          " value=\"off\">" + "<label><input type=\"checkbox\"" + " name=\"" + name + "\"" +
                          " aria-describedby=\"" + name + "-help\" value=\"on\"" +
                          (set ? " checked=\"checked\"" : "") + ">" + " " + humanLabel(name.cStr()) +
                          "</label>" + helpLine(name.cStr()));
    }
    if (name.endsWith("Error")) {
        // Five is the length of "Error": "portNoError" has 11 characters, which leaves the 6 of
        // "portNo". The note goes in unescaped because it is markup; an empty one simply removes
        // the marker.
        std::unique_ptr<String> item(name.substring(0, name.length() - 5));
        int itemIndex = gConfig.findItem(item->cStr());
        if (itemIndex >= 0) return new String(gConfig.item(itemIndex)->note);
    }
    return nullptr;
}

void replaceCommentMarkers(StringBuffer& text) {
    for (int at = text.indexOf("<!-- "); at >= 0;) {
        int close = text.indexOf(" -->", at + 5);
        if (close < 0) return;
        // The distance includes the 5 characters of the opening, so names of up to 34 characters
        // pass. A longer comment is searched again from just behind its opening, which finds a
        // marker that begins inside it.
        if (close - at > 39) {
            at = text.indexOf("<!-- ", at + 5);
            continue;
        }
        std::unique_ptr<String> value(markerText(cells(text, at + 5, close)));
        if (!value) {
            at = text.indexOf("<!-- ", close + 4);
            continue;
        }
        text.remove(at, close + 4);
        text.insert(at, value->cStr());
        // Continuing behind the inserted text keeps markers within a label or note from being
        // expanded in turn.
        at = text.indexOf("<!-- ", at + value->length());
    }
}

}  // namespace

// The counter i holds the bytes taken from the reader and stays within contentLength, so nothing
// behind the body is consumed. "a=1&b=x+y" becomes the lines "a=1" and "b=x y". When the stream
// ends early, the part read so far is returned.
String EditorPage::decodeForm(SocketReader& reader, int contentLength) {
    String form;
    for (int i = 0; i < contentLength;) {
        int c = reader.read();
        if (c < 0) break;
        ++i;
        // CR LF becomes a single line feed.
        if (c == '\r') {
            form.append('\n');
            if (i < contentLength) {
                int next = reader.read();
                if (next < 0) break;
                ++i;
                if (next != '\n') form.append(static_cast<char>(next));
            }
        } else if (c == '&') {
            form.append('\n');
        } else if (c == '+') {
            // The percent sign is already counted in i, so both digits must still fit into the
            // body; a "%" too close to the end is kept as a plain character.
            form.append(' ');
        } else if (c == '%' && contentLength - i >= 2) {
            int high = reader.read();
            int low = reader.read();
            i += 2;
            // A bad digit yields 128 and so shares the underscore of the bytes outside ASCII:
            // "%41" gives 4 * 16 + 1 = 65, "A", while "%C3%A9" gives two underscores.
            int byte = hexDigit(high) < 0 || hexDigit(low) < 0 ? 128 : hexDigit(high) * 16 + hexDigit(low);
            form.append(byte >= 128 ? '_' : static_cast<char>(byte));
        } else {
            form.append(static_cast<char>(c));
        }
    }
    return form;
}

// Removes each line of that name from form and returns the value of the last one. An absent field
// and an empty one both return an empty text. The name is compared with regard to case.
String EditorPage::takeFormField(String& form, const char* name) {
    size_t nameLength = strlen(name);
    String value;
    String rest;
    for (const char* line = form.cStr(); *line != 0;) {
        const char* end = strchr(line, '\n');
        if (end == nullptr) end = line + strlen(line);
        if (strncmp(line, name, nameLength) == 0 && line[nameLength] == '=') {
            value.assign("");
            // For "page=/config/" the line has 13 characters; less the name's 4 and the "=" that
            // leaves 8.
            value.append(line + nameLength + 1, static_cast<int>(end - line - nameLength - 1));
        } else {
            if (!rest.isEmpty()) rest.append('\n');
            rest.append(line, static_cast<int>(end - line));
        }
        line = *end == '\n' ? end + 1 : end;
    }
    // form is replaced only after the loop, because line and end point into its text until then.
    form = rest;
    return value;
}

void EditorPage::fillEditorMarkers(StringBuffer& text, HTTPRequest& request, const char* root, bool accepted,
                                   const char* peer) {
    if (text.indexOf("<!-- firstErrorHelp -->") >= 0) {
        // The help is the configuration's text; only the boxes its brackets stand for are markup.
        StringBuffer boxed(escaped(gConfig.errorHelp().cStr()));
        // The brackets are replaced after the escaping, otherwise the table tags would be escaped
        // too.
        Template::replaceAll(boxed, "[", "\n<table bgcolor=#E0E0E0 cellpadding=10 width=\"100%\"><tr><td>\n");
        Template::replaceAll(boxed, "]", "\n</tr></td></table>\n");
        if (boxed.length() > 0)
            Template::fill(text, "<!-- firstErrorHelp -->", Template::Markup(String(boxed)));
    }
    // Included pages go in ahead of the steps below, so token markers, item keys and comment
    // markers inside the menu are filled as well.
    replaceWithPage(text, "<!-- menu -->", request, root, "menu");
    if (accepted && text.indexOf("<!-- log -->") >= 0) {
        std::unique_ptr<String> log(gLog.takeSupportText());
        Template::fill(text, "<!-- log -->", Template::Markup(logText(log.get())));
    }
    replaceWithPage(text, "<!-- writeBox -->", request, root, "writeBox");
    // With no hook set the marker is passed over here.
    if (gPageHooks.writerTableRows != nullptr && text.indexOf("<!-- writers -->") >= 0) {
        std::unique_ptr<String> rows(gPageHooks.writerTableRows());
        Template::fill(text, "<!-- writers -->", Template::Markup(*rows));
    }
    if (text.indexOf("<!-- formToken -->") >= 0) {
        String field(String::tmp + "<input type=\"hidden\" name=\"" + FormToken::kField + "\" value=\"" +
                     FormToken::issue(peer) + "\">");
        Template::fill(text, "<!-- formToken -->", Template::Markup(field));
    }
    // These two look like item keys, so they are filled before replaceItemKeys would look them up
    // as items.
    Template::fill(text, "@GROUP@", gConfig.group.cStr());
    Template::fill(text, "@USER@", gConfig.user.cStr());
    replaceItemKeys(text);
    // Running last, this leaves the labels and notes it inserts out of the key replacement above.
    replaceCommentMarkers(text);
}

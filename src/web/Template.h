// The page template engine: reading pages in the best language variant, the message-table
// translation of <i18n> tags, and the text helpers the page markers are replaced with.
//
// Language variants: a page name.ext may exist as name_ll.ext or name_ll_CC.ext (language ranges of
// the request, best first); an include file without extension, such as header, as header_ll. A path
// whose name has "_" three characters before its extension's "." names a variant itself; one ending
// in "_en.ext" that does not exist stands for the untranslated name.ext.
//
// Confinement: every read goes through readPage with the document root it belongs to; a file whose
// real path (symbolic links resolved) lies outside that root is refused like a missing one, so no
// link placed in the tree can make the server read beyond it.
//
// Ownership: the functions returning pointers hand new heap objects to the caller. Failures throw a
// heap Exception*: "Cannot open " + path. Threads: any; the functions keep no state.
#pragma once

#include <ctime>

#include "core/String.h"
#include "core/StringBuffer.h"

class HTTPRequest;

namespace Template {

// Texts fixed when the server is built.
constexpr const char* kAuthor = "The ZAFserver developers";
constexpr const char* kAuthorHome = "https://zafserver.example.org/team.html";
constexpr const char* kProjectHome = "https://zafserver.example.org/";
// Where missing "/Tessalide/doc/" pages are redirected to (the uri is appended).
constexpr const char* kDocumentationSite = "https://zafserver.example.org";

constexpr int kReadPiece = 4094;
constexpr int kMaxTranslations = 1000;
constexpr int kMaxListing = 400;

// Markup the server made itself: page files, its own tags, tables it built from escaped values.
// Only such text is filled into a page as it is; everything else is a value and escaped on its way
// in. The wrapper holds the pointer only: the text must outlive the fill.
class Markup {
  public:
    explicit Markup(const char* text) : text_(text) {}
    explicit Markup(const String& text) : text_(text.cStr()) {}
    const char* cStr() const { return text_; }

  private:
    const char* text_;
};

// Replaces every marker in page by value, escaped (htmlEscapeTemplateValue: it reads as the same
// characters, starts no markup and holds no marker the engine fills later). Returns the count.
int fill(StringBuffer& page, const char* marker, const char* value);
// Replaces every marker by markup as it is.
int fill(StringBuffer& page, const char* marker, Markup markup);

// The text edit under both: every occurrence of key replaced by value; the search goes on after
// each inserted value, so a value is never searched again. An empty key changes nothing. Returns
// the number of replacements. Pages are filled through fill, never with this.
int replaceAll(StringBuffer& text, const char* key, const char* value);
// Decimal text of n with "0" put in front up to width characters.
String zeroPad(long long n, int width);
// "YYYYMMDD HH:MM:SS" of time in local time.
String localStamp(time_t time);

// True when path, with every link resolved, is root itself or lies below it.
bool isInside(const char* root, const char* path);

// The page at path in the best language variant for the request, read whole; sets the request's
// templateTime to the file's modification time. root confines the read (see above). Throws
// "Cannot open " + path.
StringBuffer* readPage(HTTPRequest& request, const char* root, const char* path);
// The first language of the request for which the browser client has a message file below
// httpDir; sets the request's language and country. Empty when none; kept once chosen.
String chooseLanguage(HTTPRequest& request, const char* httpDir);
// The language the page's texts come in: that of the first range with a message table below
// httpDir (before any "en" range), else "en".
String pageLanguage(HTTPRequest& request, const char* httpDir);
// key inside the translation tags: translate() replaces it by its text in the message tables.
String translatable(const String& key);
// Replaces every <i18n>key</i18n> (at most kMaxTranslations) by the key's value in the request's
// message tables below httpDir, or by the plain key when no table has it.
void translate(HTTPRequest& request, StringBuffer& text, const char* httpDir);
// When a line of table is key (text start..end-1), blanks, "=" and a value, replaces the key in
// text by the value (continuation lines joined) and returns true.
bool lookupMessage(StringBuffer& text, int start, int end, const char* table);

// The directory listing of dir (sorted by name without regard to case, at most kMaxListing
// entries, "." and "toc.html" left out), headed by the uri up to its last "/". NULL when the
// directory cannot be opened.
String* directoryListing(const char* dir, const char* uri);
// The configuration error box shown under the header of every page.
String* errorBox(int priority, const char* message, const char* help, const char* uri);
// The box of a translated page older than its original, linking to the "_en" variant.
String* translationBox(const char* pageFile);

}  // namespace Template

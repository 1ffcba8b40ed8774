#include "web/Template.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Exception.h"
#include "web/HTMLEscape.h"
#include "web/HTTPRequest.h"

namespace {

bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// A range without a country may hold a blank or a NUL in the first cell; both count as none.
bool hasCountry(const LanguageRange& range) {
    return range.country[0] != ' ' && range.country[0] != 0;
}

// "ll" or "ll_CC".
String rangeName(const LanguageRange& range) {
    String name(String::tmp + range.language[0] + range.language[1]);
    if (hasCountry(range)) name.append(String::tmp + "_" + range.country[0] + range.country[1]);
    return name;
}

// Position of the extension's "." in the last path component, the length when it has none.
int extensionDot(const String& path) {
    int dot = path.lastIndexOf(".");
    int slash = path.lastIndexOf("/");
    // In "a.b/header" the last dot (1) lies before the slash (3) and belongs to the directory, so
    // the length is returned and a language suffix goes at the very end.
    return dot > slash ? dot : path.length();
}

String slice(const String& text, int begin, int end) {
    std::unique_ptr<String> part(text.substring(begin, end));
    return *part;
}

String escaped(const String& text) {
    std::unique_ptr<String> shown(htmlEscapeTemplateValue(text.cStr()));
    return *shown;
}

StringBuffer* readWhole(HTTPRequest& request, const char* root, const String& path) {
    struct stat st;
    // Set before the file is opened, so the request's old time is overwritten even when the open
    // below fails; 0 stands for a failed stat.
    request.templateTime = stat(path.cStr(), &st) == 0 ? static_cast<int>(st.st_mtime) : 0;
    // The root check comes first, so a refused path is not even opened, and it ends in the same
    // exception as a missing file.
    FILE* file = Template::isInside(root, path.cStr()) ? fopen(path.cStr(), "r") : nullptr;
    if (file == nullptr) throw new Exception(String::tmp + "Cannot open " + path);
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, fclose);
    std::unique_ptr<StringBuffer> text(new StringBuffer(Template::kReadPiece, Template::kReadPiece));
    char piece[Template::kReadPiece];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, file)) > 0)
        text->insert(text->length(), piece, static_cast<int>(n));
    return text.release();
}

// A message table's text, empty when the file cannot be read.
String readTable(const char* path) {
    String text;
    FILE* file = fopen(path, "r");
    if (file == nullptr) return text;
    char piece[Template::kReadPiece];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, file)) > 0) text.append(piece, static_cast<int>(n));
    fclose(file);
    return text;
}

}  // namespace

int Template::replaceAll(StringBuffer& text, const char* key, const char* value) {
    int keyLength = static_cast<int>(strlen(key));
    if (keyLength == 0) return 0;
    int valueLength = static_cast<int>(strlen(value));
    int count = 0;
    // Going on at at + valueLength keeps a value that contains the key from being replaced again:
    // key "a" and value "aa" turn "a-a" into "aa-a", the search resumes at 2 and the result is
    // "aa-aa".
    for (int at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + valueLength)) {
        text.remove(at, at + keyLength);
        text.insert(at, value);
        ++count;
    }
    return count;
}

int Template::fill(StringBuffer& page, const char* marker, const char* value) {
    std::unique_ptr<String> shown(htmlEscapeTemplateValue(value));
    return replaceAll(page, marker, shown->cStr());
}

int Template::fill(StringBuffer& page, const char* marker, Markup markup) {
    return replaceAll(page, marker, markup.cStr());
}

String Template::zeroPad(long long n, int width) {
    String digits(String::tmp + n);
    String padded;
    // The width is a minimum: 7 with width 3 gives "007", while 1234 with width 3 stays "1234".
    for (int i = digits.length(); i < width; ++i) padded.append('0');
    padded.append(digits);
    return padded;
}

String Template::localStamp(time_t time) {
    struct tm t;
    // localtime_r fills this call's own struct; localtime would share a static one between
    // threads.
    localtime_r(&time, &t);
    char stamp[80];  // room for any int the fields can hold
    snprintf(stamp, sizeof stamp, "%04d%02d%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    return String(stamp);
}

bool Template::isInside(const char* root, const char* path) {
    std::unique_ptr<char, void (*)(void*)> realRoot(realpath(root, nullptr), ::free);
    std::unique_ptr<char, void (*)(void*)> realPath(realpath(path, nullptr), ::free);
    if (!realRoot || !realPath) return false;
    size_t n = strlen(realRoot.get());
    if (strncmp(realRoot.get(), realPath.get(), n) != 0) return false;
    // A common prefix is not enough: with root "/srv/www" (n = 8), "/srv/www2/x" has "2" at
    // position 8 and is refused, "/srv/www/x" has "/" there. Root "/" already ends in the slash,
    // so it needs its own case.
    return realPath.get()[n] == 0 || realPath.get()[n] == '/' || (n == 1 && realRoot.get()[0] == '/');
}

StringBuffer* Template::readPage(HTTPRequest& request, const char* root, const char* pathText) {
    String path(pathText);
    int d = extensionDot(path);
    // In "index_de.html" the dot is at 8 and "_" at 5, so the name asks for one variant and the
    // request's ranges are not consulted.
    if (d > 2 && path.charAt(d - 3) == '_') {
        int p = path.indexOf("_en.");
        // For a missing "page_en.html" p is 4; p + 3 skips "_en" but keeps the dot, which gives
        // "page.html".
        if (!exists(path.cStr()) && p > 0) {
            String original(slice(path, 0, p));
            original.append(slice(path, p + 3, path.length()));
            return readWhole(request, root, original);
        }
        return readWhole(request, root, path);
    }
    for (int i = 0; i < request.count; ++i) {
        const LanguageRange& range = request.ranges[i];
        String candidate(slice(path, 0, d));
        candidate.append(String::tmp + "_" + rangeName(range) + slice(path, d, path.length()));
        if (exists(candidate.cStr())) return readWhole(request, root, candidate);
        // The plain page counts as the English one: with ranges en, de it is taken before
        // "index_de.html" is tried. A range such as en_US does not trigger this; it only looks for
        // its own variant.
        if (strcmp(range.language, "en") == 0 && !hasCountry(range) && exists(path.cStr()))
            return readWhole(request, root, path);
    }
    return readWhole(request, root, path);
}

String Template::chooseLanguage(HTTPRequest& request, const char* httpDir) {
    if (!request.language.isEmpty()) return request.language;
    for (int i = 0; i < request.count; ++i) {
        const LanguageRange& range = request.ranges[i];
        // The file must match the range exactly: de_CH does not fall back to Messages_de unless de
        // is a range of its own.
        String file(String::tmp + httpDir + "/" + "Tessalide/i18n/Messages_" + rangeName(range) +
                    ".properties");
        if (exists(file.cStr())) {
            request.language = String(String::tmp + range.language[0] + range.language[1]);
            if (hasCountry(range))
                request.country = String(String::tmp + range.country[0] + range.country[1]);
            break;
        }
    }
    return request.language;
}

String Template::translatable(const String& key) {
    // Apart, so that no scan of the sources for keys takes the expression between them for one.
    constexpr const char* kOpen = "<i18n>";
    constexpr const char* kClose = "</i18n>";
    return String(String::tmp + kOpen + key + kClose);
}

String Template::pageLanguage(HTTPRequest& request, const char* httpDir) {
    for (int i = 0; i < request.count; ++i) {
        const LanguageRange& range = request.ranges[i];
        String language(String::tmp + range.language[0] + range.language[1]);
        if (language.equals("en")) break;
        String path(String::tmp + httpDir + "/" + "messages_" + rangeName(range));
        if (exists(path.cStr())) return language;
    }
    return String("en");
}

void Template::translate(HTTPRequest& request, StringBuffer& text, const char* httpDir) {
    std::vector<String> tables;
    for (int i = 0; i < request.count; ++i) {
        String name(String::tmp + "messages_" + rangeName(request.ranges[i]));
        String path(String::tmp + httpDir + "/" + name);
        if (exists(path.cStr())) tables.push_back(readTable(path.cStr()));
        // Languages ranked below plain English are not loaded, so a key missing from the tables so
        // far comes from the fallback or stays as it is, instead of appearing in a less wanted
        // language. The break applies even if there is no English file.
        if (name.equals("messages_en")) break;
    }
    String fallback(String::tmp + httpDir + "/" + "messages");
    if (exists(fallback.cStr())) tables.push_back(readTable(fallback.cStr()));

    int from = 0;
    for (int n = 0; n < kMaxTranslations; ++n) {
        int start = text.indexOf("<i18n>", from);
        if (start < 0) return;
        // 6 and 7 are the lengths of the opening and closing tags. With the opening tag gone the
        // key starts at start, and end is searched only then, so it fits the shortened text.
        text.remove(start, start + 6);
        int end = text.indexOf("</i18n>", start);
        if (end < 0) return;
        text.remove(end, end + 7);
        from = end;
        for (const String& table : tables) {
            int before = text.length();
            if (lookupMessage(text, start, end, table.cStr())) {
                // Moves past the inserted value by the change in length: a key in 10..13 (end 14)
                // replaced by a value of 3 characters gives 14 - 1 = 13. Tags inside a value are
                // therefore not expanded.
                from = end + text.length() - before;
                break;
            }
        }
    }
}

bool Template::lookupMessage(StringBuffer& text, int start, int end, const char* table) {
    std::unique_ptr<StringBuffer> keyCells(text.substring(start, end));
    String key(*keyCells);
    size_t keyLength = static_cast<size_t>(key.length());
    for (const char* line = table; *line != 0;) {
        const char* lineEnd = strchr(line, '\n');
        if (lineEnd == nullptr) lineEnd = line + strlen(line);
        const char* p = line + keyLength;
        if (static_cast<size_t>(lineEnd - line) >= keyLength && strncmp(line, key.cStr(), keyLength) == 0) {
            while (p < lineEnd && *p == ' ') ++p;
            // Requiring "=" here rejects keys that merely begin alike: "Size" does not match the
            // line "Size limit = x".
            if (p < lineEnd && *p == '=') {
                ++p;
                while (p < lineEnd && *p == ' ') ++p;
                String value;
                for (;;) {
                    const char* stop = strchr(p, '\n');
                    if (stop == nullptr) stop = p + strlen(p);
                    // The backslash is dropped and the next line is added as it stands, leading
                    // blanks included.
                    if (stop > p && stop[-1] == '\\' && *stop == '\n') {
                        value.append(p, static_cast<int>(stop - 1 - p));
                        p = stop + 1;
                        continue;
                    }
                    if (stop > p && stop[-1] == '\r') --stop;
                    value.append(p, static_cast<int>(stop - p));
                    break;
                }
                text.remove(start, end);
                text.insert(start, value.cStr());
                return true;
            }
        }
        // On a last line without a line feed this stops at the terminating NUL, which ends the
        // loop.
        line = *lineEnd == '\n' ? lineEnd + 1 : lineEnd;
    }
    return false;
}

String* Template::directoryListing(const char* dir, const char* uriText) {
    DIR* handle = opendir(dir);
    if (handle == nullptr) return nullptr;
    std::vector<String> names;
    while (dirent* entry = readdir(handle)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "toc.html") == 0) continue;
        if (static_cast<int>(names.size()) >= kMaxListing) break;
        String name(entry->d_name);
        size_t at = names.size();
        while (at > 0 && strcasecmp(names[at - 1].cStr(), name.cStr()) > 0) --at;
        names.insert(names.begin() + static_cast<long>(at), name);
    }
    closedir(handle);

    String uri(uriText);
    String shownDir(escaped(slice(uri, 0, uri.lastIndexOf("/") + 1)));
    String* text = new String(String::tmp + "<h1>Directory " + shownDir + "</h1>\n" + "<table>\n" +
                              "<tr><th><i18n>Name</i18n></th>" + "<th><i18n>Size</i18n></th>" +
                              "<th><i18n>Date</i18n></th></tr>\n");
    for (const String& name : names) {
        struct stat st;
        String path(String::tmp + dir + "/" + name);
        bool known = stat(path.cStr(), &st) == 0;
        const char* slash = known && S_ISDIR(st.st_mode) ? "/" : "";
        String shown(escaped(name));
        text->append(String::tmp + "<tr><td><a href=\"./" + shown + slash + "\">" + shown + slash +
                     "</a></td><td align=\"right\">" + (known ? static_cast<long long>(st.st_size) : 0LL) +
                     "</td><td align=\"right\">" + localStamp(known ? st.st_mtime : 0) + "</td></tr>\n");
    }
    text->append("</table>\n");
    return text;
}

namespace {

// A help address the error box may link to: a path of this server's own pages or a web address;
// "//host" would be another site under a path's look.
bool isHelpAddress(const char* help) {
    return (help[0] == '/' && help[1] != '/') || strncmp(help, "http://", 7) == 0 ||
           strncmp(help, "https://", 8) == 0;
}

}  // namespace

String* Template::errorBox(int priority, const char* message, const char* help, const char* uri) {
    bool error = priority > 99;
    String link;
    if (strncmp(uri, "/config/error", 13) != 0) {
        const char* target = isHelpAddress(help) ? help : "/config/error/help.html";
        link.append(String::tmp + "&nbsp;&nbsp;<a href=\"" + escaped(String(target)) +
                    "\"><i18n>Solve</i18n>...</a>");
    }
    return new String(
        String::tmp + "<table bgcolor=" + (error ? "\"#FF8080\"" : "\"#FFFF80\"") +
        " cellspacing=5 width=\"100%\">\n" + "<tr><td><b>" +
        (error ? "<i18n>Server Configuration Error</i18n>" : "<i18n>Server Configuration Warning</i18n>") +
        "</b></td></tr>\n" + "<tr><td>" +
        // The escaped message holds no "<": as a key it can only look itself up.
        translatable(escaped(String(message))) + link + "</td></tr>\n" + "</table>\n<br>\n");
}

String* Template::translationBox(const char* pageFile) {
    const char* slash = strrchr(pageFile, '/');
    String name(slash ? slash + 1 : pageFile);
    int d = name.lastIndexOf(".");
    // Without an extension there is no place for "_en"; the caller still gets an object to delete,
    // not NULL.
    if (d <= 0) return new String();
    // "index.html" links to "index_en.html", which readPage maps back to "index.html" if no such
    // file exists. This works only when pageFile is the name without a language suffix.
    return new String(String::tmp + "<table bgcolor=\"#FFC0C0\"" + " cellspacing=5 width=\"100%\">\n" +
                      "<tr><td><b>" + "<i18n>Translation outdated</i18n>" +
                      ". <i18n>Compare with the</i18n> <a href=\"" + slice(name, 0, d) + "_en" +
                      slice(name, d, name.length()) + "\"><i18n>original</i18n></a></td></tr>\n" +
                      "</table>\n<br>\n");
}

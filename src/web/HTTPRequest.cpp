/*
 * Turns the token stream of one request head into the fields of HTTPRequest. The constructor runs
 * parse, which takes the request line and hands each header line to parseHeaderLine until an empty
 * line ends the head. Accept-Language words go through addLanguageRange into a list kept sorted by
 * quality; finishLanguages completes that list at the empty line, since the cookie with the chosen
 * language may come before or after Accept-Language. Broken syntax ends the parse with an
 * exception, whereas a malformed language range is passed over.
 */
#include "web/HTTPRequest.h"

#include <limits.h>
#include <string.h>

#include <cctype>

#include <memory>

#include "core/Exception.h"
#include "core/Log.h"
#include "core/Parse.h"
#include "web/EditorSession.h"
#include "web/HTTPTokenizer.h"

namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov"};
// Days before the first of each month in a year of 365 days; parseDate adds the leap day itself.
constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Credentials a browser may send along; they stay out of the debug log.
bool isSecretHeader(const String& name) {
    return name.equalsIgnoreCase("Authorization") || name.equalsIgnoreCase("Proxy-Authorization") ||
           name.equalsIgnoreCase("Cookie");
}

// The hexadecimal digits after name in a Cookie value ("a=b; zafsession=0f3c..."), empty when the
// cookie is not there; anything else in it ends the value.
String cookieValue(const String& value, const char* name) {
    int length = static_cast<int>(strlen(name));
    for (int at = value.indexOf(name); at >= 0; at = value.indexOf(name, at + 1)) {
        // A match counts at the start or after a blank or ";". In "xzafsession=1" the name is
        // passed over and the search goes on one character later.
        if (at > 0 && value.charAt(at - 1) != ' ' && value.charAt(at - 1) != ';') continue;
        String digits;
        // The cast is needed because isxdigit is undefined for negative char values other than
        // EOF.
        for (int i = at + length; i < value.length() && isxdigit(static_cast<unsigned char>(value.charAt(i)));
             ++i)
            digits.append(static_cast<char>(value.charAt(i)));
        // Length and letter case are not checked here; EditorSession takes just 64 lower-case
        // digits.
        return digits;
    }
    return String();
}

}  // namespace

HTTPRequest::HTTPRequest(SocketReader& reader) {
    HTTPTokenizer tokens(reader);
    parse(tokens);
}

void HTTPRequest::parse(HTTPTokenizer& tokens) {
    if (tokens.nextToken() != HTTPTokenizer::kWord) throw new Exception("method expected");
    method.assign(tokens.token());
    if (!method.equalsIgnoreCase("GET") && !method.equalsIgnoreCase("HEAD") &&
        !method.equalsIgnoreCase("POST"))
        return;

    if (tokens.nextToken() != HTTPTokenizer::kWord) throw new Exception("URI expected");
    uri.assign(tokens.token());
    if (tokens.nextToken() != HTTPTokenizer::kWord) throw new Exception("protocol expected");
    // The tokenizer splits at ":" and ","; both occur in URIs ("http://host/x", "/p?a,b").
    while (tokens.tokenIs(":") || tokens.tokenIs(",")) {
        uri.append(tokens.token());
        if (tokens.nextToken() != HTTPTokenizer::kWord) throw new Exception("protocol expected");
        uri.append(tokens.token());
        if (tokens.nextToken() != HTTPTokenizer::kWord) throw new Exception("protocol expected");
    }
    protocol.assign(tokens.token());
    if (tokens.nextToken() != HTTPTokenizer::kEndOfLine) throw new Exception("EOL expected");

    for (;;) {
        int kind = tokens.nextToken();
        // An end of line as the first token of a line is the empty line that closes the head. Any
        // other word is a header's name, which parseHeaderLine still finds in tokens.token().
        if (kind == HTTPTokenizer::kEndOfLine) {
            finishLanguages();
            return;
        }
        if (kind == HTTPTokenizer::kEnd) throw new Exception(": expected");
        parseHeaderLine(tokens);
    }
}

void HTTPRequest::parseHeaderLine(HTTPTokenizer& tokens) {
    String name(tokens.token());
    if (tokens.nextToken() != HTTPTokenizer::kWord || !tokens.tokenIs(":")) throw new Exception(": expected");
    bool isHost = name.equalsIgnoreCase("Host");
    bool isLanguage = name.equalsIgnoreCase("Accept-Language");
    bool isDate = name.equalsIgnoreCase("If-Modified-Since");
    // The field that collects this header's words without blanks, or null when there is none.
    // "web.test", ":" and "8080" become "web.test:8080" there, but "web.test : 8080" in value.
    String* whole = isHost                                           ? &hostAndPort
                    : name.equalsIgnoreCase("Origin")                ? &origin
                    : name.equalsIgnoreCase("Referer")               ? &referer
                    : name.equalsIgnoreCase("Upgrade")               ? &upgrade
                    : name.equalsIgnoreCase("Sec-WebSocket-Key")     ? &webSocketKey
                    : name.equalsIgnoreCase("Sec-WebSocket-Version") ? &webSocketVersion
                                                                     : nullptr;

    // Room for the eleven words of "Sun, 06 Nov 1994 08:49:37 GMT", in which the comma and both
    // colons are words of their own.
    constexpr int kDateWords = 12;
    String dateWords[kDateWords];
    int dateCount = 0;
    String value;
    int words = 0;
    for (;;) {
        int kind = tokens.nextToken();
        if (kind == HTTPTokenizer::kEndOfLine) break;
        if (kind == HTTPTokenizer::kEnd) throw new Exception(": expected");
        String& word = tokens.token();
        if (words == 0 && isHost) host.assign(word);
        if (isLanguage && !word.equals(",")) addLanguageRange(word.cStr());
        if (isDate && dateCount < kDateWords) dateWords[dateCount++].assign(word);
        // Past the limit the loop still runs to the end of the line, because parse expects the
        // next token to begin a new header.
        if (words < kMaxValueWords) {
            if (words > 0) value.append(' ');
            value.append(static_cast<const String&>(word));
            if (whole != nullptr) whole->append(static_cast<const String&>(word));
        }
        words++;
    }
    if (isDate) ifModifiedSince = parseDate(dateWords, dateCount);
    if (name.equalsIgnoreCase("Connection")) connection = value;
    if (name.equalsIgnoreCase("Cookie")) {
        // "zaflang=de" (the page's language switch); the tokenizer keeps "=" and ";" in its words.
        int at = value.indexOf(kLanguageCookie);
        int length = static_cast<int>(strlen(kLanguageCookie));
        // Two characters must follow the name, so the substring stays inside the value. Whether
        // they are letters is checked in finishLanguages.
        if (at >= 0 && (at == 0 || value.charAt(at - 1) == ' ' || value.charAt(at - 1) == ';') &&
            value.length() >= at + length + 2) {
            std::unique_ptr<String> chosen(value.substring(at + length, at + length + 2));
            languageChoice = *chosen;
        }
        loginCookie = cookieValue(value, String(String::tmp + EditorSession::kCookie + "=").cStr());
    }
    if (name.equalsIgnoreCase("Content-Length")) {
        contentLength = parseInt(value.cStr());
        // The constructor thus never completes with a negative contentLength.
        if (contentLength < 0) throw new Exception("invalid integer <%s>", value.cStr());
    }
    if (gLog.topicEnabled("HTTPRequest")) {
        const char* shown = isSecretHeader(name) ? "(hidden)" : value.cStr();
        gLog.logTopic("HTTPRequest", String::tmp + "- <" + name + "> <" + shown + ">");
    }
}

int HTTPRequest::parseDate(String* words, int count) {
    int i = 0;
    if (count > 0 && words[0].length() == 3) {  // the weekday
        i = 1;
        if (i < count && words[i].equals(",")) i++;
    }
    // From i on, eight words are needed: day, month, year, hour, ":", minutes, ":" and seconds.
    // With "Sun" and "," in front i is 2, so at least ten words must be there; a zone after the
    // seconds is not looked at.
    if (i + 8 > count || !words[i + 4].equals(":") || !words[i + 6].equals(":")) return 0;
    long long day, year, hour, minutes, seconds;
    try {
        day = parseInt(words[i].cStr());
        year = parseInt(words[i + 2].cStr());
        hour = parseInt(words[i + 3].cStr());
        minutes = parseInt(words[i + 5].cStr());
        seconds = parseInt(words[i + 7].cStr());
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        return 0;
    }
    // December is not in kMonths: index 11 is what remains when none of the eleven names matches.
    int month = 11;
    for (int m = 0; m < 11; m++)
        if (words[i + 1].equals(kMonths[m])) {
            month = m;
            break;
        }
    if (year < 1970) return 0;
    // The division counts the leap days of earlier years, 6 for 1994. For 06 Nov 1994 the sum is
    // 8760 + 6 + 304 + 6 - 1 = 9075 days, and 08:49:37 makes that 784111777 seconds.
    long long days = (year - 1970) * 365 + (year - 1969) / 4 + kDaysBefore[month] + day - 1;
    // The year's own leap day counts from March on. Dividing by four is enough: the first year it
    // gets wrong is 2100, and times beyond INT_MAX, reached in 2038, are cut off below.
    if (month >= 2 && year % 4 == 0) days++;
    long long time = ((days * 24 + hour) * 60 + minutes) * 60 + seconds;
    if (time < 0) return 0;
    return time > INT_MAX ? INT_MAX : static_cast<int>(time);
}

void HTTPRequest::finishLanguages() {
    // A range names its primary tag too: "de-CH" is served German where only "de" exists, after
    // any page or table of "de_CH" itself, and before the ranges of lower quality.
    for (int i = 0; i < count && count < kMaxRanges; ++i) {
        if (ranges[i].country[0] == ' ') continue;
        bool plain = false;
        for (int j = 0; j < count; ++j)
            plain = plain || (ranges[j].country[0] == ' ' && ranges[j].language[0] == ranges[i].language[0] &&
                              ranges[j].language[1] == ranges[i].language[1]);
        if (plain) continue;
        // The primary tag goes behind the country ranges of equal quality that follow directly:
        // de-CH, de-AT, fr, all at 100, become de-CH, de-AT, de, fr. The loop's test of count
        // leaves a free slot for the shift.
        int at = i + 1;
        while (at < count && ranges[at].quality >= ranges[i].quality && ranges[at].country[0] != ' ') ++at;
        memmove(ranges + at + 1, ranges + at, (count - at) * sizeof(LanguageRange));
        ranges[at] = ranges[i];
        ranges[at].country[0] = ranges[at].country[1] = ' ';
        count++;
    }
    // The switch of the pages overrides the header.
    char first = languageChoice.length() == 2 ? lowerAscii(languageChoice.charAt(0)) : 0;
    char second = languageChoice.length() == 2 ? lowerAscii(languageChoice.charAt(1)) : 0;
    // Without a two-letter choice both characters are 0, which fails this test and leaves the list
    // as the header gave it.
    if (first >= 'a' && first <= 'z' && second >= 'a' && second <= 'z') {
        // A full list gives up its last entry, the one of lowest rank, so that the shift stays
        // inside the array.
        if (count == kMaxRanges) --count;
        memmove(ranges + 1, ranges, count * sizeof(LanguageRange));
        LanguageRange& chosen = ranges[0];
        chosen.language[0] = first;
        chosen.language[1] = second;
        chosen.language[2] = 0;
        chosen.country[0] = chosen.country[1] = ' ';
        chosen.country[2] = 0;
        chosen.quality = 100;
        count++;
    }
}

void HTTPRequest::addLanguageRange(const char* word) {
    if (count >= kMaxRanges || !word) return;
    int length = static_cast<int>(strlen(word));
    if (length < 2) return;
    char language0 = lowerAscii(word[0]), language1 = lowerAscii(word[1]);
    if (language0 < 'a' || language0 > 'z' || language1 < 'a' || language1 > 'z') return;
    char country0 = ' ', country1 = ' ';
    const char* parameters = word + 2;
    if (length > 4 && (word[2] == '-' || word[2] == '_')) {
        country0 = upperAscii(word[3]);
        country1 = upperAscii(word[4]);
        if (country0 < 'A' || country0 > 'Z' || country1 < 'A' || country1 > 'Z') return;
        parameters = word + 5;
    }
    int quality = 100;
    // Quality is kept in hundredths: ";q=0.8" gives 80 and ";q=0.85" gives 85, with further digits
    // ignored. ";q=1" enters neither branch below and stays at 100.
    if (strncmp(parameters, ";q=", 3) == 0) {
        const char* p = parameters + 3;
        bool zero = false;
        while (*p == '0') {
            p++;
            zero = true;
        }
        if (p[0] == '.' && isDigit(p[1])) {
            quality = (p[1] - '0') * 10;
            if (isDigit(p[2])) quality += p[2] - '0';
        } else if (zero && *p == 0) {
            quality = 0;  // "q=0": not wanted at all
        }
    }
    int at = count;
    // The comparison is strict, so a new range goes behind those of its own quality: 80 added to
    // 100, 80, 50 lands at index 2. When no entry is lower, it goes to the end.
    for (int i = 0; i < count; i++)
        if (ranges[i].quality < quality) {
            at = i;
            break;
        }
    memmove(ranges + at + 1, ranges + at, (count - at) * sizeof(LanguageRange));
    LanguageRange& entry = ranges[at];
    entry.language[0] = language0;
    entry.language[1] = language1;
    entry.language[2] = 0;
    entry.country[0] = country0;
    entry.country[1] = country1;
    entry.country[2] = 0;
    entry.quality = quality;
    count++;
    gLog.logTopic("AcceptLanguage", "%c%c%c%c %d", language0, language1, country0, country1, quality);
}

// The template engine: language variants, message tables, confinement to the document root, the
// text helpers and the boxes and listings that pages are filled with.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <memory>
#include <string>

#include "TempDir.h"
#include "ThrownMessage.h"
#include "core/String.h"
#include "net/SocketReader.h"
#include "web/EditorPage.h"
#include "web/HTTPRequest.h"
#include "web/Template.h"

using zaftest::TempDir;

namespace {

// A parsed request head with the given Accept-Language value (none when empty).
std::unique_ptr<HTTPRequest> requestWith(const std::string& languages) {
    std::string head = "GET /x HTTP/1.0\r\n";
    if (!languages.empty()) head += "Accept-Language: " + languages + "\r\n";
    head += "\r\n";
    int fds[2];
    // HTTPRequest parses from a SocketReader, so the head goes through a real socket pair. It is
    // short enough for the socket's buffer, so the write finishes before anyone reads.
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    EXPECT_EQ(static_cast<ssize_t>(head.size()), write(fds[1], head.data(), head.size()));
    // Bytes already written stay readable after this close and are followed by end of file, so a
    // parser that reads past the head gets an end instead of blocking.
    close(fds[1]);
    SocketReader reader(fds[0]);
    auto request = std::make_unique<HTTPRequest>(reader);
    // The returned request outlives both the reader and this descriptor, so tests may use only
    // what the constructor took from the head.
    close(fds[0]);
    return request;
}

// The std::string is built before the temporary String dies, which keeps the pointer from cStr()
// valid for the copy. The copy ends at the first zero byte.
std::string text(const StringBuffer& buffer) {
    return String(buffer).cStr();
}

std::string page(HTTPRequest& request, const TempDir& root, const std::string& name) {
    // The caller owns the buffer that readPage returns. An exception from readPage passes through
    // to the test, which the refusal tests rely on.
    std::unique_ptr<StringBuffer> read(
        Template::readPage(request, root.path().c_str(), (root / name).c_str()));
    return text(*read);
}

void setAge(const std::string& path, time_t mtime) {
    utimbuf times{mtime, mtime};
    // A failed ASSERT leaves only this helper, not the calling test, which would then run on with
    // the old file time.
    ASSERT_EQ(0, utime(path.c_str(), &times));
}

std::string translated(HTTPRequest& request, const TempDir& root, const std::string& body) {
    StringBuffer buffer(body.c_str());
    // translate rewrites the buffer in place, so the result is read from the same object that held
    // the body.
    Template::translate(request, buffer, root.path().c_str());
    return text(buffer);
}

}  // namespace

TEST(TemplateText, ReplaceAllNeverSearchesAnInsertedValue) {
    StringBuffer t("a@X@b@X@");
    // The value holds the pattern twice. The search goes on behind each inserted value, so the two
    // original matches give a count of 2 and the loop ends.
    EXPECT_EQ(2, Template::replaceAll(t, "@X@", "@X@@X@"));
    EXPECT_EQ(text(t), "a@X@@X@b@X@@X@");
    // An empty pattern matches nothing, so the text stays as it was and the count is 0.
    EXPECT_EQ(0, Template::replaceAll(t, "", "z"));
    StringBuffer bytes("gr\xF6\xDF utf-8");
    // Replacement works on bytes, not characters: F6 grows into two bytes while the DF next to it,
    // not valid UTF-8 here, stays untouched.
    Template::replaceAll(bytes, "\xF6", "\xC3\xB6");
    EXPECT_EQ(text(bytes), "gr\xC3\xB6\xDF utf-8");
}

TEST(TemplateText, ValuesAreEscapedAndOnlyMarkupGoesInAsItIs) {
    StringBuffer page("<p>@V@</p><!-- m --><a title=\"@V@\">@PORT@</a>");
    // Besides the markup characters, "@" in a value becomes "&#64;". The "@PORT@" inside this
    // value is therefore no longer a marker when the later fill puts in 80, and only the
    // template's own one is replaced.
    EXPECT_EQ(2, Template::fill(page, "@V@", "<script>\"x\" & @PORT@</script>"));
    EXPECT_EQ(1, Template::fill(page, "<!-- m -->", Template::Markup("<b>own</b>")));
    Template::fill(page, "@PORT@", "80");
    EXPECT_EQ(text(page),
              "<p>&lt;script&gt;&quot;x&quot; &amp; &#64;PORT&#64;&lt;/script&gt;</p><b>own</b>"
              "<a title=\"&lt;script&gt;&quot;x&quot; &amp; &#64;PORT&#64;&lt;/script&gt;\">80</a>");
}

TEST(TemplateText, ZeroPad) {
    // The width is a minimum: 7 at width 2 gains a zero, while 123 at width 2 keeps all its
    // digits.
    EXPECT_STREQ(Template::zeroPad(7, 2).cStr(), "07");
    EXPECT_STREQ(Template::zeroPad(2005, 4).cStr(), "2005");
    EXPECT_STREQ(Template::zeroPad(123, 2).cStr(), "123");
    EXPECT_STREQ(Template::zeroPad(0, 3).cStr(), "000");
}

TEST(TemplatePages, BestLanguageVariantAndTheUntranslatedOriginal) {
    TempDir root;
    zaftest::writeFile(root / "index.html", "english");
    zaftest::writeFile(root / "index_de.html", "deutsch");
    // The language suffix goes before the extension, as in index_de.html, or at the end of a name
    // that has none.
    zaftest::writeFile(root / "header_de", "kopf");
    zaftest::writeFile(root / "header", "head");

    auto de = requestWith("de, en;q=0.5");
    EXPECT_EQ(page(*de, root, "index.html"), "deutsch");
    EXPECT_EQ(page(*de, root, "header"), "kopf");
    // A variant name is read as it is; the "_en" variant that does not exist is the original.
    EXPECT_EQ(page(*de, root, "index_en.html"), "english");
    EXPECT_EQ(page(*de, root, "index_de.html"), "deutsch");

    auto fr = requestWith("fr, en;q=0.5, de;q=0.2");
    EXPECT_EQ(page(*fr, root, "index.html"), "english");  // en before de takes the original
    auto none = requestWith("");
    EXPECT_EQ(page(*none, root, "index.html"), "english");

    // This request has already read files with a current time. Getting 1000000 afterwards shows
    // that templateTime follows the variant last read, even when it is older than the pages before
    // it.
    setAge(root / "index_de.html", 1000000);
    page(*de, root, "index.html");
    EXPECT_EQ(de->templateTime, 1000000);
    EXPECT_EQ(zaftest::thrownMessage([&] { page(*de, root, "missing.html"); }),
              "Cannot open " + (root / "missing.html"));
}

TEST(TemplatePages, LinksOutOfTheRootAreRefused) {
    TempDir outside;
    TempDir root;
    zaftest::writeFile(outside / "secret", "secret");
    zaftest::writeFile(root / "inside.html", "ok");
    ASSERT_EQ(0, symlink((outside / "secret").c_str(), (root / "leak.html").c_str()));
    // Here the last path component is an ordinary file and only a directory above it is a link, so
    // a check of the final name alone would miss it.
    ASSERT_EQ(0, symlink(outside.path().c_str(), (root / "dir").c_str()));
    // A link is judged by where it leads: this one resolves to a file within the root and is
    // served.
    ASSERT_EQ(0, symlink("inside.html", (root / "alias.html").c_str()));
    auto request = requestWith("de");
    EXPECT_EQ(page(*request, root, "alias.html"), "ok");
    // The refusal has the same wording as the error for a page that does not exist.
    for (const char* name : {"leak.html", "dir/secret"})
        EXPECT_EQ(zaftest::thrownMessage([&] { page(*request, root, name); }), "Cannot open " + (root / name))
            << name;
    // A variant link out of the root is refused, not taken for the page.
    ASSERT_EQ(0, symlink((outside / "secret").c_str(), (root / "inside_de.html").c_str()));
    EXPECT_NE(zaftest::thrownMessage([&] { page(*request, root, "inside.html"); }), "");
    EXPECT_TRUE(Template::isInside(root.path().c_str(), root.path().c_str()));
    // "in" is a prefix of "inside.html" as text but not a directory above it, so a bare prefix
    // comparison would give the wrong answer.
    EXPECT_FALSE(Template::isInside((root / "in").c_str(), (root / "inside.html").c_str()));
}

TEST(TemplateMessages, TablesInRangeOrderAndTheTableFormat) {
    TempDir root;
    zaftest::writeFile(root / "messages_fr", "Name = Nom\n");
    zaftest::writeFile(root / "messages_en", "Name=Name (en)\nSize=Size (en)\n");
    zaftest::writeFile(root / "messages_de", "Date=Datum\n");
    // A backslash at the line end joins the next line and keeps the blanks on both sides, so "one
    // " and "  two" give three spaces. Keys may contain blanks, and the last line needs no line
    // end.
    zaftest::writeFile(root / "messages",
                       "Date =  Date (all)\nLong = one \\\n  two\nTranslation outdated=old\nLast=end");
    auto fr = requestWith("fr, en;q=0.9, de;q=0.1");
    // de comes after en and is never loaded; the plain table is last.
    EXPECT_EQ(translated(*fr, root, "<i18n>Name</i18n>|<i18n>Size</i18n>|<i18n>Date</i18n>"),
              "Nom|Size (en)|Date (all)");
    EXPECT_EQ(translated(*fr, root, "<i18n>Long</i18n>|<i18n>Translation outdated</i18n>|<i18n>Last</i18n>"),
              "one   two|old|end");
    // An unknown key stands for itself. "Nam" must not match the key "Name", and a tag that is
    // never closed is dropped while its text stays.
    EXPECT_EQ(translated(*fr, root, "<i18n>Unknown</i18n> <i18n>Nam</i18n> <i18n>open"), "Unknown Nam open");
    // A value holding a tag is not translated again.
    zaftest::writeFile(root / "messages", "A=<i18n>A</i18n>\n");
    auto none = requestWith("");
    // Looking up A inserts a text that again contains the tag for A. Scanning that text again
    // would never end.
    EXPECT_EQ(translated(*none, root, "<i18n>A</i18n>"), "<i18n>A</i18n>");
}

TEST(TemplateMessages, LanguageComesFromTheClientsMessageFiles) {
    TempDir root;
    ASSERT_EQ(0, mkdir((root / "Tessalide").c_str(), 0700));
    ASSERT_EQ(0, mkdir((root / "Tessalide/i18n").c_str(), 0700));
    // The file is empty: its name alone makes the language available. The header's "de-AT"
    // corresponds to "de_AT" in the name.
    zaftest::writeFile(root / "Tessalide/i18n/Messages_de_AT.properties", "");
    auto request = requestWith("fr, de-AT;q=0.8");
    EXPECT_STREQ(Template::chooseLanguage(*request, root.path().c_str()).cStr(), "de");
    // chooseLanguage returns the bare language and leaves the country in the request, so callers
    // have to look in both places.
    EXPECT_STREQ(request->country.cStr(), "AT");
    auto none = requestWith("fr");
    EXPECT_STREQ(Template::chooseLanguage(*none, root.path().c_str()).cStr(), "");
}

TEST(TemplateBoxes, ListingSortedWithoutCase) {
    TempDir root;
    zaftest::writeFile(root / "b.txt", "12345");
    zaftest::writeFile(root / "A.txt", "");
    zaftest::writeFile(root / "toc.html", "");
    ASSERT_EQ(0, mkdir((root / "c").c_str(), 0700));
    // The last part of the address is cut off for the heading, giving "/files/", and toc.html
    // itself does not appear in the listing.
    std::unique_ptr<String> listing(Template::directoryListing(root.path().c_str(), "/files/toc.html"));
    ASSERT_TRUE(listing);
    std::string t = listing->cStr();
    EXPECT_EQ(t.find("<h1>Directory /files/</h1>\n"), 0u);
    size_t up = t.find("<a href=\"./../\">../</a>"), a = t.find(">A.txt<"), b = t.find(">b.txt<"),
           c = t.find(">c/<");
    ASSERT_NE(up, std::string::npos);
    EXPECT_TRUE(up < a && a < b && b < c) << t;
    EXPECT_NE(t.find("b.txt</a></td><td align=\"right\">5</td>"), std::string::npos);
    EXPECT_EQ(t.find("toc.html"), std::string::npos);
    // A directory that cannot be listed gives a null pointer rather than an exception, so callers
    // must test the result.
    EXPECT_EQ(Template::directoryListing((root / "none").c_str(), "/"), nullptr);
}

TEST(TemplateBoxes, ErrorAndTranslationBoxes) {
    // The help address is used only if it starts with a single slash. A relative name such as
    // "mkisofs.html" gives the link to the general help page instead.
    std::unique_ptr<String> error(Template::errorBox(100, "broken", "mkisofs.html", "/index.html"));
    EXPECT_NE(std::string(error->cStr()).find("bgcolor=\"#FF8080\""), std::string::npos);
    EXPECT_NE(std::string(error->cStr()).find("<i18n>Server Configuration Error</i18n></b>"),
              std::string::npos);
    EXPECT_NE(std::string(error->cStr())
                  .find("<i18n>broken</i18n>&nbsp;&nbsp;<a href=\"/config/error/help.html\">"),
              std::string::npos);
    // Level 50 produces the warning heading, where 100 produces the error heading.
    std::unique_ptr<String> warning(Template::errorBox(50, "odd", "/config/x.html", "/config/error/a.html"));
    EXPECT_NE(std::string(warning->cStr()).find("Server Configuration Warning"), std::string::npos);
    EXPECT_EQ(std::string(warning->cStr()).find("<a href"), std::string::npos);
    // The message and the help address are the configuration's text, shown as such; a help address
    // that names another host ("//host") is no help link.
    for (const char* help : {"//evil.example/x", "javascript:zafPwned()"}) {
        // The message is escaped inside the box's own i18n tags, which stay real markup for the
        // translation step.
        std::unique_ptr<String> hostile(Template::errorBox(100, "<script>x</script>", help, "/index.html"));
        std::string shown = hostile->cStr();
        EXPECT_NE(shown.find("<i18n>&lt;script&gt;x&lt;/script&gt;</i18n>&nbsp;&nbsp;<a "
                             "href=\"/config/error/help.html\">"),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("<script"), std::string::npos) << shown;
    }
    // This address starts with one slash and is kept, but its quotes are escaped so that they
    // cannot end the href attribute.
    std::unique_ptr<String> quoted(Template::errorBox(100, "x", "/a\"onclick=\"b", "/index.html"));
    EXPECT_NE(std::string(quoted->cStr()).find("href=\"/a&quot;onclick=&quot;b\""), std::string::npos);
    std::unique_ptr<String> box(Template::translationBox("/srv/http/index_de.html"));
    // The link is relative, without the directory, and "_en" is added before the extension while
    // the existing "_de" stays.
    EXPECT_NE(std::string(box->cStr()).find("<a href=\"index_de_en.html\">"), std::string::npos);
}

TEST(EditorForm, DecodesOnePairPerLine) {
    // "&", CR LF and a lone CR each become one line end, and "+" becomes a blank. In c, %41 and
    // %7e decode to "A" and "~", while %C3 and the invalid %zz each become "_". The cut-off %4 at
    // the end stays as it is.
    const std::string body = "a=1&b=x+y\r\nc=%41%7e%C3%zz\rd=%4";
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    // Five bytes follow the body, so a decoder that read to the end of the stream instead of
    // stopping at the given length would be noticed.
    ASSERT_EQ(static_cast<ssize_t>(body.size() + 5), write(fds[1], (body + "extra").data(), body.size() + 5));
    close(fds[1]);
    SocketReader reader(fds[0]);
    String form(EditorPage::decodeForm(reader, static_cast<int>(body.size())));
    EXPECT_STREQ(form.cStr(), "a=1\nb=x y\nc=A~__\nd=%4");
    EXPECT_EQ(reader.read(), 'e');  // the bytes after the body are left
    close(fds[0]);
}

// The editor's logins without a daemon: values are random and new each time, only a login's own
// value opens it, it ends when unused for the idle time (a use that does not touch it keeps it no
// longer) or when closed, and the oldest gives way beyond the limit; where a login goes on to; the
// status page's cancel buttons.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "core/StringBuffer.h"
#include "web/EditorLogin.h"
#include "web/EditorSession.h"
#include "web/FormToken.h"
#include "web/JobCancel.h"

TEST(EditorSession, OnlyItsOwnValueOpensALoginUntilIdleOrClosed) {
    const long long start = 1000000;
    std::string value = EditorSession::open(start).cStr();
    EXPECT_TRUE(std::regex_match(value, std::regex("[0-9a-f]{64}"))) << value;
    EXPECT_NE(std::string(EditorSession::open(start).cStr()), value);

    EXPECT_TRUE(EditorSession::isLive(value.c_str(), 10, start + 10000, false));
    std::string other = value;
    other[0] = other[0] == 'a' ? 'b' : 'a';
    for (const std::string& forged :
         {other, value.substr(0, 63), value + "0", std::string(64, '0'), std::string()})
        EXPECT_FALSE(EditorSession::isLive(forged.c_str(), 10, start, true)) << forged;
    EXPECT_FALSE(EditorSession::isLive(nullptr, 10, start, true));

    // A use that touches it starts the idle time again; one that does not (the status page) does not.
    EXPECT_TRUE(EditorSession::isLive(value.c_str(), 10, start + 9000, true));
    EXPECT_TRUE(EditorSession::isLive(value.c_str(), 10, start + 18000, false));
    EXPECT_FALSE(EditorSession::isLive(value.c_str(), 10, start + 19001, false));
    // Once found too old it stays ended.
    EXPECT_FALSE(EditorSession::isLive(value.c_str(), 1000, start + 19002, true));

    std::string closed = EditorSession::open(start).cStr();
    EditorSession::close(closed.c_str());
    EXPECT_FALSE(EditorSession::isLive(closed.c_str(), 10, start, true));
}

TEST(EditorSession, BeyondTheLimitTheLoginUsedLongestAgoEnds) {
    const long long start = 5000000;
    std::string oldest = EditorSession::open(start).cStr();
    std::set<std::string> values;
    for (int i = 1; i < EditorSession::kMaxLogins; ++i) values.insert(EditorSession::open(start + i).cStr());
    EXPECT_TRUE(EditorSession::isLive(oldest.c_str(), 3600, start + 100, false));
    EditorSession::open(start + 200);
    EXPECT_FALSE(EditorSession::isLive(oldest.c_str(), 3600, start + 300, false));
    int live = 0;
    for (const std::string& value : values)
        live += EditorSession::isLive(value.c_str(), 3600, start + 300, false);
    EXPECT_EQ(live, EditorSession::kMaxLogins - 1);
}

TEST(EditorLogin, ALoginGoesOnToPagesOfThisServersEditorOnly) {
    struct Case {
        const char* target;
        const char* landing;
    } cases[] = {
        {"/config/server.html", "/config/server.html"},
        {"/config.html", "/config.html"},
        {"/status.html", "/status.html"},
        {"/config/login.html", "/config/"},
        {"//evil.example/config/", "/config/"},
        {"/config//evil.example", "/config/"},
        {"/config/../x", "/config/"},
        {"/config/\\evil", "/config/"},
        {"/config/a\r\nSet-Cookie: x=1", "/config/"},
        {"https://evil.example/config/", "/config/"},
        {"", "/config/"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(EditorLogin::landing(String(c.target)).cStr(), c.landing) << c.target;
}

// The status page's cancel markers: a form for the administrator, nothing for anyone else; a post for
// a job the table does not know is refused in words.
TEST(JobCancel, ButtonsForTheAdministratorOnlyAndUnknownJobsRefused) {
    const std::string page = "<td>7<!-- cancel 7 --></td><td>8</td><td>9<!-- cancel 9 --></td>";
    StringBuffer plain{String(page.c_str())};
    JobCancel::fillButtons(plain, false, "10.0.0.1");
    EXPECT_EQ(std::string(String(plain).cStr()), "<td>7</td><td>8</td><td>9</td>");

    StringBuffer administrator{String(page.c_str())};
    JobCancel::fillButtons(administrator, true, "10.0.0.1");
    std::string shown = String(administrator).cStr();
    std::regex form(
        "<td>(\\d)<form class=\"cancel\" method=\"post\" action=\"/config/cancelJob\"><input type=\"hidden\" "
        "name=\"formToken\" value=\"([^\"]+)\"><input type=\"hidden\" name=\"job\" value=\"(\\d)\"><button "
        "type=\"submit\" aria-label=\"<i18n>Cancel job</i18n> "
        "(\\d)\"><i18n>Cancel</i18n></button></form></td>");
    int forms = 0;
    for (auto it = std::sregex_iterator(shown.begin(), shown.end(), form); it != std::sregex_iterator();
         ++it) {
        EXPECT_EQ((*it)[1], (*it)[3]);
        EXPECT_EQ((*it)[1], (*it)[4]);
        EXPECT_TRUE(FormToken::isValid((*it)[2].str().c_str(), "10.0.0.1"));
        ++forms;
    }
    EXPECT_EQ(forms, 2) << shown;
    EXPECT_NE(shown.find("<td>8</td>"), std::string::npos) << shown;

    for (const char* id : {"999999", "", "7a", "-1", "12345678901"})
        EXPECT_STREQ(JobCancel::cancel(String(id), "10.0.0.1").cStr(), "<i18n>No such job</i18n>") << id;
}

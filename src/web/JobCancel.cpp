/*
 * Turns the cancel markers of a status page into small post forms and carries out the post that
 * such a form sends. The two halves meet in the field kJobField: fillButtons writes the job's id
 * into it, and cancel takes that text and checks it anew before it asks the job table.
 */
#include "web/JobCancel.h"

#include <ctime>
#include <string>

#include "burn/writers/JobTable.h"
#include "core/Log.h"
#include "web/EditorLogin.h"
#include "web/FormToken.h"
#include "web/Template.h"

void JobCancel::fillButtons(StringBuffer& page, bool administrator, const char* peer) {
    static const char kOpen[] = "<!-- cancel ";
    static const char kClose[] = " -->";
    String token;
    // After a removal at stays where it is, because the text behind the marker has moved up to it;
    // the search goes on from there.
    for (int at = page.indexOf(kOpen); at >= 0; at = page.indexOf(kOpen, at)) {
        int close = page.indexOf(kClose, at);
        if (close < 0) return;
        std::string id;
        for (int i = at + static_cast<int>(sizeof kOpen) - 1; i < close; ++i) {
            char c = page.charAt(i);
            // The first byte that is no digit ends the id, so nothing but digits goes into the
            // form's attributes.
            if (c < '0' || c > '9' || id.size() > 9) break;
            id += c;
        }
        page.remove(at, close + static_cast<int>(sizeof kClose) - 1);
        if (!administrator || id.empty()) continue;
        // Issued at the first button and shared by the page's other forms; a page that gets no
        // button asks for no token.
        if (token.isEmpty()) token = FormToken::issue(peer);
        String form(String::tmp + "<form class=\"cancel\" method=\"post\" action=\"" +
                    EditorLogin::kCancelPath + "\"><input type=\"hidden\" name=\"" + FormToken::kField +
                    "\" value=\"" + token + "\"><input type=\"hidden\" name=\"" + kJobField + "\" value=\"" +
                    id.c_str() + "\"><button type=\"submit\" aria-label=\"<i18n>Cancel job</i18n> " +
                    id.c_str() + "\"><i18n>Cancel</i18n></button></form>");
        page.insert(at, form.cStr());
        // Steps over the inserted form, so the search does not read it again.
        at += form.length();
    }
}

String JobCancel::cancel(const String& idText, const char* peer) {
    int id = 0;
    // Nine digits at most keep id inside an int: 999999999 is the largest value the loop can
    // build.
    bool digits = idText.length() > 0 && idText.length() <= 9;
    for (int i = 0; digits && i < idText.length(); ++i) {
        char c = idText.charAt(i);
        digits = c >= '0' && c <= '9';
        id = id * 10 + (c - '0');
    }
    if (!digits) return String("<i18n>No such job</i18n>");
    String job(String::tmp + "<i18n>Job</i18n> " + id + " ");
    switch (JobTable::shared().cancel(id, "", true)) {
        case JobTable::Cancel::kDone:
            gLog.log(
                2, String::tmp + "job " + id + " cancelled by the administrator's editor login from " + peer);
            return String();
        case JobTable::Cancel::kUnknown:
        // A refusal for ownership gets the same words as an unknown id.
        case JobTable::Cancel::kNotOwner:
            return String("<i18n>No such job</i18n>");
        case JobTable::Cancel::kEnded:
            return String(String::tmp + job + "<i18n>has ended</i18n>");
        case JobTable::Cancel::kWriting:
            return String(String::tmp + job + "<i18n>is writing and cannot be stopped</i18n>");
    }
    return String();
}

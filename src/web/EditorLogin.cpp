/*
 * Sorts the editor's pages from the open ones, fills the login form and answers whether a request
 * comes with a live login. The page asked for goes through landing before it is written into the
 * form, so the hidden field names either an accepted path or "/config/". No state is kept here:
 * the token comes from FormToken, the idle limit from gConfig and the session from EditorSession.
 */
#include "web/EditorLogin.h"

#include <memory>

#include "config/Config.h"
#include "config/SettingsGate.h"
#include "core/MonotonicClock.h"
#include "web/EditorSession.h"
#include "web/FormToken.h"
#include "web/HTMLEscape.h"
#include "web/HTTPRequest.h"
#include "web/Template.h"

const char* const EditorLogin::kBuiltInForm =
    "<form method=\"post\" action=\"/config/login\" class=\"login\">\n"
    "<h1><i18n>Configuration editor</i18n></h1>\n<p><i18n>login.text</i18n></p>\n"
    "<!-- formToken -->\n<!-- loginPage -->\n<div class=\"fields\">\n"
    "<div class=\"field\"><label for=\"password\"><i18n>Password</i18n></label>\n"
    "<input type=\"password\" id=\"password\" name=\"password\" autocomplete=\"current-password\" required "
    "autofocus>\n<!-- loginError -->\n</div>\n</div>\n"
    "<fieldset class=\"save\"><button type=\"submit\"><i18n>Log in</i18n></button></fieldset>\n"
    "</form>\n";

bool EditorLogin::isEditorPage(const String& httpDir, const String& pageFile) {
    String editor(String::tmp + httpDir + "/config");
    String help(String::tmp + httpDir + "/config/error");
    String login(String::tmp + httpDir + "/" + kLoginPage);
    String summary(String::tmp + httpDir + "/config.html");
    // The summary lies beside the config directory, not inside it, so the test below would miss
    // it.
    if (Template::isInside(summary.cStr(), pageFile.cStr())) return true;
    return Template::isInside(editor.cStr(), pageFile.cStr()) &&
           !Template::isInside(help.cStr(), pageFile.cStr()) &&
           !Template::isInside(login.cStr(), pageFile.cStr());
}

void EditorLogin::fillLoginMarkers(StringBuffer& text, const String& target, const char* note,
                                   const char* peer) {
    String token(String::tmp + "<input type=\"hidden\" name=\"" + FormToken::kField + "\" value=\"" +
                 FormToken::issue(peer) + "\">");
    Template::fill(text, "<!-- formToken -->", Template::Markup(token));
    std::unique_ptr<String> page(htmlEscapeTemplateValue(landing(target).cStr()));
    String field(String::tmp + "<input type=\"hidden\" name=\"" + kPageField + "\" value=\"" + *page + "\">");
    Template::fill(text, "<!-- loginPage -->", Template::Markup(field));
    Template::fill(text, "<!-- loginError -->", Template::Markup(note != nullptr ? note : ""));
}

String EditorLogin::landing(const String& target) {
    bool ownPage =
        target.startsWith("/config/") || target.equals("/config.html") || target.equals("/status.html");
    // The loop ends at the first refused character: "/config//x" fails at index 8, a slash after a
    // slash. The unsigned cast keeps bytes above 127 greater than 32; as signed values they would
    // be negative and refused.
    for (int i = 0; ownPage && i < target.length(); ++i) {
        unsigned char c = static_cast<unsigned char>(target.charAt(i));
        ownPage = c > 32 && c != 127 && c != '\\' && !(c == '/' && i > 0 && target.charAt(i - 1) == '/');
    }
    ownPage = ownPage && target.indexOf("..") < 0 && !target.equals(String(String::tmp + "/" + kLoginPage));
    return ownPage ? target : String("/config/");
}

bool EditorLogin::isLive(const HTTPRequest& request, bool touch) {
    if (request.loginCookie.isEmpty()) return false;
    int idle;
    {
        // The braces end the settings Use before the session is looked up, so it is held only
        // while the number is read.
        SettingsGate::Use settings;
        idle = gConfig.getActiveInt("editorIdleTimeout");
    }
    return EditorSession::isLive(request.loginCookie.cStr(), idle, monotonicMillis(), touch);
}

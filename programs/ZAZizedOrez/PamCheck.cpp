#include "PamCheck.h"

#include <security/pam_appl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AccountPolicy.h"
#include "CallerThrottle.h"

namespace zafaux {

namespace {

// Holds one input line; wipes it when it goes out of scope, whatever path leaves the function.
struct SecretLine {
    char text[kMaxLineLength + 1] = {};
    size_t length = 0;
    ~SecretLine() { explicit_bzero(text, sizeof text); }
};

enum class LineResult { Complete, TooLong, Missing };

// Reads byte by byte so that no buffer beyond this one ever holds the password. A last line without its
// line end counts as complete.
LineResult readLine(SecretLine& line) {
    for (;;) {
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return line.length > 0 ? LineResult::Complete : LineResult::Missing;
        if (c == '\n') return LineResult::Complete;
        if (line.length == kMaxLineLength) return LineResult::TooLong;
        line.text[line.length++] = c;
    }
}

struct Credentials {
    const char* name;
    const char* password;
};

void freeReplies(pam_response* replies, int count) {
    for (int i = 0; i < count; ++i) {
        if (!replies[i].resp) continue;
        explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
        std::free(replies[i].resp);
    }
    std::free(replies);
}

// Answers the hidden prompt (the password) and passes a module's notices to standard error. A prompt that
// asks for something shown (a one-time code, a question) cannot be answered from a name and a password, so
// the conversation fails and with it the login.
int converse(int count, const pam_message** messages, pam_response** answer, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    const auto* credentials = static_cast<const Credentials*>(data);
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                replies[i].resp = strdup(credentials->password);
                if (!replies[i].resp) {
                    freeReplies(replies, count);
                    return PAM_BUF_ERR;
                }
                break;
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                if (messages[i]->msg) std::fprintf(stderr, "PAM: %s\n", messages[i]->msg);
                break;
            default:
                freeReplies(replies, count);
                return PAM_CONV_ERR;
        }
    }
    *answer = replies;
    return PAM_SUCCESS;
}

int fail(const char* why) {
    // Deliberately worded without "authenticated": the caller looks for that word.
    std::printf("PAM authentication failed: %s\n", why);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int checkPamLogin(const char* service, bool throttled) {
    SecretLine name;
    SecretLine password;
    if (readLine(name) != LineResult::Complete) return fail("no usable account name on standard input");
    if (readLine(password) != LineResult::Complete) return fail("no usable password on standard input");
    if (std::memchr(name.text, '\0', name.length) || std::memchr(password.text, '\0', password.length))
        return fail("the input holds a zero byte");
    uid_t uidMin = systemUidMin();
    std::string refusal = accountRefusal(name.text, uidMin);
    if (!refusal.empty()) return fail(refusal.c_str());
    CallerThrottle throttle;
    std::string why;
    if (throttled && !throttle.enter(getuid(), why)) return fail(why.c_str());

    Credentials credentials{name.text, password.text};
    pam_conv conversation{converse, &credentials};
    pam_handle_t* handle = nullptr;
    int rc = pam_start(service, name.text, &conversation, &handle);
    if (rc != PAM_SUCCESS) {
        if (handle) pam_end(handle, rc);
        return fail("cannot start PAM");
    }
    // A network login must never pass with an empty password, whatever the account database says.
    rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // A module may have mapped the name to another account; that one must be allowed too. Its
    // refusal reads as a wrong password would, so it does not tell that the password was right.
    const void* user = nullptr;
    if (rc == PAM_SUCCESS && pam_get_item(handle, PAM_USER, &user) == PAM_SUCCESS && user != nullptr &&
        !accountRefusal(static_cast<const char*>(user), uidMin).empty())
        rc = PAM_AUTH_ERR;
    const char* pamWhy = rc == PAM_SUCCESS ? "" : pam_strerror(handle, rc);
    char reason[256];
    std::snprintf(reason, sizeof reason, "%s", pamWhy ? pamWhy : "unknown error");
    pam_end(handle, rc);
    if (rc != PAM_SUCCESS) return fail(reason);
    throttle.passed();
    std::printf("authenticated\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace zafaux

/*
 * Builds the navigation block of links from a blank-separated address list: each word is tested by
 * scheme, escaped and appended as a link.
 */
#include "web/PeerLinks.h"

#include <memory>

#include "core/String.h"
#include "web/HTMLEscape.h"

namespace {

bool linkable(const std::string& address) {
    for (const char* scheme : {"http://", "https://"}) {
        std::string prefix = scheme;
        if (address.size() > prefix.size() && address.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

std::string escaped(const std::string& text) {
    std::unique_ptr<String> shown(htmlEscapeTemplateValue(text.c_str()));
    return shown->cStr();
}

}  // namespace

std::string peerLinks(const char* peerServers) {
    std::string list = peerServers != nullptr ? peerServers : "";
    std::string links;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find_first_of(" \t", at);
        if (end == std::string::npos) end = list.size();
        std::string address = list.substr(at, end - at);
        at = end + 1;
        // Two blanks in a row give an empty address, which is dropped here too.
        if (!linkable(address)) continue;
        std::string shown = escaped(address);
        links += " <a href=\"" + shown + "\">" + shown + "</a>";
    }
    if (links.empty()) return "";
    return "<nav id=\"peers\" aria-label=\"<i18n>t.peers</i18n>\"><i18n>t.peers</i18n>" + links + "</nav>";
}

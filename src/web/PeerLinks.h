// The links to other burn stations that the browser client shows (marker "<!-- peers -->"), from the
// item peerServers: blank-separated page addresses such as "http://station2:12411/Tessalide/".
//
// Only http:// and https:// addresses become links (anything else, a "javascript:" address among them,
// is left out); each is escaped for the page, its text the address itself. No peers: an empty text,
// so the marker vanishes. Threads: any; a pure function of its argument.
#pragma once

#include <string>

// The markup for the marker: "<nav id=\"peers\" ...><i18n>t.peers</i18n> <a href=...>...</a> ...</nav>".
std::string peerLinks(const char* peerServers);

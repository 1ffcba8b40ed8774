// Reading the server's status page.
#include "StatusPage.h"

#include <gtest/gtest.h>

using namespace zaf;

// Parses whole HTTP replies, built here as strings, into a StatusPage and checks the writers and
// counters found in them. parseStatusPage() takes the status from the first line and tells the
// page's tables apart, so that rows of one kind do not end up among another. Cell texts come out
// as htmlText() gives them, without tags and with entities decoded. The pages differ in
// attributes, columns and extra tables, none of which may disturb the result.
TEST(ZafStatusPage, WritersAndCountersFromTheTables) {
    // As the server's status page builders write the rows, inside a template of the document root.
    std::string cell = "<td bgcolor=\"colorTableCellBackground\">";
    // The counters' table has no header row here, and the writers' rows have five cells under six
    // headings, without the Fifo one. Both must still be read.
    std::string page =
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body><table><tr>\n" + cell +
        "Connections</td>" + cell + "2</td>" + cell + "40</td></tr><tr>\n" + cell + "Projects</td>" + cell +
        "1</td>" + cell +
        "20</td></tr>\n</table><table>"
        "<tr><th>No.</th><th>Type</th><th>Media</th><th>State</th><th>Progress</th><th>Fifo</th></tr>"
        "<tr>" +
        cell + "1</td>" + cell + "ZAFKIT CD-R/RW writer</td>" + cell + "CD-R CD-RW</td>" + cell +
        "free</td>" + cell +
        "&nbsp;</td></tr>"
        "<tr>" +
        cell + "2</td>" + cell + "ZAFKIT DVD writer</td>" + cell + "DVD+RW</td>" + cell +
        "writing (cdrecord)</td>" + cell +
        "&nbsp;45%</td></tr>"
        "<tr>" +
        cell + "3</td>" + cell + "x</td>" + cell + "y</td>" + cell + "reserved by bob@10.0.0.2</td>" + cell +
        "00:09:58</td></tr>"
        "</table></body></html>";
    StatusPage parsed = parseStatusPage(page);
    EXPECT_EQ(parsed.httpStatus, 200);
    // Three rows of data: the heading row must not count as a writer.
    ASSERT_EQ(parsed.writers.size(), 3u);
    EXPECT_EQ(parsed.writers[1].type, "ZAFKIT DVD writer");
    EXPECT_EQ(parsed.writers[1].state, "writing (cdrecord)");
    // The cell holds "&nbsp;45%"; the leading blank is trimmed away.
    EXPECT_EQ(parsed.writers[1].progress, "45%");
    EXPECT_EQ(parsed.writers[2].state, "reserved by bob@10.0.0.2");
    ASSERT_EQ(parsed.counters.size(), 2u);
    EXPECT_EQ(parsed.counters[0].label, "Connections");
    EXPECT_EQ(parsed.counters[0].first, "2");
    EXPECT_EQ(parsed.counters[0].second, "40");
}

TEST(ZafStatusPage, AMissingPageHasItsStatusAndNoRows) {
    StatusPage parsed = parseStatusPage("HTTP/1.0 404 Not Found\r\n\r\n<html>Error 404</html>");
    EXPECT_EQ(parsed.httpStatus, 404);
    EXPECT_TRUE(parsed.writers.empty());
    // Text without an HTTP status line gives 0, which is no valid status, instead of an error.
    EXPECT_EQ(parseStatusPage("garbage").httpStatus, 0);
    // The &nbsp; and the blank after it become a single one, and blanks at both ends go.
    EXPECT_EQ(htmlText(" <b>a</b>&amp;&nbsp; b "), "a& b");
    // Character references may be decimal or hexadecimal: 64 and x40 are both "@". 252 lies beyond
    // ASCII and comes out as two bytes of UTF-8.
    EXPECT_EQ(htmlText("alice&#64;pc1 &#x40; &#252;"), "alice@pc1 @ \xC3\xBC");
}

TEST(ZafStatusPage, TheShippedPageWithFifoHeadersAndHistory) {
    // Another colour than in the first test, so the cells cannot be found by this attribute.
    std::string cell = "<td bgcolor=\"#FFFFFF\">";
    std::string page =
        "HTTP/1.0 200 OK\r\n\r\n<table>"
        "<tr><th>No.</th><th>Type</th><th>Media</th><th>State</th><th>Progress</th><th>Fifo</th></tr>\n"
        "<tr>" +
        cell + "1</td>" + cell + "ZAFKIT CD-RW</td>" + cell + "CD-R, CD-RW</td>" + cell +
        "writing (cdrecord)</td>" + cell + "&nbsp;40%</td>" + cell +
        "97%</td></tr>\n"
        "<tr>" +
        cell + "2</td>" + cell + "ZAFKIT DVD</td>" + cell + "DVD+RW</td>" + cell + "free</td>" + cell +
        "&nbsp;</td>" + cell +
        "&nbsp;</td></tr></table><table>\n"
        "<tr><th></th><th>Open now</th><th>Limit</th></tr>\n"
        "<tr>\n" +
        cell + "Connections</td>" + cell + "1</td>" + cell +
        "10</td></tr></table><table>\n"
        "<tr "
        "bgcolor=\"#E8ECF1\">\n<th>No.</th><th>Date</th><th>Time</th><th>User</th><th>Size</th><th>Result</"
        "th>\n</tr>\n"
        "<tr>" +
        cell + "2</td>" + cell + "20261221</td>" + cell +
        "00:40:34</td><td align=\"center\">alice</td>"
        "<td align=\"right\">3 MB</td>" +
        cell + "OK</td></tr></table>";
    StatusPage parsed = parseStatusPage(page);
    // The history's heading also begins with "No.", and its row has six cells with a number first,
    // just like a writer's. It must not be taken for a third writer.
    ASSERT_EQ(parsed.writers.size(), 2u);
    EXPECT_EQ(parsed.writers[0].state, "writing (cdrecord)");
    EXPECT_EQ(parsed.writers[0].progress, "40%");
    EXPECT_EQ(parsed.writers[0].fifo, "97%");
    // A cell with nothing but &nbsp; counts as empty.
    EXPECT_EQ(parsed.writers[1].fifo, "");
    // Only the Connections row is a counter; the history row is not one either.
    ASSERT_EQ(parsed.counters.size(), 1u);
    // Where the table has a heading row, the names of the two figures come from it.
    EXPECT_EQ(parsed.counters[0].firstName, "Open now");
    EXPECT_EQ(parsed.counters[0].secondName, "Limit");
}

TEST(ZafStatusPage, AWriterRowWithItsJobIsToldFromTheQueuesRows) {
    std::string cell = "<td data-label=\"x\">";
    // The queue's table has rows that begin with a number too, 4 and 5, and shares the headings
    // State and Progress with the writers' table. Job is a heading in both, but it stands last for
    // the writers and first for the queue.
    std::string page =
        "HTTP/1.0 200 OK\r\n\r\n<table><tr><th>No.</th><th>Type</th><th>Media</th><th>State</th>"
        "<th>Progress</th><th>Fifo</th><th>Job</th></tr><tr>" +
        cell + "1</td>" + cell + "ZAFKIT CD-RW</td>" + cell + "CD-R</td><td class=\"state s-writing\">" +
        "<span class=\"icon\"></span>writing (cdrecord)</td><td class=\"bar\" data-percent=\"40\">40% "
        "<span class=\"amount\">120 of 300 MB</span> <span class=\"left\">00:01:10 left</span></td>" +
        cell + "97%</td>" + cell +
        "<span class=\"user\">alice&#64;pc</span> <span>BACKUP</span></td>"
        "</tr></table><table><tr><th>Job</th><th>Writer</th><th>Kind</th><th>State</th><th>Owner</th>"
        "<th>Medium</th><th>Progress</th></tr><tr>" +
        cell + "4</td>" + cell + "1</td>" + cell + "burn</td>" + cell + "writing</td>" + cell + "alice</td>" +
        cell + "CD-R</td>" + cell + "40%</td></tr><tr>" + cell + "5</td>" + cell + "&nbsp;</td>" + cell +
        "burn</td>" + cell + "starting</td>" + cell + "bob</td>" + cell + "CD-R</td>" + cell +
        "0%</td></tr></table>";
    StatusPage parsed = parseStatusPage(page);
    ASSERT_EQ(parsed.writers.size(), 1u);
    EXPECT_EQ(parsed.writers[0].state, "writing (cdrecord)");
    // The cell's text is "40% 120 of 300 MB 00:01:10 left". The percent is split off as the
    // progress, and the rest, from both spans, becomes progressDetail.
    EXPECT_EQ(parsed.writers[0].progress, "40%");
    EXPECT_EQ(parsed.writers[0].progressDetail, "120 of 300 MB 00:01:10 left");
    EXPECT_EQ(parsed.writers[0].fifo, "97%");
    // The user's &#64; is decoded, and the two spans are joined by one blank.
    EXPECT_EQ(parsed.writers[0].job, "alice@pc BACKUP");
}

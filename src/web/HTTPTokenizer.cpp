/*
 * Builds words and line ends byte by byte; nextToken reads one byte ahead and returns a separator
 * to the reader, so the next call sees it.
 */
#include "web/HTTPTokenizer.h"

#include "core/Exception.h"
#include "net/SocketReader.h"

HTTPTokenizer::HTTPTokenizer(SocketReader& reader) : reader(reader) {}

int HTTPTokenizer::readByte() {
    int c = reader.read();
    if (c < 0) return -1;
    if (++consumed > kMaxHeadBytes) throw new Exception("request head too long");
    return c;
}

int HTTPTokenizer::peekByte() {
    reader.mark(1);
    return readByte();
}

// Valid only straight after a peekByte that returned a byte, since end of input was never counted.
void HTTPTokenizer::giveBack() {
    reader.reset();
    consumed--;
}

int HTTPTokenizer::nextToken() {
    current.assign("");
    int c;
    do {
        c = readByte();
    } while (c >= 0 && c <= 32 && c != '\r' && c != '\n');
    if (c < 0) return kEnd;
    if (c == '\r') {
        int next = peekByte();
        if (next >= 0 && next != '\n') giveBack();
        return kEndOfLine;
    }
    if (c == '\n') return kEndOfLine;
    current.append(static_cast<char>(c));
    if (c == ':' || c == ',') return kWord;
    // A full word leaves the loop without peeking, so nothing needs returning.
    while (current.length() < kMaxWord) {
        c = peekByte();
        if (c < 0) return kEnd;
        if (c <= 32 || c == ':' || c == ',') {
            giveBack();
            break;
        }
        current.append(static_cast<char>(c));
    }
    return kWord;
}

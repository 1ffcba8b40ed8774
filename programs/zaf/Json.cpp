/*
 * Builds a JSON object piece by piece as text: each setter appends a comma where needed, the
 * quoted key and the value to one string, and the braces are added when the text is read. Strings
 * pass through the quoting function, which relies on the UTF-8 length check to tell sequences it
 * may copy from bytes it must escape.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>

namespace zaf {

size_t utf8Length(const std::string& text, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned c = b(i);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // Tested before the following bytes are read, so a sequence cut off at the end of the text
    // gives 0.
    if (n == 0 || i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;
    if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;
    if (n == 4 && c == 0xF0 && b(i + 1) < 0x90) return 0;
    // F4 90 80 80 would be U+110000, beyond the last code point U+10FFFF.
    if (n == 4 && c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return n;
}

std::string jsonQuote(const std::string& text) {
    std::string out = "\"";
    char buffer[8];
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else if (c >= 0x80) {
            size_t n = utf8Length(text, i);
            if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
                out += buffer;
                i += 2;
                continue;
            }
            if (n > 0) {
                out.append(text, i, n);
                i += n;
                continue;
            }
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

// An empty body means this is the first member, which takes no comma. Keys are not compared, so
// setting one twice writes it twice.
void Json::key(const std::string& k) {
    if (!body_.empty()) body_ += ',';
    body_ += jsonQuote(k) + ":";
}

Json& Json::set(const std::string& k, const std::string& value) {
    key(k);
    body_ += jsonQuote(value);
    return *this;
}

Json& Json::set(const std::string& k, long long value) {
    key(k);
    body_ += std::to_string(value);
    return *this;
}

Json& Json::set(const std::string& k, double value) {
    key(k);
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
        body_ += "null";
        return *this;
    }
    char buffer[64];
    // Six significant digits: 1234567.0 is written as 1.23457e+06.
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    body_ += buffer;
    return *this;
}

Json& Json::set(const std::string& k, bool value) {
    key(k);
    body_ += value ? "true" : "false";
    return *this;
}

// The text is inserted unchecked, so the caller must pass complete JSON on a single line.
Json& Json::setRaw(const std::string& k, const std::string& json) {
    key(k);
    body_ += json;
    return *this;
}

}  // namespace zaf

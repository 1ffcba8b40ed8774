// One JSON object on one line, for --json: zaf prints one per server event (Display::event).
#pragma once

#include <cstddef>
#include <string>

namespace zaf {

// text as a JSON string literal; bytes that are not UTF-8 are taken as Latin-1. Control characters,
// the C1 controls U+0080 to U+009F among them, are escaped ("\u001b"), so that a server's text cannot
// reach a terminal that shows the output as escape sequences.
std::string jsonQuote(const std::string& text);

// Length of the valid UTF-8 sequence at text[i] (2 to 4 bytes, not overlong, no surrogates), or 0.
size_t utf8Length(const std::string& text, size_t i);

class Json {
  public:
    Json& set(const std::string& key, const std::string& value);
    Json& set(const std::string& key, const char* value) { return set(key, std::string(value)); }
    Json& set(const std::string& key, long long value);
    Json& set(const std::string& key, int value) { return set(key, static_cast<long long>(value)); }
    Json& set(const std::string& key, double value);
    Json& set(const std::string& key, bool value);
    // A value that is JSON already (an object or array).
    Json& setRaw(const std::string& key, const std::string& json);
    std::string text() const { return "{" + body_ + "}"; }
    bool empty() const { return body_.empty(); }

  private:
    void key(const std::string& k);
    std::string body_;
};

}  // namespace zaf

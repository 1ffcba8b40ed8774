// One JSON object on one line, for --json: zaf prints one per server event (Display::event).
#pragma once

#include <string>

namespace zaf {

// text as a JSON string literal; bytes that are not UTF-8 are taken as Latin-1.
std::string jsonQuote(const std::string& text);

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

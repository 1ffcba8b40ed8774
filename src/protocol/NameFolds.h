// The names of the open session's data entry as the fallback decoding stored them, each with the
// client's name it came from. With an image tool that takes no UTF-8 names the server keeps codes
// 128-255 as Latin-1 bytes and makes higher ones "_", so "日本.txt" and "中国.txt" would both be
// stored as "__.txt" and the second would replace the first. NameFolds refuses the second name (of
// a file or of a directory on its path) with both names instead; the same client name again (a
// re-upload) passes and replaces as before.
//
// Paths are compared by their components ("a//b/" is "a/b"). Kept for the connection in memory: a
// session opened again starts with no names known.
//
// Threads: the connection's thread only. claim throws a heap Exception* and records nothing then.
#pragma once

#include <map>
#include <string>

class NameFolds {
  public:
    // Records the stored path (as decoded) and each of its directories for the client's path exact
    // (decoded to UTF-8). Throws "\"日本.txt\" and \"中国.txt\" would both be \"__.txt\": the image
    // tool takes no UTF-8 names" when a component was recorded for another client name.
    void claim(const std::string& stored, const std::string& exact);
    // Forgets stored and everything below it (the name was removed).
    void forget(const std::string& stored);
    // Forgets every name (a new entry or session).
    void clear() { exactOf.clear(); }

  private:
    std::map<std::string, std::string> exactOf;
};

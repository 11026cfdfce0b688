// Helpers of the whole-run tests: files and the text in them.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace e2etest {

inline std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool has(const std::string &s, const std::string &part) {
    return s.find(part) != std::string::npos;
}

inline size_t count(const std::string &s, const std::string &part) {
    size_t n = 0;
    for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + 1))
        ++n;
    return n;
}

} // namespace e2etest

// The static inspector: the page and the answers it asks for, written as files.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>

#include "assets.h"
#include "inspect.h"
#include "ps2sim/gs_decode.h"

namespace ps2sim::inspect {

using List = std::vector<std::pair<std::string, std::string>>;

// The page's dataName() in C++: both must agree on every name.
std::string data_name(const std::string &route, const List &params) {
    // A route ending ".png" keeps that extension, and every other answer becomes a script; for
    // example "target.png" with f=3, d=0, when=after gives "data/target_f3_d0_whenafter.png".
    // Parameters are taken in the order given, not sorted.
    const bool png = route.size() > 4 && route.compare(route.size() - 4, 4, ".png") == 0;
    std::string n = png ? route.substr(0, route.size() - 4) : route;
    for (char &c : n)
        if (c == '.') c = '_';
    for (const auto &[k, v] : params) {
        n += '_' + k;
        for (char c : v)
            n += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : 'x';
    }
    return "data/" + n + (png ? ".png" : ".js");
}

namespace {

// Writes files under one directory, keeping only the first failure in *error and counting every
// attempted file and its bytes.
class Writer {
  public:
    Writer(const std::string &dir, std::string *error) : dir_(dir), error_(error) {}

    bool file(const std::string &name, std::string_view body) {
        const std::string path = dir_ + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        bool ok = f && std::fwrite(body.data(), 1, body.size(), f) == body.size();
        if (f && std::fclose(f) != 0) ok = false;
        // Only the first failure is recorded, so later ones never overwrite the message the caller
        // prints.
        if (!ok && error_->empty()) *error_ = path + ": " + std::strerror(errno);
        // Failed writes are counted too, so the totals are of attempts.
        ++files_;
        bytes_ += body.size();
        return ok;
    }
    // The answer of a route into its file; JSON as a script that sets a global, errors
    // included (the page shows them); pictures as themselves, failed ones left out.
    bool answer(Api &api, const std::string &route, const List &params, Reply *out = nullptr) {
        Params p(params.begin(), params.end());
        Reply r = api.get(route, p);
        const std::string name = data_name(route, params);
        if (out) *out = r;
        // A picture whose status is not 200 writes no file and still returns true.
        if (r.type == "image/png") return r.status != 200 || file(name, r.body);
        return file(name, "(window.INSPECT_DATA = window.INSPECT_DATA || {})[" + json_quote(name) +
                              "] = " + r.body + ";\n");
    }
    size_t files() const { return files_; }
    size_t bytes() const { return bytes_; }

  private:
    std::string dir_;
    std::string *error_;
    size_t files_ = 0, bytes_ = 0;
};

bool make_dir(const std::string &path, std::string *error) {
    // An existing path is accepted only after stat shows it is a directory; a plain file of that
    // name is reported as ENOTDIR.
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat s;
        if (::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) return true;
        errno = ENOTDIR;
    }
    *error = path + ": " + std::strerror(errno);
    return false;
}

// Draw counts and the textured flag, read back from the answers already written.
int count_of(const std::string &json, const char *key) {
    std::smatch m;
    // Counts the items of the first "key":[...] array by its commas, so "draws":[3,4,5] gives 3,
    // and an empty or blank array gives 0.
    if (std::regex_search(json, m, std::regex(std::string("\"") + key + "\":\\[([^\\]]*)\\]"))) {
        const std::string list = m[1].str();
        if (list.find_first_not_of(" ") == std::string::npos) return 0;
        return int(std::count(list.begin(), list.end(), ',')) + 1;
    }
    return 0;
}

} // namespace

bool export_html(Api &api, const std::string &file, int frames, const std::string &error_text,
                 int from, int to, const std::string &dir, std::string *error) {
    // data/ must exist before any answer is written into it.
    if (!make_dir(dir, error) || !make_dir(dir + "/data", error)) return false;
    Writer w(dir, error);
    for (const Asset &a : assets())
        if (std::string_view(a.name) != "mode.js") w.file(a.name, a.text());
    w.file("mode.js", "// A static export: the data is in data/*.js beside the page.\n"
                      "window.INSPECT_STATIC = true;\n");
    std::string info = "{\"file\":" + json_quote(file) + ",\"frames\":" + std::to_string(frames) +
                       ",\"from\":" + std::to_string(from) + ",\"to\":" + std::to_string(to);
    if (!error_text.empty()) info += ",\"error\":" + json_quote(error_text);
    // The info answer is built here rather than asked of the Api, and it carries the range and any
    // recording error. Its closing brace is added by the "};" after it.
    w.file(data_name("info", {}), "(window.INSPECT_DATA = window.INSPECT_DATA || {})[" +
                                      json_quote(data_name("info", {})) + "] = " + info + "};\n");
    // With no frames, only the page and info are written.
    if (frames == 0) return error->empty();
    // The strip's chunks, as the page cuts them.
    constexpr int kChunk = 50;
    // The chunks sit on multiples of 50 and are clipped to the range, so from=30 and to=120 give
    // 30–49, 50–99 and 100–120.
    for (int c = from / kChunk; c <= to / kChunk; ++c)
        w.answer(api, "frames",
                 {{"from", std::to_string(std::max(c * kChunk, from))},
                  {"to", std::to_string(std::min(c * kChunk + kChunk - 1, to))}});
    // The walk stops at the first failed write.
    for (int f = from; f <= to && error->empty(); ++f) {
        const std::string fs = std::to_string(f);
        Reply fr;
        w.answer(api, "frame", {{"f", fs}}, &fr);
        w.answer(api, "thumb.png", {{"f", fs}});
        w.answer(api, "picture.png", {{"f", fs}});
        // A failed frame answer is still written, so the page can show its error, but its draws
        // are not walked.
        if (fr.status != 200) continue;
        const int draws = count_of(fr.body, "draws");
        for (int d = 0; d < draws && error->empty(); ++d) {
            const std::string ds = std::to_string(d);
            Reply dr;
            w.answer(api, "draw", {{"f", fs}, {"d", ds}}, &dr);
            w.answer(api, "target.png", {{"f", fs}, {"d", ds}, {"when", "after"}});
            w.answer(api, "target.png", {{"f", fs}, {"d", ds}, {"when", "before"}});
            w.answer(api, "written.png", {{"f", fs}, {"d", ds}});
            // Texture answers are fetched only for draws whose JSON says "textured":true.
            if (dr.body.find("\"textured\":true") == std::string::npos) continue;
            Reply tr;
            w.answer(api, "texture", {{"f", fs}, {"d", ds}}, &tr);
            int levels = 0;
            // Each "{\"level\":" in the texture answer counts as one level, and each level l from
            // 0 gets its own texture.png.
            for (size_t at = 0; (at = tr.body.find("{\"level\":", at)) != std::string::npos; ++at)
                ++levels;
            for (int l = 0; l < levels; ++l)
                w.answer(api, "texture.png", {{"f", fs}, {"d", ds}, {"level", std::to_string(l)}});
        }
    }
    // The summary is printed only when every write succeeded, and the size is rounded down to
    // whole KB.
    if (error->empty())
        std::fprintf(stderr, "ps2sim: inspect: frames %d to %d in %s: %zu files, %zu KB\n", from,
                     to, dir.c_str(), w.files(), w.bytes() / 1024);
    return error->empty();
}

} // namespace ps2sim::inspect

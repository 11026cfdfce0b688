// ps2sim inspect FILE.rec [--port N] [--no-browser]
// ps2sim inspect FILE.rec --html DIR [--from N] [--to M]
#pragma once

#include <string>

#include "server.h"
#include "tools.h"

namespace ps2sim {

// The exit status: 0 (after Ctrl-C or SIGTERM when serving), 1 for a folder that cannot
// be written, a port that cannot be had or (--html) a damaged recording, 2 for bad usage.
int run_inspect(const InspectArgs &a);

namespace inspect {

// Writes the inspector for frames from..to of api's recording as a folder a browser opens
// from disk: the page, mode.js saying so, and data/ with the answers the page asks for.
// false (and *error) when a file cannot be written.
bool export_html(Api &api, const std::string &file, int frames, const std::string &error_text,
                 int from, int to, const std::string &dir, std::string *error);

// The file in data/ that holds the answer of route with params (in the page's order).
std::string data_name(const std::string &route,
                      const std::vector<std::pair<std::string, std::string>> &params);

} // namespace inspect
} // namespace ps2sim

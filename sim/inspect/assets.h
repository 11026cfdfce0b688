// The inspector's page (HTML, CSS, JavaScript), built into ps2sim from sim/inspect/page.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace ps2sim::inspect {

struct Asset {
    const char *name; // "index.html", "inspector.js", ...
    const unsigned char *data;
    size_t size;
    std::string_view text() const { return {reinterpret_cast<const char *>(data), size}; }
};

std::span<const Asset> assets();
// The asset of that name, or nullptr.
const Asset *find_asset(std::string_view name);
// Its Content-Type by extension.
const char *asset_type(std::string_view name);

} // namespace ps2sim::inspect

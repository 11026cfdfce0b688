// Frames as PNG files (libpng): 8-bit RGB, rows top first.
#pragma once

#include <string>

#include "ps2sim/gs_model.h"

namespace ps2sim {

// Writes the frame; false (with errno-style text in *error when given) on failure or an
// empty frame.
bool write_png(const Frame &frame, const std::string &path, std::string *error = nullptr);
// Reads an 8-bit RGB or RGBA PNG into frame (alpha dropped); false on failure.
bool read_png(const std::string &path, Frame &frame, std::string *error = nullptr);

} // namespace ps2sim

// The host's desktop, as the environment names it.
#pragma once

namespace ps2sim {

// Whether DISPLAY or WAYLAND_DISPLAY names a server that accepts a connection now.
bool display_answers();

} // namespace ps2sim

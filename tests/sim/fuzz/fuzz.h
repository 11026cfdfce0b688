// The fuzz targets of the virtual console, built into one libFuzzer program; the
// environment variable PS2SIM_FUZZ (gs, replay, script, kernel) picks the one it runs.
#pragma once

#include <cstddef>
#include <cstdint>

int fuzz_gs(const uint8_t *data, size_t size);
int fuzz_replay(const uint8_t *data, size_t size);
int fuzz_script(const uint8_t *data, size_t size);
int fuzz_kernel(const uint8_t *data, size_t size);

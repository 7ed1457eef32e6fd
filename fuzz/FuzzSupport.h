#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A per-process scratch folder on a memory file system where possible.
const std::string& FuzzDir();
// Writes the bytes to path; aborts on failure (the fuzz run itself is broken then).
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);
std::string ReadBytes(const std::string& path);
// Silences the engine's message boxes and starts the engine once.
void FuzzInit();

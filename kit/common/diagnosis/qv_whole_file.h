// Reading a whole regular file into memory, for an upload that takes the
// file's bytes at once (the diagnosis archive, the upload benchmark).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The whole content of a regular file; nothing for anything else (a FIFO
// named like an archive would block the caller) or when a read fails.
// A large file lands in memory hinted for huge pages: faulting in an
// archive of hundreds of MiB a 4 KiB page at a time cost several times the
// copy itself.
std::optional<std::vector<uint8_t>> qvReadRegularFile(const std::string& path);

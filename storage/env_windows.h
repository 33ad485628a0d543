// What Windows' file system and its interrupts share.
#pragma once

#include <filesystem>
#include <string>

namespace storage {

// The absolute extended form of a path (\\?\C:\dir\name or \\?\UNC\...), in
// which no part is read as a device name and no length limit of 260 holds.
std::wstring NativePath(const std::filesystem::path& path);

}  // namespace storage

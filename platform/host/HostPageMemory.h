// Large blocks as anonymous mappings (the core's TPageMemoryAPI): blocks of
// 2 MiB and more start on a 2 MiB boundary and are advised for huge pages.
// The start also has the C library map every block of LibraryMappedBlock
// and more that the libraries ask for, so that it goes back when freed.
#pragma once

#include <cstddef>

inline constexpr size_t LibraryMappedBlock = size_t(128) << 10;

// Installs the implementation as PageMemoryAPIClass; the end removes it.
void InitHostPageMemory();
void DoneHostPageMemory();

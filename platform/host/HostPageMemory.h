// Large blocks as anonymous mappings (the core's TPageMemoryAPI): blocks of
// 2 MiB and more start on a 2 MiB boundary and are advised for huge pages.
#pragma once

// Installs the implementation as PageMemoryAPIClass; the end removes it.
void InitHostPageMemory();
void DoneHostPageMemory();

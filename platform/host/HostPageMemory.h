// Large blocks as anonymous mappings (the core's TPageMemoryAPI): blocks of
// 2 MiB and more start on a 2 MiB boundary and are advised for huge pages.
// Beside them, the libraries' freed blocks go back to the system once a
// frame has ended after the OpenGL driver let go of enough of them.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes of textures let go from which the heap is trimmed.
inline constexpr int64_t LibraryBlocksTrimmed = int64_t(16) << 20;

// Installs the implementation as PageMemoryAPIClass; the end removes it.
void InitHostPageMemory();
void DoneHostPageMemory();

// The OpenGL driver keeps every texture in blocks from malloc, and the C
// library keeps freed blocks in its heap for reuse: a slide's textures,
// hundreds of megabytes, stayed with the process beside the next slide's
// once a larger block had raised its threshold for mapping blocks of their
// own. Holding that threshold low instead made every block a frame takes
// (a read-back frame) a fresh mapping, zeroed by the system page by page.
// So the drawing thread notes the bytes of the textures it deletes (any
// thread may), and gives the heap's free pages back at the end of a frame
// once LibraryBlocksTrimmed of them were let go before the frame that
// ended last (the driver frees a texture once the frames drawing it are
// done). Gives the bytes given back; 0 when it did not trim.
void NoteLibraryBlocksFreed(int64_t bytes);
int64_t GiveBackFreedLibraryBlocks();

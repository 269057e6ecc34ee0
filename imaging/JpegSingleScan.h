// A progressive JPEG's coefficients written again as one sequential scan
// with the standard Huffman tables, one band (one iMCU row: each
// component's vertical sampling factor of block rows) at a time. For each
// band every scan of the file goes on from where it stopped in the band
// above (its byte, its bits, its run of empty blocks, its DC predictions,
// its restart count), so all its scans are read once, as libjpeg reads
// them, while only a band of coefficients is held: libjpeg holds the
// whole coefficient image of the picture (324 MB for a 12000 x 9000
// photo) to do the same.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Told after each band of the picture (done of total); it may raise to
// stop the work, and the exception leaves the re-coder as it is.
using TJpegBandDone = std::function<void(int32_t done, int32_t total)>;

// Into scan (what it held is dropped), the progressive Huffman-coded file
// of 8-bit samples in file, whose colours libjpeg's header reads as grey
// or YCbCr, as a file of one sequential scan of at most limit bytes that
// libjpeg decodes to the coefficients it reads from the file: its
// quantisation tables, components and sampling, the JFIF marker libjpeg's
// compressor writes for those colours, the standard tables, and the
// blocks that fill the last MCUs of a row or column as libjpeg's writer
// makes them. False, scan empty, where libjpeg would read the file
// otherwise than as every coefficient sent in full without damage: a
// frame of another kind, a scan script that leaves coefficients unsent or
// breaks the order of their bits, damaged or cut data (where libjpeg
// warns and makes it good), a marker out of place; or where the scan
// would pass the limit or a coefficient is beyond the standard tables.
bool RecodeJpegAsSingleScan(std::span<const uint8_t> file, size_t limit, std::vector<uint8_t>& scan,
                            const TJpegBandDone& bandDone = {});

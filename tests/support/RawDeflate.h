// Raw deflate (no zlib header) of a whole buffer, as the system's containers
// store their data: for test inputs and fixtures.
#pragma once

#include <zlib.h>

#include <stdexcept>

// TBuffer: std::string or TBytes.
template <class TBuffer>
TBuffer RawDeflate(const TBuffer& data, int level = 9) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  TBuffer out(deflateBound(&z, uLong(data.size())), 0);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<typename TBuffer::value_type*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

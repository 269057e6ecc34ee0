// The IPTC block of a JPEG file (the Photoshop APP13 segment) read through
// libiptcdata, for the picture facts of the text macros.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/kvStream.h"
#include "core/sxTypes.h"

struct _IptcData;

class TIptcReader : public TRefObject {
 public:
  // Drops what was read and reads the stream from its current position
  // (the JPEG's start). A stream without IPTC data leaves the reader empty;
  // a damaged block is taken as far as the library reads it.
  void ReadFromStream(TStream* stream);
  void Clear();
  bool IsEmpty() const { return Data == nullptr; }

  // The first value of the dataset (record 2 holds the application
  // datasets), empty when there is none. UTF-8 text is taken as such,
  // anything else as the ANSI code page.
  UnicodeString FirstValue(int32_t record, int32_t dataset) const;

 protected:
  void Dispose() override;

 private:
  _IptcData* Data = nullptr;
};

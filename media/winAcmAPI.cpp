#include "media/winAcmAPI.h"

TAcmAPI* AcmAPIClass = nullptr;

namespace {
// A system without a codec for any format.
class TNoAcmAPI final : public TAcmAPI {
 public:
  uint32_t acmStreamOpen(THandle& stream, const TWaveFormatEx*, const TWaveFormatEx*) override {
    // The handle is zeroed so that a caller who closes it anyway passes 0.
    stream = 0;
    return ACMERR_NOTPOSSIBLE;
  }
  uint32_t acmStreamSize(THandle, uint32_t, uint32_t&, uint32_t) override { return MMSYSERR_INVALHANDLE; }
  uint32_t acmStreamPrepareHeader(THandle, TAcmStreamHeader&) override { return MMSYSERR_INVALHANDLE; }
  uint32_t acmStreamConvert(THandle, TAcmStreamHeader&, uint32_t) override { return MMSYSERR_INVALHANDLE; }
  uint32_t acmStreamUnprepareHeader(THandle, TAcmStreamHeader&) override { return MMSYSERR_INVALHANDLE; }
  uint32_t acmStreamClose(THandle) override { return MMSYSERR_INVALHANDLE; }
};
}  // namespace

TAcmAPI& AcmAPI() {
  static TNoAcmAPI none;
  TAcmAPI* api = AcmAPIClass;
  return api ? *api : none;
}

#include "media/winSoundAPI.h"

TSoundAPI* SoundAPIClass = nullptr;

namespace {
// A system without a sound card.
class TNoSoundAPI final : public TSoundAPI {
 public:
  bool OpenDevice() override { return false; }
  TRef<TSoundBuffer> CreateSoundBuffer(const TWaveFormatEx&, uint32_t, bool) override { return nullptr; }
};
}  // namespace

TSoundAPI& SoundAPI() {
  TSoundAPI* api = SoundAPIClass;
  if (api) return *api;
  // Made on first need and kept: holders may share it like any output.
  static TRef<TNoSoundAPI> none = New<TNoSoundAPI>();
  return *none;
}

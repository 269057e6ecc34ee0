#include "media/LibraryLog.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/kvUTF8.h"
#include "core/sxLog.h"
#include "media/FFApi.h"

TLibraryLog FFmpegMessages(u"ffmpeg");
TLibraryLog Mpg123Messages(u"mpg123");

namespace {
// A message may quote the file's own bytes: text that is no UTF-8 keeps
// its ASCII, and "?" stands for the rest.
UnicodeString LibraryText(std::string_view bytes) {
  UnicodeString text;
  if (Utf8BufToUnicode(AsBytes(bytes), 0, int32_t(bytes.size()), text)) return text;
  text.clear();
  for (char c : bytes) text += static_cast<unsigned char>(c) < 0x80 ? char16_t(c) : u'?';
  return text;
}
}  // namespace

void FFmpegLogLine(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_INFO || !format) return;
  // FFmpeg may build one line from several calls: the pieces wait for the
  // line's end, on the thread that writes them.
  struct TPending {
    std::string Text;
    const void* Kind = nullptr;
  };
  thread_local TPending pending;
  char text[1024];
  int size = std::vsnprintf(text, sizeof(text), format, args);
  if (size < 0) return;
  if (pending.Text.empty()) {
    pending.Kind = format;
    // FFmpeg names the element that speaks, as its own printer does.
    const AVClass* type = context ? *static_cast<const AVClass* const*>(context) : nullptr;
    const char* item = type && type->item_name ? type->item_name(context) : nullptr;
    if (item) pending.Text = std::string("[") + item + "] ";
  }
  pending.Text.append(text, std::min(size_t(size), sizeof(text) - 1));
  const bool ended = !pending.Text.empty() && pending.Text.back() == '\n';
  if (!ended && pending.Text.size() < sizeof(text)) return;
  std::string_view line(pending.Text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.empty()) FFmpegMessages.Write(pending.Kind, LibraryText(line));
  pending.Text.clear();
}

#include "core/CurveLinearInterpolation.h"

UnicodeString ExtractLastPathPart(UnicodeStringView path) {
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  size_t slash = path.rfind(u'\\');
  return UnicodeString(slash == UnicodeStringView::npos ? path : path.substr(slash + 1));
}

#include "engine/kvQivDialogUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/sxFileUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"
#include "platform/host/HostPath.h"
#include "tests/support/GuidText.h"
#include "tests/support/PlatformFakes.h"

namespace {

// Records what reaches the shell; nothing is printed.
class TRecordingShell : public TFakeShellAPI {
 public:
  int32_t ShellExecute(const UnicodeString& verb, const UnicodeString& file, const UnicodeString& parameters,
                       const UnicodeString& folder, int32_t showCommand) override {
    Calls.push_back(UnicodeToStdUtf8(verb + u"|" + file + u"|" + parameters + u"|" + folder + u"|") +
                    std::to_string(showCommand));
    Files.push_back(file);
    return SE_STARTED;
  }
  std::vector<std::string> Calls;
  std::vector<UnicodeString> Files;
};

class kvQivDialogUtils : public testing::Test {
 protected:
  void TearDown() override { DoneKvQivDialogUtils(); }

  TRef<TImage> Frame(TPixelFormat* format) {
    TRef<TSysBitmap> bitmap = NewSysBitmap(4, 3, format);
    return ImageFromBitmap(bitmap.get(), true, u"frame");
  }

  std::string HostFile(const UnicodeString& path) {
    std::string host;
    EXPECT_TRUE(ToHostPath(path, host));
    return host;
  }

  TRecordingShell Shell;
};

TEST_F(kvQivDialogUtils, EachPrintWritesANewFileInOneFolderAndPrintsIt) {
  PrintFrame(nullptr, Frame(PixelFormatA8R8G8B8).get(), 0);
  PrintFrame(nullptr, Frame(PixelFormatB8G8R8).get(), 7);
  ASSERT_EQ(Shell.Files.size(), 2u);
  EXPECT_NE(Shell.Files[0], Shell.Files[1]);
  for (size_t i = 0; i < 2; ++i) {
    const UnicodeString& file = Shell.Files[i];
    EXPECT_EQ(ExtractFilePath(file), PrintFolder);
    std::string name = UnicodeToStdUtf8(ExtractFileName(file));
    EXPECT_TRUE(name.size() == 42 && name.ends_with(".bmp") && IsBracedUpperGuid(name.substr(0, 38), '{', '}'))
        << UnicodeToStdUtf8(file);
    EXPECT_EQ(Shell.Calls[i], "print|" + UnicodeToStdUtf8(file) + "|||1");  // the normal show command
    std::ifstream stored(HostFile(file), std::ios::binary);
    char signature[2] = {};
    stored.read(signature, 2);
    EXPECT_EQ(std::string(signature, 2), "BM");
  }
  EXPECT_EQ(std::filesystem::file_size(HostFile(Shell.Files[0])), 54u + 4 * 4 * 3);
  EXPECT_EQ(std::filesystem::file_size(HostFile(Shell.Files[1])), 54u + 12 * 3);
}

TEST_F(kvQivDialogUtils, NothingIsPrintedWithoutAFrameTheWriterTakes) {
  PrintFrame(nullptr, nullptr, 0);
  EXPECT_TRUE(PrintFolder.empty());
  PrintFrame(nullptr, Frame(PixelFormatY8).get(), 0);
  EXPECT_TRUE(Shell.Calls.empty());
}

}  // namespace

// FFmpeg reads only the stream the player hands it: a playlist or a
// concatenation list stored as a clip reaches no address and opens no file,
// while every container the player plays still opens. Here beside the sound
// host because it watches a loopback listener and the folder's opens.
#include "media/FFMpegInputLimits.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/kvUTF8.h"
#include "media/FFMpegDll2.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/support/TempFolder.h"

namespace {

// Accepts on 127.0.0.1 and hangs up at once, counting the connections, so
// a client that gets through neither waits for an answer nor goes unseen.
class TLoopbackListener {
 public:
  TLoopbackListener() {
    Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    EXPECT_EQ(bind(Socket, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(Socket, 8), 0);
    getsockname(Socket, reinterpret_cast<sockaddr*>(&address), &size);
    Port = ntohs(address.sin_port);
    Worker = std::thread([this] {
      while (!Stop) {
        pollfd waiting{Socket, POLLIN, 0};
        if (poll(&waiting, 1, 20) <= 0) continue;
        int client = accept(Socket, nullptr, nullptr);
        if (client < 0) continue;
        ++Connections;
        close(client);
      }
    });
  }
  ~TLoopbackListener() {
    Stop = true;
    Worker.join();
    close(Socket);
  }
  int Socket = -1;
  int Port = 0;
  std::atomic<int> Connections{0};

 private:
  std::atomic<bool> Stop{false};
  std::thread Worker;
};

// Counts the opens of anything in a folder.
class TOpenWatch {
 public:
  explicit TOpenWatch(const std::filesystem::path& folder) {
    Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(inotify_add_watch(Fd, folder.c_str(), IN_OPEN), 0);
  }
  ~TOpenWatch() { close(Fd); }
  int Opens() {
    alignas(inotify_event) char buffer[4096];
    ssize_t size = read(Fd, buffer, sizeof(buffer));
    int count = 0;
    for (ssize_t at = 0; at < size; ++count)
      at += ssize_t(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buffer + at)->len);
    return count;
  }

 private:
  int Fd = -1;
};

TEST(FFMpegInputLimits, PlaylistsStoredAsClipsReachNothing) {
  TTempFolder folder;
  std::filesystem::copy_file(MediaFixture("clip.mp4"), folder.HostPath() / "local.mp4");
  TLoopbackListener listener;
  const std::string address = "http://127.0.0.1:" + std::to_string(listener.Port) + "/";
  const std::string local = (folder.HostPath() / "local.mp4").string();
  const std::string hls = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
  const struct {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"remote.m3u8", hls + "#EXTINF:2.0,\n" + address + "a.ts\n#EXTINF:2.0,\n" + address + "b.ts\n#EXT-X-ENDLIST\n"},
      {"variants.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n" + address + "list.m3u8\n"},
      {"local.m3u8", hls + "#EXTINF:2.0,\n" + local + "\n#EXTINF:2.0,\nfile:" + local + "\n#EXT-X-ENDLIST\n"},
      {"list.ffconcat", "ffconcat version 1.0\nfile local.mp4\n"},
      {"remote.mpd",
       "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
       "mediaPresentationDuration=\"PT2S\" minBufferTime=\"PT1S\"><BaseURL>" +
           address +
           "</BaseURL><Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" "
           "bandwidth=\"1000\"><BaseURL>local.mp4</BaseURL></Representation></AdaptationSet>"
           "</Period></MPD>\n"},
  };
  TOpenWatch watch(folder.HostPath());
  for (const auto& c : cases) {
    // Named by its path in the show's folder, as a clip beside a show is.
    const std::string name = (folder.HostPath() / c.Name).string();
    auto av = New<TFFAVStream>(uint8_t(0));
    std::vector<uint8_t> bytes(c.Text.begin(), c.Text.end());
    EXPECT_FALSE(av->Open(MemoryStreamOf(bytes).get(), StdUtf8ToUnicode(name))) << c.Name;
    EXPECT_FALSE(av->IsOpen()) << c.Name;
    auto video = New<TFFMpegVideo>();
    EXPECT_FALSE(video->Open(MemoryStreamOf(bytes).get(), StdUtf8ToUnicode(name))) << c.Name;
    EXPECT_EQ(watch.Opens(), 0) << c.Name << ": a file beside the clip was opened";
  }
  // The listener had time to see a client that got through.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(listener.Connections, 0);
}

TEST(FFMpegInputLimits, EveryContainerThePlayerPlaysOpens) {
  for (const char* name :
       {"clip.mp4", "wide.mpg", "tone.ogg", "cbr.mp3", "adpcm.wav", "tone.mkv", "tone.webm", "tone.avi", "tone.ts",
        "tone.vob", "tone.flac", "tone.aac", "tone.m4a", "tone.aiff", "tone.wma"}) {
    auto av = New<TFFAVStream>(uint8_t(0));
    EXPECT_TRUE(av->Open(FixtureStream(name).get(), AsciiToUnicode(name)))
        << name << ": " << UnicodeToUtf8(av->LastError);
  }
}

}  // namespace

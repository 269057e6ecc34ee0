// The baseline of the player's start-up benchmark (scripts/startup-bench.sh):
// a bare SDL program that opens a window, decodes one JPEG picture and shows
// it, as little as a program can do for the same sight.
//   bare-sdl-picture PICTURE.jpg WIDTH HEIGHT SECONDS
// It writes "window" on standard error once its window is shown and
// "picture" once the picture is presented, then waits SECONDS and ends.
#include <SDL.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
bool DecodeJpeg(const char* path, std::vector<unsigned char>& pixels, int& width, int& height) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  width = int(info.output_width);
  height = int(info.output_height);
  pixels.resize(size_t(width) * size_t(height) * 3);
  while (info.output_scanline < info.output_height) {
    unsigned char* row = pixels.data() + size_t(info.output_scanline) * size_t(width) * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return true;
}

void Pump() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s PICTURE.jpg WIDTH HEIGHT SECONDS\n", argv[0]);
    return 2;
  }
  int windowWidth = std::atoi(argv[2]), windowHeight = std::atoi(argv[3]);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, windowWidth,
                                        windowHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
  if (!renderer) return 1;
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
  Pump();
  std::fprintf(stderr, "window\n");
  std::vector<unsigned char> pixels;
  int width = 0, height = 0;
  if (!DecodeJpeg(argv[1], pixels, width, height)) return 1;
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STATIC, width, height);
  SDL_UpdateTexture(texture, nullptr, pixels.data(), width * 3);
  // Fitted into the window, as a slide is.
  double scale = std::min(double(windowWidth) / width, double(windowHeight) / height);
  SDL_Rect place{int((windowWidth - width * scale) / 2), int((windowHeight - height * scale) / 2), int(width * scale),
                 int(height * scale)};
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, texture, nullptr, &place);
  SDL_RenderPresent(renderer);
  Pump();
  std::fprintf(stderr, "picture\n");
  Uint32 end = SDL_GetTicks() + Uint32(std::atof(argv[4]) * 1000);
  while (SDL_GetTicks() < end) {
    Pump();
    SDL_Delay(10);
  }
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}

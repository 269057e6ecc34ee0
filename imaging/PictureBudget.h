// The memory all decoded pictures take together. Each picture is held to
// its own limit (PictureLimits.h); a show can still put many of them on a
// slide or in the slides ahead. A charge is taken for what a picture will
// hold (its levels and its decoder's working memory with it) before it is
// decoded: by the loader at load, or by the store as each level is made
// (TLevelDecodingStore). Beyond what is left the picture is decoded at a
// half, a quarter, ... of its size instead, and one that fits at none of
// them is refused: no charge ever passes the limit. The charge goes back
// when the picture's store goes. PictureCost.h has what the loaders share.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

// All decoded pictures in flight: 1 GiB, which an ordinary machine spares
// beside the program, the window and the device's textures.
inline constexpr int64_t DecodedPicturesBudget = int64_t(1) << 30;

class TPictureBudget {
 public:
  explicit TPictureBudget(int64_t limit) : Limit(limit) {}
  TPictureBudget(const TPictureBudget&) = delete;
  TPictureBudget& operator=(const TPictureBudget&) = delete;

  // Bytes taken from a budget, given back when the charge goes.
  class TCharge {
   public:
    TCharge() = default;
    TCharge(TPictureBudget* budget, int64_t bytes) : Budget(budget), Bytes(bytes) {}
    TCharge(TCharge&& other) noexcept : Budget(other.Budget), Bytes(other.Bytes) { other.Budget = nullptr; }
    TCharge& operator=(TCharge&& other) noexcept;
    TCharge(const TCharge&) = delete;
    TCharge& operator=(const TCharge&) = delete;
    ~TCharge() { Release(); }
    void Release();
    int64_t GetBytes() const { return Budget ? Bytes : 0; }
    // Takes other's bytes into this charge (of the same budget).
    void Absorb(TCharge&& other);
    // Moves bytes of this charge into a charge of their own; an empty one
    // when it holds fewer.
    TCharge Split(int64_t bytes);

   private:
    TPictureBudget* Budget = nullptr;
    int64_t Bytes = 0;
  };

  // The bytes a picture holds decoded at reduction r (each side halved r
  // times, rounded up).
  using TCostOfReduction = std::function<int64_t(int32_t r)>;
  // Takes the charge of the first reduction from first to last whose cost
  // fits in what is left; reduction tells which. When none fits nothing is
  // taken: the charge is empty and reduction -1.
  TCharge Take(const TCostOfReduction& cost, int32_t first, int32_t last, int32_t& reduction);
  // The reduction Take would choose now, taking nothing: -1 when none fits.
  int32_t FirstFitting(const TCostOfReduction& cost, int32_t first, int32_t last);

  int64_t InUse();
  // The most taken at once since the start or the last ResetPeak.
  int64_t Peak();
  void ResetPeak();
  int64_t GetLimit();
  // Tests hold the budget to a few megabytes.
  void SetLimit(int64_t limit);

 private:
  void Give(int64_t bytes);

  std::mutex Lock;
  int64_t Limit;
  int64_t Used = 0;
  int64_t Highest = 0;
};

// The process's budget of DecodedPicturesBudget bytes, which the loaders
// charge.
TPictureBudget& DecodedPictures();

// A picture that does not fit is reduced no further than to this many
// pixels on its longer side.
inline constexpr int64_t MinReducedPictureSide = 512;

// Pixels of one side reduced r times: halved and rounded up.
inline int64_t ReducedSide(int64_t side, int32_t r) { return (side + (int64_t(1) << r) - 1) >> r; }

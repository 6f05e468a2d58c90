/*
 * Computes the 32-byte sum as two 128-bit lanes that run side by side over the same 16-byte blocks
 * and differ only in their seeds. Add takes bytes in pieces of any size and holds up to 15 in
 * pending_ until a block is full, so the result does not depend on how the bytes are split. Finish
 * folds in the tail and the total length and writes both lanes out; StrongSumOf does both steps
 * for one string.
 */
#include "state/strong_sum.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr std::uint64_t kC1 = 0x87c37b91114253d5ull;
constexpr std::uint64_t kC2 = 0x4cf5ad432745937full;
// The two lanes' seeds: any two different numbers.
constexpr std::array<std::uint64_t, 2> kSeeds = {0x243f6a8885a308d3ull,
                                                 0x13198a2e03707344ull};

constexpr std::uint64_t Rotate(std::uint64_t x, int n) {
  return (x << n) | (x >> (64 - n));
}

constexpr std::uint64_t Mix(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

// `count` (at most 8) bytes as a little-endian number, whatever the
// machine's order.
std::uint64_t LittleEndian(const std::uint8_t* bytes, std::size_t count) {
  // Reads from the last byte back, so bytes[0] ends up lowest: {0x01, 0x02} gives 0x0201.
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;)
    value = (value << 8) | bytes[i];
  return value;
}

// Eight bytes of a block as a little-endian number: one load on the
// machines the tool runs on.
std::uint64_t Word(const std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t value;
    // memcpy rather than a cast, because the block need not be aligned.
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  return LittleEndian(bytes, 8);
}

constexpr std::uint64_t FirstWord(std::uint64_t k1) {
  return Rotate(k1 * kC1, 31) * kC2;
}

constexpr std::uint64_t SecondWord(std::uint64_t k2) {
  return Rotate(k2 * kC2, 33) * kC1;
}

}  // namespace

StrongSummer::StrongSummer()
    : lanes_{Lane{kSeeds[0], kSeeds[0]}, Lane{kSeeds[1], kSeeds[1]}} {}

void StrongSummer::Block(const std::uint8_t* block) {
  const std::uint64_t k1 = FirstWord(Word(block));
  const std::uint64_t k2 = SecondWord(Word(block + 8));
  for (Lane& lane : lanes_) {
    lane.h1 ^= k1;
    lane.h1 = Rotate(lane.h1, 27) + lane.h2;
    lane.h1 = lane.h1 * 5 + 0x52dce729;
    lane.h2 ^= k2;
    lane.h2 = Rotate(lane.h2, 31) + lane.h1;
    lane.h2 = lane.h2 * 5 + 0x38495ab5;
  }
}

void StrongSummer::Add(std::string_view bytes) {
  total_ += bytes.size();
  const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  if (pending_size_ > 0) {
    // Tops up a partial block first: with 10 bytes pending and 20 added, 6 complete the block and
    // the other 14 become the new pending bytes.
    const std::size_t take = std::min(left, 16 - pending_size_);
    std::memcpy(pending_.data() + pending_size_, at, take);
    pending_size_ += take;
    at += take;
    left -= take;
    if (pending_size_ < 16)
      return;
    Block(pending_.data());
    pending_size_ = 0;
  }
  for (; left >= 16; at += 16, left -= 16)
    Block(at);
  std::memcpy(pending_.data(), at, left);
  pending_size_ = left;
}

StrongSum StrongSummer::Finish() {
  // The tail of 1 to 15 bytes is split as a block would be: with 11 pending, k1 takes bytes 0-7
  // and k2 bytes 8-10, and a missing word stays 0.
  const std::uint64_t k1 =
      pending_size_ > 0
          ? FirstWord(LittleEndian(pending_.data(),
                                   std::min<std::size_t>(pending_size_, 8)))
          : 0;
  const std::uint64_t k2 =
      pending_size_ > 8
          ? SecondWord(LittleEndian(pending_.data() + 8, pending_size_ - 8))
          : 0;
  StrongSum sum;
  std::size_t out = 0;
  // Each lane is a copy, so lanes_ is not changed here.
  for (Lane lane : lanes_) {
    lane.h1 ^= k1;
    lane.h2 ^= k2;
    // The byte count goes in, so contents that differ only by trailing zero bytes still give
    // different sums.
    lane.h1 ^= total_;
    lane.h2 ^= total_;
    lane.h1 += lane.h2;
    lane.h2 += lane.h1;
    lane.h1 = Mix(lane.h1);
    lane.h2 = Mix(lane.h2);
    lane.h1 += lane.h2;
    lane.h2 += lane.h1;
    // Writes h1 and then h2 of lane 0, then of lane 1, each low byte first: 4 times 8 bytes.
    for (const std::uint64_t half : {lane.h1, lane.h2}) {
      for (int i = 0; i < 8; ++i)
        sum[out++] = static_cast<std::uint8_t>(half >> (8 * i));
    }
  }
  return sum;
}

StrongSum StrongSumOf(std::string_view bytes) {
  StrongSummer summer;
  summer.Add(bytes);
  return summer.Finish();
}

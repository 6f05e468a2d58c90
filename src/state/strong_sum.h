#ifndef KFX_STATE_STRONG_SUM_H_
#define KFX_STATE_STRONG_SUM_H_

// A 256-bit checksum for the side files whose word decides that a content
// was sent already: a decision that sends nothing must not rest on a hash
// that two exports may share by chance, nor on one a damaged byte passes.
// Two MurmurHash3 x64/128 sums of the bytes under different seeds: no
// defence against someone who crafts a collision (the folder is the runs'
// own, no other account writes there), and a few instructions a byte,
// where a cryptographic sum cost each booking more than its statement's
// text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

using StrongSum = std::array<std::uint8_t, 32>;

class StrongSummer {
 public:
  StrongSummer();
  void Add(std::string_view bytes);
  StrongSum Finish();

 private:
  struct Lane {
    std::uint64_t h1;
    std::uint64_t h2;
  };
  void Block(const std::uint8_t* block);

  std::array<Lane, 2> lanes_;
  std::array<std::uint8_t, 16> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

StrongSum StrongSumOf(std::string_view bytes);

#endif  // KFX_STATE_STRONG_SUM_H_

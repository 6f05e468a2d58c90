#ifndef KFX_STATE_STRONG_SUM_H_
#define KFX_STATE_STRONG_SUM_H_

// SHA-256, for the side files whose word decides that a content was sent
// already: a decision that sends nothing must not rest on a hash that two
// exports may share by chance.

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
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

StrongSum StrongSumOf(std::string_view bytes);

#endif  // KFX_STATE_STRONG_SUM_H_

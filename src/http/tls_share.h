// What a TLS connection tells of its peer's acknowledgements: the transport knows how
// much of the ciphertext is still unacknowledged, and this maps that back onto the
// plaintext that the records carry, so that the caller's count is in its own bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>

namespace kadrix::http {

class CiphertextShare {
 public:
  // `bytes` of ciphertext were given to the transport, carrying the plaintext up to
  // `plainEnd` (counted from the connection's first byte; the handshake's records
  // carry none). Call before the transport's Send.
  void CipherGiven(uint64_t bytes, uint64_t plainEnd) {
    cipher_ += bytes;
    if (!pieces_.empty() && pieces_.back().PlainEnd == plainEnd) {
      pieces_.back().CipherEnd = cipher_;
    } else {
      pieces_.push_back({cipher_, std::max(plainEnd, PlainBefore())});
    }
  }

  // The plaintext bytes of the `plainGiven` given so far that are not acknowledged,
  // when the transport says `cipherUnacknowledged` bytes of its ciphertext are not. A
  // record acknowledged in part counts for its share.
  uint64_t PlainUnacknowledged(uint64_t cipherUnacknowledged, uint64_t plainGiven) {
    const uint64_t at = cipher_ - std::min(cipherUnacknowledged, cipher_);
    // Pieces wholly acknowledged are done with: the last of them is the base.
    while (!pieces_.empty() && pieces_.front().CipherEnd <= at) {
      base_ = pieces_.front();
      pieces_.pop_front();
    }
    uint64_t acknowledged = base_.PlainEnd;
    if (!pieces_.empty()) {
      const Piece& p = pieces_.front();
      const uint64_t span = p.CipherEnd - base_.CipherEnd;
      if (span > 0) acknowledged += (p.PlainEnd - base_.PlainEnd) * (at - base_.CipherEnd) / span;
    }
    return plainGiven - std::min(acknowledged, plainGiven);
  }

 private:
  uint64_t PlainBefore() const {
    return pieces_.empty() ? base_.PlainEnd : pieces_.back().PlainEnd;
  }

  struct Piece {
    uint64_t CipherEnd = 0;
    uint64_t PlainEnd = 0;
  };
  uint64_t cipher_ = 0;
  Piece base_;
  std::deque<Piece> pieces_;  // not yet wholly acknowledged, oldest first
};

}  // namespace kadrix::http

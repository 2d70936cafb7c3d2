// The mapping of a transport's unacknowledged ciphertext back onto the plaintext of a
// TLS connection.
#include "http/tls_share.h"

#include <gtest/gtest.h>

namespace kadrix::http {
namespace {

TEST(CiphertextShare, MapsAcknowledgedCiphertextOntoThePlaintextItCarries) {
  CiphertextShare share;
  share.CipherGiven(3000, 0);  // the handshake: no plaintext
  // Two records of 1000 plaintext bytes, 1100 bytes each on the wire.
  share.CipherGiven(1100, 1000);
  share.CipherGiven(1100, 2000);
  struct Row {
    uint64_t CipherUnacknowledged;
    uint64_t PlainUnacknowledged;
  };
  // The transport's count may cover bytes before TLS (a tunnel's CONNECT): too large
  // a figure means nothing is acknowledged.
  for (const Row& row : {Row{9999, 2000}, Row{5200, 2000}, Row{2200, 2000}, Row{1650, 1500},
                         Row{1100, 1000}, Row{550, 500}, Row{0, 0}}) {
    SCOPED_TRACE(row.CipherUnacknowledged);
    CiphertextShare copy = share;
    EXPECT_EQ(copy.PlainUnacknowledged(row.CipherUnacknowledged, 2000), row.PlainUnacknowledged);
  }
  // As acknowledgements come, wholly acknowledged records are dropped and the count
  // goes on from them; plaintext given but not yet in a record is unacknowledged.
  EXPECT_EQ(share.PlainUnacknowledged(1650, 2000), 1500u);
  EXPECT_EQ(share.PlainUnacknowledged(1650, 2500), 2000u);
  share.CipherGiven(600, 2500);
  EXPECT_EQ(share.PlainUnacknowledged(600, 2500), 500u);
  EXPECT_EQ(share.PlainUnacknowledged(0, 2500), 0u);
  // A record without new plaintext (a key update) after the last one.
  share.CipherGiven(50, 2500);
  EXPECT_EQ(share.PlainUnacknowledged(50, 2500), 0u);
}

}  // namespace
}  // namespace kadrix::http

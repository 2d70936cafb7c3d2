// Hostile challenges: a Digest header of any bytes, and any bytes as an NTLM type 2
// message, must be refused or answered, never read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/auth/auth.h"
#include "http/auth/auth_util.h"

using namespace kadrix::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  auto digest = MakeAuthentication("Digest");
  digest->Username = u"user";
  digest->Password = u"password";
  if (digest->Challenge("Digest " + input)) digest->Authorization("POST", "/sshots/load.php");
  if (digest->Challenge(input)) digest->Authorization("POST", "/");

  auto ntlm = MakeAuthentication("NTLM");
  ntlm->Username = u"DOMAIN\\user";
  ntlm->Password = u"password";
  ntlm->Challenge("NTLM");
  ntlm->Authorization("POST", "/");
  if (ntlm->Challenge("NTLM " + authdetail::Base64Encode(data, size)))
    ntlm->Authorization("POST", "/");
  return 0;
}

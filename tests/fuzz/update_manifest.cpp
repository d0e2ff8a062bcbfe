// What the update server hands over before any signature is checked: the manifest, and the minisign
// public key and signature texts. The first byte picks the reader: 'm' the manifest, 'k' a public key
// file, 's' a signature file, 't' a signature given inline as the manifest gives it.
#include <string_view>

#include "update/manifest.h"
#include "update/minisign.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'm':
      (void)update::parse_manifest(input);
      break;
    case 'k':
      (void)update::parse_minisign_public_key(input);
      break;
    case 's':
      (void)update::parse_minisign_signature(input);
      break;
    case 't':
      (void)update::parse_minisign_text(input);
      break;
    default:
      break;
  }
  return 0;
}

// Wiping of secret material: every buffer that held a key, seed, shared secret or plaintext in the clear
// is overwritten with zeros over its whole allocation before it is released.
#pragma once

#include "base/secret.h"

namespace quorvel::continuity {

// The wiping helpers are the base library's, shared with the other holders of secrets.
using base::SecretArray;
using base::SecretBuffer;
using base::WipeOnExit;
using base::wipe;

// libsodium picks its fastest code paths once; every entry point that uses it calls this first.
void ensure_sodium();

}  // namespace quorvel::continuity

// The signer for a tool built without libcrypto (the Windows tool): the
// table is found, its signer is not read.
#include "tool/signature.h"

SignerInfo ReadSigner(const std::string&, int32_t, int32_t) {
    return {false, std::string(), std::string()};
}

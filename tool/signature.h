// Who signed a patcher: the subject of the signer's certificate in its
// Authenticode certificate table, read with OpenSSL's libcrypto where the
// tool is built with it (loaded at the first signer read; without it the
// signer is not read, and the problem says so).
#pragma once

#include <stdint.h>

#include <string>

struct SignerInfo {
    bool read;           // subject holds the signer's subject
    std::string subject; // "CN=Brand Co.,O=Brand" (RFC 2253 order, UTF-8)
    std::string problem; // why not, when read is false (empty: this build reads no signers)
};

// The certificate table is the length bytes at offset in file: a
// WIN_CERTIFICATE (length, revision, type 2: PKCS#7 SignedData) and its
// PKCS#7 structure.
SignerInfo ReadSigner(const std::string& file, int32_t offset, int32_t length);

#include "tool/signature.h"

#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace {

uint32_t Get32(const std::string& b, size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 |
           (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

SignerInfo Unread(const std::string& problem) { return {false, std::string(), problem}; }

// RFC 2253 order and escaping, but UTF-8 left as it is.
std::string NameText(X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return std::string();
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data ? data : "", data && size > 0 ? (size_t)size : 0);
    BIO_free(bio);
    return text;
}

} // namespace

SignerInfo ReadSigner(const std::string& file, int32_t offset, int32_t length) {
    if (offset < 0 || length < 8 || (size_t)offset > file.size() ||
        (size_t)length > file.size() - (size_t)offset)
        return Unread("the certificate table lies outside the file");
    size_t at = (size_t)offset;
    uint32_t entryLength = Get32(file, at);
    uint32_t type = (uint32_t)(uint8_t)file[at + 6] | (uint32_t)(uint8_t)file[at + 7] << 8;
    if (entryLength < 8 || entryLength > (uint32_t)length)
        return Unread("the certificate table's first entry has a wrong length");
    if (type != 2) return Unread("the certificate table holds no PKCS#7 signature");
    const unsigned char* der = (const unsigned char*)file.data() + at + 8;
    PKCS7* p7 = d2i_PKCS7(nullptr, &der, (long)(entryLength - 8));
    if (!p7) return Unread("its PKCS#7 structure cannot be read");
    SignerInfo info = Unread("it names no signer certificate");
    STACK_OF(X509)* signers =
        PKCS7_type_is_signed(p7) ? PKCS7_get0_signers(p7, nullptr, 0) : nullptr;
    if (signers && sk_X509_num(signers) > 0) {
        info.subject = NameText(X509_get_subject_name(sk_X509_value(signers, 0)));
        info.read = !info.subject.empty();
        if (info.read) info.problem.clear();
    }
    sk_X509_free(signers);
    PKCS7_free(p7);
    return info;
}

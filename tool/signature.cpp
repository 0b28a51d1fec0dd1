#include "tool/signature.h"

#include <dlfcn.h>

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

// libcrypto is loaded when a signer is first read, not when the tool
// starts: loading it at start-up took a third of the start-up of every
// command (about 1 ms of 3), and only inspect of a signed patcher needs
// it. Its functions are looked up by name with the types its headers give
// them; no macro of the headers that calls into the library is used, so
// that the tool does not link it.
namespace {

#define SP_CRYPTO_FUNCTIONS(X)                                                                     \
    X(BIO_new)                                                                                     \
    X(BIO_s_mem)                                                                                   \
    X(BIO_ctrl)                                                                                    \
    X(BIO_free)                                                                                    \
    X(X509_NAME_print_ex)                                                                          \
    X(X509_get_subject_name)                                                                       \
    X(d2i_PKCS7)                                                                                   \
    X(PKCS7_free)                                                                                  \
    X(PKCS7_get0_signers)                                                                          \
    X(OBJ_obj2nid)                                                                                 \
    X(OPENSSL_sk_num)                                                                              \
    X(OPENSSL_sk_value)                                                                            \
    X(OPENSSL_sk_free)

struct Crypto {
#define SP_MEMBER(name) decltype(&::name) name;
    SP_CRYPTO_FUNCTIONS(SP_MEMBER)
#undef SP_MEMBER
};

// The library whose headers the tool was built with: its ABI is named by
// its major version.
#define SP_TEXT(x) #x
#define SP_LIBCRYPTO(major) "libcrypto.so." SP_TEXT(major)
const char* const LibcryptoName = SP_LIBCRYPTO(OPENSSL_VERSION_MAJOR);

// The functions, loaded once; null when the library or one of them is
// missing.
const Crypto* LoadCrypto() {
    static Crypto crypto;
    static int state; // 0 not tried, 1 loaded, -1 missing
    if (state == 0) {
        state = -1;
        void* library = dlopen(LibcryptoName, RTLD_NOW | RTLD_LOCAL);
        if (library) {
            bool all = true;
#define SP_LOOK_UP(name)                                                                           \
    crypto.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                      \
    all = all && crypto.name;
            SP_CRYPTO_FUNCTIONS(SP_LOOK_UP)
#undef SP_LOOK_UP
            if (all) state = 1;
        }
    }
    return state == 1 ? &crypto : nullptr;
}

uint32_t Get32(const std::string& b, size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 |
           (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

SignerInfo Unread(const std::string& problem) { return {false, std::string(), problem}; }

// RFC 2253 order and escaping, but UTF-8 left as it is.
std::string NameText(const Crypto& c, X509_NAME* name) {
    BIO* bio = c.BIO_new(c.BIO_s_mem());
    if (!bio) return std::string();
    c.X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long size = c.BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data); // BIO_get_mem_data
    std::string text(data ? data : "", data && size > 0 ? (size_t)size : 0);
    c.BIO_free(bio);
    return text;
}

// The subject of the first signer of a PKCS#7 SignedData in DER.
SignerInfo SignerOf(const Crypto& c, const unsigned char* der, long length) {
    PKCS7* p7 = c.d2i_PKCS7(nullptr, &der, length);
    if (!p7) return Unread("its PKCS#7 structure cannot be read");
    SignerInfo info = Unread("it names no signer certificate");
    bool isSigned = c.OBJ_obj2nid(p7->type) == NID_pkcs7_signed; // PKCS7_type_is_signed
    STACK_OF(X509)* signers = isSigned ? c.PKCS7_get0_signers(p7, nullptr, 0) : nullptr;
    const OPENSSL_STACK* stack = reinterpret_cast<const OPENSSL_STACK*>(signers);
    if (signers && c.OPENSSL_sk_num(stack) > 0) {
        X509* first = static_cast<X509*>(c.OPENSSL_sk_value(stack, 0));
        info.subject = NameText(c, c.X509_get_subject_name(first));
        info.read = !info.subject.empty();
        if (info.read) info.problem.clear();
    }
    c.OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(signers)); // sk_X509_free
    c.PKCS7_free(p7);
    return info;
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
    const Crypto* crypto = LoadCrypto();
    if (!crypto)
        return Unread(std::string(LibcryptoName) +
                      " (OpenSSL's libcrypto) is not installed; install it to read signers");
    return SignerOf(*crypto, (const unsigned char*)file.data() + at + 8, (long)(entryLength - 8));
}

// The account server's test certificates and digests, through OpenSSL 3: a CA (P-256 key,
// CA:TRUE) and a server certificate it signs for 127.0.0.1 and localhost, or for one given name;
// both valid from an hour ago for thirty days. Also SHA-256 in hex and the WebSocket accept key.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdio>
#include <memory>

#include "support/account_server_impl.h"

namespace qz::test {
namespace {

// Makes throwaway TLS material in memory. makeTlsMaterial generates a key for the CA and one for
// the server, has makeCertificate sign the CA with its own key and then the server certificate
// with the CA's, and turns the results into PEM text through pemOf. The CA's private key is not
// part of the result, so nothing more can be signed under that CA after the call. The digest
// functions stand apart from this path. Failures come back as an empty optional or an empty
// string.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The subject supplies the public key that "hash" digests, and the issuer supplies the
    // identifier that "keyid" copies, so the public key has to be set before extensions are added.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) return false;
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not the call succeeded.
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for `key` named `commonName`, signed by `signer` as `issuer` (itself when null).
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* signer,
                        const std::string& subjectAltName) {
    CertPtr cert(X509_new());
    if (!cert) return nullptr;
    X509* x = cert.get();
    X509* issuerCert = issuer ? issuer : x;
    // Versions count from zero, so 2 means X.509 v3, which extensions require. The time offsets
    // are in seconds.
    bool ok = X509_set_version(x, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), serial) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x), -3600) && X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400) &&
              X509_set_pubkey(x, key) == 1;
    // The name still belongs to the certificate, so the entries below edit it in place and it must
    // not be freed.
    X509_NAME* name = X509_get_subject_name(x);
    ok = ok && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tambri tests"),
                                          -1, -1, 0) == 1;
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                                          -1, -1, 0) == 1;
    // The subject has to be complete by now, because a self-signed certificate copies its own
    // subject as issuer.
    ok = ok && X509_set_issuer_name(x, X509_get_subject_name(issuerCert)) == 1;
    // This goes before the authority identifier: for the CA, "keyid:always" reads the identifier
    // back from the same certificate and fails when there is none.
    ok = ok && addExtension(x, issuerCert, NID_subject_key_identifier, "hash");
    ok = ok && addExtension(x, issuerCert, NID_authority_key_identifier, "keyid:always");
    if (!issuer) {
        ok = ok && addExtension(x, x, NID_basic_constraints, "critical,CA:TRUE") &&
             addExtension(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && addExtension(x, issuerCert, NID_basic_constraints, "critical,CA:FALSE") &&
             addExtension(x, issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             addExtension(x, issuerCert, NID_ext_key_usage, "serverAuth") &&
             addExtension(x, issuerCert, NID_subject_alt_name, subjectAltName.c_str());
    }
    // The signature covers the names, dates and extensions, so signing comes last. Success returns
    // the signature's length, hence the test for more than 0.
    ok = ok && X509_sign(x, signer, EVP_sha256()) > 0;
    return ok ? std::move(cert) : nullptr;
}

// Writes the certificate when there is one, otherwise the key, unencrypted.
std::string pemOf(X509* cert, EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    const bool ok = cert ? PEM_write_bio_X509(bio.get(), cert) == 1
                         : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (!ok) return {};
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminator and goes with the BIO,
    // so the text is copied out by length.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string{};
}

std::string base64(const unsigned char* bytes, size_t size) {
    // Each started group of 3 bytes gives 4 characters, and EVP_EncodeBlock adds a NUL: 20 bytes
    // need 4 * 7 + 1 = 29, and the resize then keeps 28.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

}  // namespace

std::optional<TlsMaterial> makeTlsMaterial(const std::string& name) {
    KeyPtr caKey(EVP_EC_gen("P-256"));
    KeyPtr serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        std::fprintf(stderr, "account server: could not make the test keys\n");
        return std::nullopt;
    }
    std::string altName = "IP:127.0.0.1,DNS:localhost";
    if (!name.empty()) {
        in_addr address{};
        // A given name replaces both defaults. Text that parses as IPv4 becomes an "IP:" entry;
        // "box.test" becomes "DNS:box.test".
        altName = (inet_pton(AF_INET, name.c_str(), &address) == 1 ? "IP:" : "DNS:") + name;
    }
    CertPtr ca = makeCertificate(caKey.get(), "Tambri test CA", 1, nullptr, caKey.get(), {});
    CertPtr server = ca ? makeCertificate(serverKey.get(), name.empty() ? "localhost" : name.c_str(), 2, ca.get(),
                                          caKey.get(), altName)
                        : nullptr;
    if (!server) {
        std::fprintf(stderr, "account server: could not make the test certificates\n");
        return std::nullopt;
    }
    TlsMaterial material{pemOf(ca.get(), nullptr), pemOf(server.get(), nullptr), pemOf(nullptr, serverKey.get())};
    if (material.caPem.empty() || material.certificatePem.empty() || material.keyPem.empty()) return std::nullopt;
    return material;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // The high half goes first, so byte 0xA7 gives "a7" and a 32-byte digest gives 64
        // characters.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

std::string sha1Base64(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr) != 1) return {};
    // The raw 20 digest bytes are encoded, not their hex form.
    return base64(digest, size);
}

}  // namespace qz::test

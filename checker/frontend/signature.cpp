/*
 * Loads a key from a file and turns a text into a hex HMAC; checking recomputes that HMAC, so it
 * needs the very same key bytes and text.
 */
#include "signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace results {

std::optional<Key> readKey(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the key " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Nothing is trimmed: a final newline is part of the key and counts towards its length. An
    // empty file gives an empty string, refused below.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    Key key{bytes.str()};
    if (key.bytes.size() < shortestKey) {
        error = "the key " + path + " holds " + std::to_string(key.bytes.size()) + " bytes, fewer than " +
                std::to_string(shortestKey) + " (head -c 32 /dev/urandom > FILE makes one)";
        return std::nullopt;
    }
    return key;
}

std::string sign(const Key &key, const std::string &text)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.bytes.data(), static_cast<int>(key.bytes.size()),
         reinterpret_cast<const unsigned char *>(text.data()), text.size(), mac, &length);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes "a7", and SHA-256's 32 bytes become 64 digits.
        hex += digits[mac[i] >> 4];
        hex += digits[mac[i] & 0xF];
    }
    return hex;
}

bool signedBy(const Key &key, const std::string &text, const std::string &mac)
{
    std::string expected = sign(key, text);
    // Sizes go first, as CRYPTO_memcmp reads mac.size() bytes from both. Uppercase digits do not
    // match.
    return mac.size() == expected.size() && CRYPTO_memcmp(mac.data(), expected.data(), mac.size()) == 0;
}

}  // namespace results

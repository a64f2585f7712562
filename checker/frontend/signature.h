// Results that say who wrote them: with a key of the teacher's (a file,
// named by --key), each build's record in a results file is signed with
// HMAC-SHA256 (OpenSSL's libcrypto), and --summary takes a record only if
// its signature is that key's over the record as it stands. Anyone may
// write a results file; only who holds the key can write one that passes.
#pragma once

#include <optional>
#include <string>

namespace results {

// The key, as the file holds it.
struct Key {
    std::string bytes;
};

// The shortest key taken: 128 bits.
inline constexpr std::size_t shortestKey = 16;

// The key in the file, or nothing with why in error (unreadable, empty,
// shorter than shortestKey bytes).
std::optional<Key> readKey(const std::string &path, std::string &error);

// The text's HMAC-SHA256 under the key, in lowercase hexadecimal.
std::string sign(const Key &key, const std::string &text);

// Whether `mac` is the text's under the key, compared in constant time.
bool signedBy(const Key &key, const std::string &text, const std::string &mac);

}  // namespace results

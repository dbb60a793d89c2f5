/*
 * Hashes bytes incrementally through one libcrypto digest context that the constructor starts.
 * Calls to add and add_file feed the same running hash in call order, and hex must come last
 * because it finalises the context. The two free functions wrap that sequence for one string or
 * one whole file.
 */
#include "sha256.hpp"

#include <openssl/evp.h>

#include <array>
#include <fstream>

#include <fmt/format.h>

#include "store.hpp"

namespace toneprobe::store {

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        throw StoreError("SHA-256: libcrypto could not begin a hash");
    }
}

void Sha256::add(std::string_view bytes) {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
        throw StoreError("SHA-256: libcrypto could not hash");
    }
}

std::string Sha256::hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1) {
        throw StoreError("SHA-256: libcrypto could not end a hash");
    }
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        // Two digits per byte keep leading zeros: byte 10 gives "0a", so 32 digest bytes give 64
        // characters.
        text += fmt::format("{:02x}", digest[i]);
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.hex();
}

void Sha256::add_file(const std::string& path, std::uint64_t offset) {
    std::ifstream file(path, std::ios::binary);
    if (file && offset > 0) {
        file.seekg(static_cast<std::streamoff>(offset));
    }
    if (!file) {
        throw StoreError(fmt::format("cannot read {} to hash it", path));
    }
    std::array<char, 65536> buffer;
    while (file) {
        file.read(buffer.data(), buffer.size());
        // The last read usually comes up short and ends the loop, so its bytes are added before
        // the stream is tested: 70000 bytes arrive as 65536, then 4464.
        add(std::string_view(buffer.data(), static_cast<std::size_t>(file.gcount())));
    }
    // Reaching the end also sets failbit, so only badbit tells a read error from a normal finish.
    if (file.bad()) {
        throw StoreError(fmt::format("cannot read {} to hash it", path));
    }
}

std::string sha256_of_file(const std::string& path) {
    Sha256 hash;
    hash.add_file(path);
    return hash.hex();
}

}  // namespace toneprobe::store

// SHA-256 of a byte string, as lower-case hexadecimal: what the store
// records of a plan and of an input, so that a run names exactly what it
// judged.  OpenSSL's libcrypto computes it, with the CPU's SHA instructions
// where there are some: hashing a recording costs a small part of
// analysing it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace toneprobe::store {

// Hashes bytes fed in pieces of any size.  Throws StoreError when
// libcrypto fails (out of memory).
class Sha256 {
public:
    Sha256();
    void add(std::string_view bytes);
    // Adds the bytes of the file at `path` from `offset` to its end; throws
    // StoreError when it cannot be read.
    void add_file(const std::string& path, std::uint64_t offset = 0);
    std::string hex();  // ends the hash; the object is spent afterwards

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

std::string sha256_hex(std::string_view bytes);

// The hash of the file at `path`, read as it is; throws StoreError when it
// cannot be read.
std::string sha256_of_file(const std::string& path);

}  // namespace toneprobe::store

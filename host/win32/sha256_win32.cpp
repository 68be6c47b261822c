// The Win32 host's SHA-256: the processor's own SHA instructions where it has them, else
// CryptoAPI. A build is hashed whole before its notice is shown, and CryptoAPI's digest runs at
// about 200 MB/s under Wine, longer than fetching the build takes; the instructions run at
// several times that.
#include <cpuid.h>
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "host/ascii_text.h"
#include "host/sha256_rounds.h"
#include "host/win32/crypto_win32.h"
#include "host/win32/host_win32.h"

namespace tsj {

namespace {

Text finished_hex(HCRYPTHASH hash) {
    BYTE digest[32];
    DWORD length = sizeof digest;
    if (!CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) || length != sizeof digest)
        return Text();
    return lower_hex(digest, sizeof digest);
}

// Every processor with the SHA instructions has the SSSE3 and SSE 4.1 ones the rounds also use,
// but each is asked for, as the manuals say.
bool has_sha_instructions() {
    unsigned most = 0, b = 0, c = 0, d = 0;
    __cpuid(0, most, b, c, d);
    if (most < 7) return false;
    unsigned a = 0;
    __cpuid(1, a, b, c, d);
    if (!(c & bit_SSSE3) || !(c & bit_SSE4_1)) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_SHA) != 0;
}

// Each 32-bit word's bytes turned around: SHA-256 reads its words big-endian.
const unsigned char kWordBytes[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

// The instructions keep the state as the words ABEF and CDGH, each highest word first; state
// holds them so between blocks. Each of the 16 steps runs four rounds, and from the fifth on
// first makes its four schedule words from the 16 before them (kept four to a register).
__attribute__((target("sha,sse4.1,ssse3"))) void compress(std::uint32_t state[8],
                                                          const BYTE* block) {
    const __m128i byte_order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWordBytes));
    __m128i* const halves = reinterpret_cast<__m128i*>(state);
    const __m128i abef_before = _mm_loadu_si128(&halves[0]);
    const __m128i cdgh_before = _mm_loadu_si128(&halves[1]);
    __m128i abef = abef_before, cdgh = cdgh_before, words[4];
    for (int step = 0; step < 16; ++step) {
        __m128i& w = words[step & 3];
        if (step < 4) {
            w = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * step)), byte_order);
        } else {
            const __m128i& last = words[(step + 3) & 3];
            w = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w, words[(step + 1) & 3]),
                                                   _mm_alignr_epi8(last, words[(step + 2) & 3], 4)),
                                     last);
        }
        const __m128i k = _mm_add_epi32(
            w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256Rounds + 4 * step)));
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
        abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0e));
    }
    _mm_storeu_si128(&halves[0], _mm_add_epi32(abef, abef_before));
    _mm_storeu_si128(&halves[1], _mm_add_epi32(cdgh, cdgh_before));
}

// The digest in the standard's byte order, from the state as compress keeps it.
__attribute__((target("sha,sse4.1,ssse3"))) void store_digest(const std::uint32_t state[8],
                                                              BYTE digest[32]) {
    const __m128i* const halves = reinterpret_cast<const __m128i*>(state);
    const __m128i byte_order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWordBytes));
    const __m128i feba = _mm_shuffle_epi32(_mm_loadu_si128(&halves[0]), 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(_mm_loadu_si128(&halves[1]), 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digest),
                     _mm_shuffle_epi8(_mm_blend_epi16(feba, dchg, 0xf0), byte_order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digest + 16),
                     _mm_shuffle_epi8(_mm_alignr_epi8(dchg, feba, 8), byte_order));
}

// One digest, by the instructions when the processor has them, else by CryptoAPI.
class Digest {
public:
    Digest() : own_(has_sha_instructions()) {
        // H0..H7 as ABEF and CDGH.
        static const std::uint32_t kStart[8] = {0x9b05688c, 0x510e527f, 0xbb67ae85, 0x6a09e667,
                                                0x5be0cd19, 0x1f83d9ab, 0xa54ff53a, 0x3c6ef372};
        std::memcpy(state_, kStart, sizeof kStart);
        if (!own_) {
            provider_ = aes_provider();
            hash_ = new_hash(provider_.get(), CALG_SHA_256);
        }
    }

    // size fits CryptHashData's DWORD: a 32-bit process holds less than 4 GiB.
    bool add(const BYTE* data, std::size_t size) {
        if (!own_) return hash_.get() && CryptHashData(hash_.get(), data, DWORD(size), 0);
        length_ += size;
        while (size) {
            const std::size_t take = size < 64 - used_ ? size : 64 - used_;
            std::memcpy(block_ + used_, data, take);
            data += take;
            size -= take;
            if ((used_ += take) == 64) next_block();
        }
        return true;
    }

    Text finish() {
        if (!own_) return finished_hex(hash_.get());
        // A one bit, zeros, and the length in bits, big-endian, ending a block.
        static const BYTE kPad[64] = {0x80};
        const std::uint64_t bits = __builtin_bswap64(length_ * 8);
        add(kPad, (119 - used_) % 64 + 1);
        add(reinterpret_cast<const BYTE*>(&bits), sizeof bits);
        BYTE digest[32];
        store_digest(state_, digest);
        return lower_hex(digest, sizeof digest);
    }

private:
    const bool own_;
    std::uint32_t state_[8];  // ABEF, CDGH, as compress keeps them
    std::uint64_t length_ = 0;
    BYTE block_[64];
    std::size_t used_ = 0;
    CryptoProvider provider_;
    CryptoHash hash_;

    void next_block() {
        compress(state_, block_);
        used_ = 0;
    }
};

// The digest of data, or with data null of the file from its start, read a piece at a time.
Text sha256_of(const Bytes* data, HANDLE file) {
    Digest digest;
    bool whole = true;
    if (data) {
        whole = digest.add(reinterpret_cast<const BYTE*>(data->data()), data->size());
    } else {
        whole = SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
        // Off the stack: a frame this large would need the stack probes that the Windows
        // code is built without (tsj_small_windows_code).
        Bytes piece(16 * 1024, '\0');
        BYTE* const at = reinterpret_cast<BYTE*>(&piece[0]);
        for (DWORD got = 1; whole && got;)
            whole = ReadFile(file, at, DWORD(piece.size()), &got, nullptr) && digest.add(at, got);
    }
    return whole ? digest.finish() : Text();
}

}  // namespace

Text Win32Host::sha256_hex(const Bytes& data) { return sha256_of(&data, nullptr); }

Text Win32Host::held_file_sha256() {
    return held_file_named() ? sha256_of(nullptr, held_.get()) : Text();
}

}  // namespace tsj
